// sendmail: deliver one message from standard input to one SMTP server,
// over TCP or through a connection helper on two pipes, optionally after
// AUTH LOGIN or AUTH PLAIN, with recipients from the command line and (-t)
// from the headers. The server connection is descriptors 0 and 1; the
// message is read from descriptor 3.
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include "core/omnibin.h"

namespace {

enum : unsigned {
    OPT_T = 1 << 0, OPT_F = 1 << 1, OPT_O = 1 << 2, OPT_I = 1 << 3, OPT_W = 1 << 4, OPT_H = 1 << 5,
    OPT_S = 1 << 6, OPT_A = 1 << 7, OPT_V = 1 << 8,
};

enum : size_t {
    REPLY_LINE_MAX = 4096,     // a longer reply line is a protocol failure
    CONTINUATIONS_MAX = 1000,  // and so is a reply of more lines than this
    HEADERS_MAX = 255,
    SECRET_MAX = 4095,
};

struct SmtpSession {
    unsigned timeout;
    int verbose;
    pid_t helper;
    char* user;
    char* pass;
    FILE* message;
    // reply reader on descriptor 0
    char buf[REPLY_LINE_MAX];
    size_t have;
    uint64_t deadline_ms;
    bool hide_next_send;  // the next command carries credentials
};
SmtpSession* ss;

// A helper that ended early is the reason the connection broke.
void check_helper() {
    if (!ss->helper) return;
    int status;
    // The helper may still be closing its side: give it a moment.
    for (int i = 0; i < 50; i++) {
        pid_t r = waitpid(ss->helper, &status, WNOHANG);
        if (r == ss->helper) {
            ss->helper = 0;
            if (WIFSIGNALED(status)) fail_msg("helper killed by signal %u", static_cast<unsigned>(WTERMSIG(status)));
            if (WEXITSTATUS(status)) fail_msg("helper exited (%u)", static_cast<unsigned>(WEXITSTATUS(status)));
            return;
        }
        if (r < 0) return;
        poll(nullptr, 0, 20);
    }
}

[[noreturn]] void command_failed(const char* what) {
    check_helper();
    fail_msg("%s failed", what);
}

void send_line(const char* text, const char* what) {
    if (ss->verbose) warn_msg("send:'%s'", ss->hide_next_send ? "<credentials>" : text);
    ss->hide_next_send = false;
    std::string line(text);
    line += "\r\n";
    if (write_fully(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        check_helper();
        fail_errno("%s failed", what);
    }
    wipe_string(line.data());
}

// One line of the server's reply into ss->buf (NUL-terminated, line end
// removed); false at the end of input.
bool read_reply_line(const char* what, size_t* len) {
    for (;;) {
        char* nl = static_cast<char*>(memchr(ss->buf, '\n', ss->have));
        if (nl) {
            *len = static_cast<size_t>(nl - ss->buf);
            return true;
        }
        if (ss->have >= sizeof ss->buf - 1) command_failed(what);
        int wait = -1;
        if (ss->deadline_ms) {
            uint64_t now = clock_mono_ms();
            if (now >= ss->deadline_ms) fail_msg("timed out");
            wait = static_cast<int>(ss->deadline_ms - now);
        }
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) fail_msg("timed out");
        ssize_t n = read(STDIN_FILENO, ss->buf + ss->have, sizeof ss->buf - 1 - ss->have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (ss->have) {  // a last line without its end
                *len = ss->have;
                ss->buf[ss->have++] = '\n';
                return true;
            }
            return false;
        }
        ss->have += static_cast<size_t>(n);
    }
}

void drop_reply_line(size_t len) {
    size_t used = len + 1;
    memmove(ss->buf, ss->buf + used, ss->have - used);
    ss->have -= used;
}

// Sends the command (when given) and reads the reply; a code other than
// the expected one (-1: any) is fatal. Returns the code.
int smtp_command(const char* cmd, int expected, const char* what = nullptr) {
    if (!what) what = cmd ? cmd : "SMTP";
    ss->deadline_ms = ss->timeout ? clock_mono_ms() + uint64_t{ss->timeout} * 1000 : 0;
    if (cmd) send_line(cmd, what);
    int code = -1;
    for (size_t lines = 0;; lines++) {
        size_t len;
        if (lines > CONTINUATIONS_MAX || !read_reply_line(what, &len)) command_failed(what);
        size_t shown = len && ss->buf[len - 1] == '\r' ? len - 1 : len;
        if (ss->verbose) warn_msg("recv:'%.*s'", static_cast<int>(shown), ss->buf);
        bool continued = len >= 4 && ss->buf[3] == '-';
        if (!continued) {
            code = 0;
            for (size_t i = 0; i < len && i < 9 && isdigit(static_cast<unsigned char>(ss->buf[i])); i++)
                code = code * 10 + (ss->buf[i] - '0');
            drop_reply_line(len);
            break;
        }
        drop_reply_line(len);
    }
    ss->deadline_ms = 0;
    if (expected >= 0 && code != expected) command_failed(what);
    return code;
}

void smtp_commandf(int expected, const char* fmt, const char* arg) {
    char* cmd = asprintf_or_fail(fmt, arg);
    smtp_command(cmd, expected);
    free(cmd);
}

std::string base64(const std::string& in) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                     static_cast<unsigned char>(in[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Credentials go out as one Base64 line; they are never shown in the
// verbose report and their buffers are wiped afterwards.
void send_secret(const std::string& clear, int expected, const char* what) {
    std::string b64 = base64(clear);
    ss->hide_next_send = true;
    smtp_command(b64.c_str(), expected, what);
    wipe_string(b64.data());
}

// One item of up to 4095 characters from descriptor 4, ended by CR or LF;
// null at the end of input before any character.
char* read_secret_item(int fd) {
    std::string s;
    char c;
    bool any = false;
    for (;;) {
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n' || c == '\r') break;
        if (s.size() < SECRET_MAX) s += c;
    }
    if (!any) return nullptr;
    char* r = strdup_or_fail(s.c_str());
    wipe_string(s.data());
    return r;
}

char* ask_secret(int fd, const char* prompt) {
    struct termios old, noecho;
    bool tty = tcgetattr(fd, &old) == 0;
    if (tty) {
        write_fully(fd, prompt, strlen(prompt));
        noecho = old;
        noecho.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSANOW, &noecho);
    }
    char* r = read_secret_item(fd);
    if (tty) {
        tcsetattr(fd, TCSANOW, &old);
        write_fully(fd, "\n", 1);
    }
    return r;
}

void login(char method) {
    if (!ss->user || !ss->pass) {
        free(ss->user);
        free(ss->pass);
        ss->user = ask_secret(4, "User: ");
        ss->pass = ask_secret(4, "Password: ");
    }
    if (!ss->user || !*ss->user || !ss->pass) fail_msg("no username or password");
    if (method == 'P') {
        smtp_command("AUTH PLAIN", 334);
        std::string plain = std::string(1, '\0') + ss->user + std::string(1, '\0') + ss->pass;
        send_secret(plain, 235, "AUTH PLAIN");
        wipe_string(plain.data());
    } else {
        smtp_command("AUTH LOGIN", 334);
        send_secret(ss->user, 334, "AUTH LOGIN");
        send_secret(ss->pass, 235, "AUTH LOGIN");
    }
    wipe_string(ss->pass);
}

// The address part of a text: blanks around it removed; characters other
// than letters, digits and "=+_-.@" make it a bad address (emptied).
std::string clean_address(std::string_view text, bool in_header) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (in_header && !text.empty() && text.back() == '>') {
        size_t lt = text.rfind('<');
        if (lt != std::string_view::npos) text = text.substr(lt + 1, text.size() - lt - 2);
    }
    std::string a(text);
    for (char c : a) {
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("=+_-.@", c)) {
            warn_msg("bad address '%s'", a.c_str());
            return std::string();
        }
    }
    return a;
}

