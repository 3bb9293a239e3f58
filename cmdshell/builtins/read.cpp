// read: one line (or up to a delimiter) split into variables by IFS.
#include <poll.h>
#include <termios.h>

#include "cmdshell/builtins/builtins.h"
#include "cmdshell/jobs.h"

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct TermRestore {
    int fd = -1;
    struct termios saved;
    ~TermRestore() {
        if (fd >= 0) tcsetattr(fd, TCSANOW, &saved);
    }
};

struct ReadOptions {
    bool raw = false, silent = false;
    const char* prompt = nullptr;
    int fd = 0;
    long count = -1;  // -n: bytes to read at most; -1 none
    long timeout_ms = -1;
    char delim = '\n';
};

ReadOptions read_options(char** argv) {
    ReadOptions o;
    int c;
    while ((c = builtin_getopt(argv, "p:u:rt:n:sd:")) != 0) {
        switch (c) {
        case 'r': o.raw = true; break;
        case 's': o.silent = true; break;
        case 'p': o.prompt = bopt_arg; break;
        case 'd': o.delim = bopt_arg[0]; break;
        case 'u': {
            char* end;
            long v = strtol(bopt_arg, &end, 10);
            if (*end || !*bopt_arg || v < 0) sh_error("invalid file descriptor");
            o.fd = static_cast<int>(v);
            break;
        }
        case 'n': {
            char* end;
            long v = strtol(bopt_arg, &end, 10);
            if (*end || !*bopt_arg || v < 0) sh_error("invalid count");
            o.count = v;
            break;
        }
        case 't': {
            char* end;
            double v = strtod(bopt_arg, &end);
            if (*end || !*bopt_arg || v < 0) sh_error("invalid timeout");
            if (v > 2097151) v = 2097151;
            o.timeout_ms = static_cast<long>(v * 1000);
            break;
        }
        }
    }
    return o;
}

// -n reads byte by byte without waiting for a line, -s without echo.
void set_terminal(TermRestore& term, const ReadOptions& o) {
    struct termios t;
    if (tcgetattr(o.fd, &t) != 0) return;
    term.saved = t;
    term.fd = o.fd;
    if (o.count >= 0) {
        t.c_lflag &= ~ICANON;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    if (o.silent) t.c_lflag &= ~(ECHO | ECHONL);
    tcsetattr(o.fd, TCSANOW, &t);
}

// Reads up to the delimiter (or -n bytes) into line, with a flag for each
// byte that was escaped by a backslash. Returns 0 when the delimiter or the
// count was reached, 1 at end of input, timeout or interrupt.
int read_input(const ReadOptions& o, std::string& line, std::vector<bool>& escaped) {
    uint64_t deadline = o.timeout_ms > 0 ? clock_mono_ms() + o.timeout_ms : 0;
    bool pending_backslash = false;
    long got = 0;
    for (;;) {
        if (o.count >= 0 && got >= o.count) return 0;
        if (deadline) {
            uint64_t now = clock_mono_ms();
            if (now >= deadline) return 1;
            struct pollfd p = {o.fd, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(deadline - now));
            if (r <= 0) {
                if (r < 0 && errno == EINTR && !read_interrupted()) continue;
                return 1;
            }
        }
        char ch;
        ssize_t n = read(o.fd, &ch, 1);
        if (n < 0 && errno == EINTR) {
            // A trap to run or an interrupt ends the read; other signals restart it.
            if (read_interrupted()) return 1;
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // A non-blocking descriptor: wait for input (the timeout is
            // checked above), rather than taking "no data yet" for the end.
            if (!deadline) {
                struct pollfd p = {o.fd, POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno == EINTR && read_interrupted()) return 1;
            }
            continue;
        }
        if (n <= 0) return 1;
        got++;
        if (ch == 0) continue;
        if (pending_backslash) {
            pending_backslash = false;
            if (ch == '\n') continue;
            line += ch;
            escaped.push_back(true);
            continue;
        }
        if (!o.raw && ch == '\\') {
            pending_backslash = true;
            continue;
        }
        if (ch == o.delim) return 0;
        line += ch;
        escaped.push_back(false);
    }
}

// Splits line into the named variables by IFS; the last takes the rest.
void assign_fields(const std::vector<const char*>& names, const std::string& line, const std::vector<bool>& escaped) {
    const char* ifs_v = ifs_var_value();
    std::string ifs = ifs_v ? ifs_v : " \t\n";
    auto is_sep = [&](size_t i) { return !escaped[i] && ifs.find(line[i]) != std::string::npos; };
    auto is_wsep = [&](size_t i) { return is_sep(i) && is_white(line[i]); };
    size_t i = 0, n = line.size();
    for (size_t k = 0; k < names.size(); k++) {
        while (i < n && is_wsep(i)) i++;
        if (k + 1 == names.size()) {
            // The last name takes the rest, without trailing white separators.
            size_t end = n;
            while (end > i && is_wsep(end - 1)) end--;
            // A final non-white separator (with the white space before it)
            // goes too when the rest is then a single field.
            if (end > i && is_sep(end - 1) && !is_wsep(end - 1)) {
                size_t field_end = end - 1;
                while (field_end > i && is_wsep(field_end - 1)) field_end--;
                bool other = false;
                for (size_t j = i; j < field_end; j++)
                    if (is_sep(j)) other = true;
                if (!other) end = field_end;
            }
            assign_var(names[k], line.substr(i, end - i).c_str(), 0);
            break;
        }
        size_t start = i;
        while (i < n && !is_sep(i)) i++;
        std::string field = line.substr(start, i - start);
        // One separator: white space, then at most one non-white one with its white space.
        while (i < n && is_wsep(i)) i++;
        if (i < n && is_sep(i) && !is_wsep(i)) {
            i++;
            while (i < n && is_wsep(i)) i++;
        }
        assign_var(names[k], field.c_str(), 0);
    }
}

}  // namespace

int read_builtin(int argc, char** argv) {
    ReadOptions o = read_options(argv);
    std::vector<const char*> names;
    for (int i = bopt_index; i < argc; i++) {
        if (!is_valid_name(argv[i])) {
            warn_msg("read: '%s': bad variable name", argv[i]);
            return 1;
        }
        names.push_back(argv[i]);
    }
    if (o.timeout_ms == 0) {
        struct pollfd p = {o.fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0 ? 0 : 1;
    }
    // Only a prompt, -n or -s care whether the input is a terminal.
    bool tty = (o.prompt || o.count >= 0 || o.silent) && isatty(o.fd);
    if (o.prompt && tty) {
        out_flush();
        write_fully(2, o.prompt, strlen(o.prompt));
    }
    TermRestore term;
    if (tty && (o.count >= 0 || o.silent)) set_terminal(term, o);
    std::string line;
    std::vector<bool> escaped;
    int status = read_input(o, line, escaped);
    if (names.empty()) {
        assign_var("REPLY", line.c_str(), 0);
        return status;
    }
    assign_fields(names, line, escaped);
    return status;
}
