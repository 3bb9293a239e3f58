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

}  // namespace

int read_builtin(int argc, char** argv) {
    bool raw = false, silent = false;
    const char* prompt = nullptr;
    int fd = 0;
    long count = -1;
    long timeout_ms = -1;
    char delim = '\n';
    int c;
    while ((c = builtin_getopt(argv, "p:u:rt:n:sd:")) != 0) {
        switch (c) {
        case 'r': raw = true; break;
        case 's': silent = true; break;
        case 'p': prompt = bopt_arg; break;
        case 'd': delim = bopt_arg[0]; break;
        case 'u': {
            char* end;
            long v = strtol(bopt_arg, &end, 10);
            if (*end || !*bopt_arg || v < 0) sh_error("invalid file descriptor");
            fd = static_cast<int>(v);
            break;
        }
        case 'n': {
            char* end;
            long v = strtol(bopt_arg, &end, 10);
            if (*end || !*bopt_arg || v < 0) sh_error("invalid count");
            count = v;
            break;
        }
        case 't': {
            char* end;
            double v = strtod(bopt_arg, &end);
            if (*end || !*bopt_arg || v < 0) sh_error("invalid timeout");
            if (v > 2097151) v = 2097151;
            timeout_ms = static_cast<long>(v * 1000);
            break;
        }
        }
    }
    std::vector<const char*> names;
    for (int i = bopt_index; i < argc; i++) {
        if (!is_valid_name(argv[i])) {
            warn_msg("read: '%s': bad variable name", argv[i]);
            return 1;
        }
        names.push_back(argv[i]);
    }
    if (timeout_ms == 0) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0 ? 0 : 1;
    }
    // Only a prompt, -n or -s care whether the input is a terminal.
    bool tty = (prompt || count >= 0 || silent) && isatty(fd);
    if (prompt && tty) {
        out_flush();
        write_fully(2, prompt, strlen(prompt));
    }
    TermRestore term;
    if (tty && (count >= 0 || silent)) {
        struct termios t;
        if (tcgetattr(fd, &t) == 0) {
            term.saved = t;
            term.fd = fd;
            if (count >= 0) {
                t.c_lflag &= ~ICANON;
                t.c_cc[VMIN] = 1;
                t.c_cc[VTIME] = 0;
            }
            if (silent) t.c_lflag &= ~(ECHO | ECHONL);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    // Bytes, with a flag for each that was escaped by a backslash.
    std::string line;
    std::vector<bool> escaped;
    int status = 1;
    uint64_t deadline = timeout_ms > 0 ? clock_mono_ms() + timeout_ms : 0;
    bool pending_backslash = false;
    long got = 0;
    for (;;) {
        if (count >= 0 && got >= count) {
            status = 0;
            break;
        }
        if (deadline) {
            uint64_t now = clock_mono_ms();
            if (now >= deadline) break;
            struct pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(deadline - now));
            if (r <= 0) {
                if (r < 0 && errno == EINTR && !read_interrupted()) continue;
                break;
            }
        }
        char ch;
        ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR) {
            // A trap to run or an interrupt ends the read; other signals restart it.
            if (read_interrupted()) break;
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // A non-blocking descriptor: wait for input (the timeout is
            // checked above), rather than taking "no data yet" for the end.
            if (!deadline) {
                struct pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno == EINTR && read_interrupted()) break;
            }
            continue;
        }
        if (n <= 0) break;
        got++;
        if (ch == 0) continue;
        if (pending_backslash) {
            pending_backslash = false;
            if (ch == '\n') continue;
            line += ch;
            escaped.push_back(true);
            continue;
        }
        if (!raw && ch == '\\') {
            pending_backslash = true;
            continue;
        }
        if (ch == delim) {
            status = 0;
            break;
        }
        line += ch;
        escaped.push_back(false);
    }
    if (names.empty()) {
        assign_var("REPLY", line.c_str(), 0);
        return status;
    }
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
    return status;
}