void send_recipient(const std::string& addr) {
    if (addr.empty()) return;
    std::string cmd = "RCPT TO:<" + addr + ">";
    if (smtp_command(cmd.c_str(), -1) != 250) warn_msg("Bad recipient: <%s>", addr.c_str());
}

// Recipients of a To, Cc or Bcc value: split at commas outside quotes.
void add_header_recipients(std::string_view value) {
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); i++) {
        if (i < value.size()) {
            char c = value[i];
            if (c == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
            if (c != ',' || quoted) continue;
        }
        send_recipient(clean_address(value.substr(start, i - start), true));
        start = i + 1;
    }
}

bool header_is(const std::string& line, const char* name) { return strncasecmp(line.c_str(), name, strlen(name)) == 0; }

// Sends one line of the message with the leading dot doubled.
void send_data_line(const std::string& line) {
    if (!line.empty() && line[0] == '.') {
        std::string dotted = "." + line;
        send_line(dotted.c_str(), "DATA");
    } else {
        send_line(line.c_str(), "DATA");
    }
}

[[noreturn]] void quit_and_fail(const char* why) {
    smtp_command("QUIT", 221);
    fail_msg("%s", why);
}

void start_helper(const char* prog) {
    int to_helper[2], from_helper[2];
    pipe_or_fail(to_helper);
    pipe_or_fail(from_helper);
    pid_t pid = fork();
    if (pid < 0) fail_errno_str("fork");
    if (pid == 0) {
        dup2_or_fail(to_helper[0], STDIN_FILENO);
        dup2_or_fail(from_helper[1], STDOUT_FILENO);
        close(to_helper[0]);
        close(to_helper[1]);
        close(from_helper[0]);
        close(from_helper[1]);
        execlp("sh", "sh", "-c", prog, static_cast<char*>(nullptr));
        fail_errno("can't execute '%s'", "sh");
    }
    ss->helper = pid;
    dup2_or_fail(from_helper[0], STDIN_FILENO);
    dup2_or_fail(to_helper[1], STDOUT_FILENO);
    close(to_helper[0]);
    close(to_helper[1]);
    close(from_helper[0]);
    close(from_helper[1]);
}

}  // namespace

int sendmail_main(int, char** argv) {
    SmtpSession session{};
    ss = &session;
    const char *from = nullptr, *o_opts = nullptr, *helper = nullptr, *server = nullptr;
    int timeout = 0;
    ListNode* auth = nullptr;
    unsigned opts = opt_parse(argv, "^tf:o:iw:+H:S:a:*:v\0vv:H--S:S--H", &from, &o_opts, &timeout, &helper, &server,
                              &auth, &ss->verbose);
    (void)o_opts;
    ss->timeout = static_cast<unsigned>(timeout);
    argv += optind;

    char method = 0;
    for (ListNode* a = auth; a; a = a->next) {
        char* v = a->str;
        if (!v) continue;
        if (v[0] == 'm') {
            char m = static_cast<char>(toupper(static_cast<unsigned char>(v[1])));
            if (m != 'P' && m != 'L') fail_msg("unsupported AUTH method %s", v + 1);
            method = m;
        } else if (v[0] == 'u') {
            free(ss->user);
            ss->user = strdup_or_fail(v + 1);
        } else if (v[0] == 'p') {
            free(ss->pass);
            ss->pass = strdup_or_fail(v + 1);
            // Keep the password out of the process list.
            wipe_string(v + 1);
        }
    }
    if ((opts & OPT_A) && !method) method = 'L';

    char* host = host_name();
    std::string ehlo_host = clean_address(host, false);

    // The message comes from descriptor 3; 0 and 1 become the connection.
    move_fd(STDIN_FILENO, 3);
    ss->message = fdopen(3, "r");
    if (!ss->message) fail_errno_str("fdopen");
    // Descriptors 0 to 4 stay taken, so that the pipes and sockets made
    // below never land on them (4 holds the credentials, when given).
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0 || fd >= 4) {
            if (fd > 4) close(fd);
            break;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    if (helper) {
        start_helper(helper);
        const char* delay = getenv("SMTP_ANTISPAM_DELAY");
        if (delay) sleep(static_cast<unsigned>(atoi(delay)));
        int code = smtp_command("NOOP", -1);
        if (code == 220) code = smtp_command(nullptr, -1, "NOOP");
        if (code != 250) fail_msg("SMTP init failed");
    } else {
        if (!server) server = getenv("SMTPHOST");
        if (!server || !*server) server = "127.0.0.1";
        int fd = connect_tcp_or_fail(server, 25);
        dup2_or_fail(fd, STDIN_FILENO);
        dup2_or_fail(fd, STDOUT_FILENO);
        if (fd > 1) close(fd);
        smtp_command(nullptr, 220, "SMTP init");
    }

    std::string hello = "EHLO " + ehlo_host;
    if (smtp_command(hello.c_str(), -1) != 250) smtp_commandf(250, "HELO %s", ehlo_host.c_str());

    if (method) login(method);

    std::string sender;
    if (opts & OPT_F) {
        // The sender goes into a command line of the protocol: no line
        // breaks or brackets may ride along.
        for (const char* p = from; *p; p++)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == '<' || *p == '>' || *p == 0x7f)
                fail_msg("bad address '%s'", from);
        sender = from;
    } else {
        const char* name = ss->user;
        std::string me;
        if (!name) {
            struct passwd* pw = getpwuid(getuid());
            me = pw ? pw->pw_name : uint_text(getuid());
            name = me.c_str();
        }
        struct addrinfo hints {};
        hints.ai_flags = AI_CANONNAME;
        struct addrinfo* res = nullptr;
        int rc = getaddrinfo(host, nullptr, &hints, &res);
        if (rc) fail_msg("%s: %s", host, gai_strerror(rc));
        sender = std::string(name) + "@" + (res->ai_canonname ? res->ai_canonname : host);
        freeaddrinfo(res);
    }
    smtp_commandf(250, "MAIL FROM:<%s>", sender.c_str());

    // Headers until the first line that is none; -t takes recipients from
    // To, Cc and Bcc (Bcc lines are not sent).
    std::vector<std::string> headers;
    bool has_to = false, in_headers = true, dropping = false, seen_header = false;
    enum { CONT_NONE, CONT_RECIPIENTS } cont = CONT_NONE;
    bool data_started = false;
    auto finish_headers = [&]() {
        std::vector<std::string> rcpts;
        for (char** a = argv; *a; a++) {
            std::string r = clean_address(*a, false);
            if (r.empty()) continue;
            send_recipient(r);
            rcpts.push_back(r);
        }
        if (!has_to) {
            for (size_t i = 0; i < rcpts.size(); i++) {
                std::string line = (i ? " " : "To: ") + rcpts[i] + (i + 1 < rcpts.size() ? "," : "");
                headers.push_back(line);
            }
        }
        if (smtp_command("DATA", -1) != 354) quit_and_fail("DATA failed");
        for (const std::string& h : headers) send_data_line(h);
        data_started = true;
        in_headers = false;
    };

    size_t len;
    while (char* raw = fetch_line_chomp(ss->message, &len)) {
        std::string line(raw, len);
        free(raw);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (in_headers) {
            unsigned char c0 = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
            bool continuation = seen_header && (c0 == ' ' || (c0 >= '\t' && c0 <= '\r'));
            if (continuation) {
                if (cont == CONT_RECIPIENTS && (opts & OPT_T)) add_header_recipients(line);
                if (!dropping) headers.push_back(line);
                continue;
            }
            if (line.find(':') != std::string::npos && c0 != 0) {
                dropping = false;
                seen_header = true;
                cont = CONT_NONE;
                if (header_is(line, "To:")) has_to = true;
                if (opts & OPT_T) {
                    bool bcc = header_is(line, "Bcc:");
                    if (header_is(line, "To:") || header_is(line, "Cc:") || bcc) {
                        add_header_recipients(std::string_view(line).substr(line.find(':') + 1));
                        cont = CONT_RECIPIENTS;
                        if (bcc) {
                            dropping = true;
                            continue;
                        }
                    }
                }
                if (headers.size() >= HEADERS_MAX) quit_and_fail("too many header lines");
                headers.push_back(line);
                continue;
            }
            finish_headers();
        }
        send_data_line(line);
    }
    if (!data_started) {
        finish_headers();
        send_line("", "DATA");
    }
    smtp_command(".", 250);
    smtp_command("QUIT", 221);
    free(host);
    return 0;
}
