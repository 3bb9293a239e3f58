// login: authenticate a user on a terminal and start the user's login
// shell. Failed attempts (and remote logins) are reported to the device's
// IP-blocking service on the system bus and written to the event log.
#include <csignal>
#include <syslog.h>
#include <termios.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr char LOGIN_OPTS[] = "f:h:pP:";
enum : unsigned {
    OPT_F = opt_bit(LOGIN_OPTS, 'f'),
    OPT_H = opt_bit(LOGIN_OPTS, 'h'),
    OPT_P_ENV = opt_bit(LOGIN_OPTS, 'p'),
    OPT_PORT = opt_bit(LOGIN_OPTS, 'P'),
};

constexpr int ATTEMPTS = 3;
constexpr size_t NAME_MAX_LEN = 63;
constexpr size_t ADDR_MAX_LEN = 45;  // an IPv6 address text

struct LoginState {
    char name[NAME_MAX_LEN + 1];
    char addr[ADDR_MAX_LEN + 1];
    const char* port;
    bool report;  // -h and -P: the bus reports are sent
    std::string from;
};

// Read by the alarm handler.
struct termios saved_term;
unsigned timeout_seconds;

void timed_out(int) {
    int fl = fcntl(STDOUT_FILENO, F_GETFL);
    fcntl(STDOUT_FILENO, F_SETFL, fl | O_NONBLOCK);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_term);
    char num[16], *p = num + sizeof num;
    unsigned v = timeout_seconds;
    do *--p = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
    static const char head[] = "\r\nLogin timed out after ", tail[] = " seconds\r\n";
    ssize_t ignored = write(STDOUT_FILENO, head, sizeof head - 1);
    ignored = write(STDOUT_FILENO, p, static_cast<size_t>(num + sizeof num - p));
    ignored = write(STDOUT_FILENO, tail, sizeof tail - 1);
    (void)ignored;
    fcntl(STDOUT_FILENO, F_SETFL, fl & ~O_NONBLOCK);
    _exit(0);
}

void report(const LoginState* s, const char* method) {
    if (!s->report) return;
    static const char* const names[] = {"ip", "port"};
    const char* values[] = {s->addr, s->port};
    bus_call_strings("ip_block", method, names, values, 2, 1000);
}

// The address the blocking service gets: for a text with a '.', its last
// ':'-separated part (the IPv4 part of an IPv4-mapped IPv6 address).
void set_address(LoginState* s, const char* host) {
    const char* a = host;
    if (strchr(host, '.')) {
        const char* colon = strrchr(host, ':');
        if (colon) a = colon + 1;
    }
    snprintf(s->addr, sizeof s->addr, "%s", a);
}

// Prompts for the user name until one is typed; exits with status 1 at the
// end of input, after ten empty lines or on a line that is too long.
void read_name(LoginState* s) {
    char* host = host_name();
    for (int empty = 0;;) {
        printf("%s login: ", host);
        fflush(stdout);
        char c;
        do {
            if (read(STDIN_FILENO, &c, 1) != 1) flush_stdout_and_exit(1);
        } while (c == ' ' || (c >= 9 && c <= 13 && c != '\n'));
        if (c == '\n') {
            if (++empty >= 10) flush_stdout_and_exit(1);
            continue;
        }
        size_t n = 0;
        s->name[n++] = c;
        bool newline = false;
        for (size_t got = 0; got < 62 && !newline; got++) {
            if (read(STDIN_FILENO, &c, 1) != 1) break;
            if (c == '\n') newline = true;
            else if (n < NAME_MAX_LEN) s->name[n++] = c;
        }
        if (!newline) flush_stdout_and_exit(1);
        s->name[n] = '\0';
        for (char* p = s->name; *p; p++) {
            if (static_cast<unsigned char>(*p) < 33) {
                *p = '\0';
                break;
            }
        }
        free(host);
        return;
    }
}

// A private copy of a password entry: later lookups reuse libc's buffer.
struct passwd copy_entry(const struct passwd* pw) {
    struct passwd c = *pw;
    c.pw_name = strdup_or_fail(pw->pw_name);
    c.pw_passwd = strdup_or_fail("x");
    c.pw_gecos = strdup_or_fail(pw->pw_gecos ? pw->pw_gecos : "");
    c.pw_dir = strdup_or_fail(pw->pw_dir);
    c.pw_shell = strdup_or_fail(pw->pw_shell);
    return c;
}

// True when the typed password matches the stored hash.
bool check_password(const struct passwd* pw) {
    char buf[SHADOW_BUF_SIZE];
    const char* hash = stored_hash(pw, buf);
    bool ok;
    if (!*hash) {
        ok = true;
    } else {
        char* typed = read_password(STDIN_FILENO, "Password: ");
        ok = false;
        if (typed) {
            char* result = encrypt_password(typed, hash);
            ok = strcmp(result, hash) == 0;
            wipe_string(result);
            free(result);
            wipe_string(typed);
            free(typed);
        }
    }
    explicit_bzero(buf, sizeof buf);
    return ok;
}

[[noreturn]] void run_session(LoginState* s, const struct passwd* pw, unsigned opts) {
    if (fchown(STDIN_FILENO, pw->pw_uid, pw->pw_gid) != 0 || fchmod(STDIN_FILENO, 0600) != 0) {
        // A terminal we may not change still carries the session.
    }
    switch_user(pw);
    unsigned flags = ENV_CHDIR;
    if (!(opts & OPT_P_ENV)) flags |= ENV_CLEAR;
    flags |= (opts & OPT_F) ? ENV_SET_USER : ENV_CHANGE;
    setup_user_env(pw->pw_shell, flags, pw);
    report(s, "unblock");
    if (access(".hushlogin", F_OK) != 0) {
        UniqueFd motd(open("/etc/motd", O_RDONLY | O_CLOEXEC));
        if (motd) {
            fflush(stdout);
            copy_fd_all(motd.get(), STDOUT_FILENO);
        }
    }
    if (pw->pw_uid == 0) log_db("Login", 152, 1, "Root login%s", s->from.c_str());
    signal(SIGINT, SIG_DFL);
    const char* shell = pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    const char* base = strrchr(shell, '/');
    char* arg0 = asprintf_or_fail("-%s", base ? base + 1 : shell);
    char* args[] = {arg0, nullptr};
    fflush(stdout);
    execv(shell, args);
    fail_errno("can't execute '%s'", shell);
}

}  // namespace

int login_main(int, char** argv) {
    LoginState st = {};
    LoginState* s = &st;
    const char* timeout_text = getenv("LOGIN_TIMEOUT");
    timeout_seconds = static_cast<unsigned>(parse_nonneg_int(timeout_text ? timeout_text : "60"));
    bool ids_differ = clean_environment() != 0;
    daemonize(DAEMON_NO_FORK | DAEMON_CLOSE_FDS);

    const char* fuser = nullptr;
    const char* host = nullptr;
    unsigned opts = opt_parse(argv, LOGIN_OPTS, &fuser, &host, &s->port);
    if (opts & OPT_F) {
        if (ids_differ) fail_msg("-f is for root only");
        snprintf(s->name, sizeof s->name, "%s", fuser);
    }
    if (argv[optind]) snprintf(s->name, sizeof s->name, "%s", argv[optind]);
    s->report = (opts & OPT_H) && (opts & OPT_PORT);
    if (opts & OPT_H) set_address(s, host);

    if (tcgetattr(STDIN_FILENO, &saved_term) != 0 || !isatty(STDOUT_FILENO)) return 1;
    signal(SIGALRM, timed_out);
    alarm(timeout_seconds);

    const char* tty = ttyname(STDIN_FILENO);
    if (tty && strncmp(tty, "/dev/", 5) == 0) tty += 5;
    if (!tty) tty = "UNKNOWN";
    s->from = std::string(" on `") + tty + "`";
    if (opts & OPT_H) s->from += std::string(" from `") + host + "`";
    openlog(current_applet, LOG_PID | LOG_CONS, LOG_AUTH);

    struct passwd user = {};
    for (int attempt = 1;; attempt++) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        if (!s->name[0]) read_name(s);
        struct passwd* pw = getpwnam(s->name);
        bool ok = false;
        if (pw && (pw->pw_passwd[0] == '!' || pw->pw_passwd[0] == '*')) {
            ok = false;
        } else if (pw && ((opts & OPT_F) || !pw->pw_passwd[0])) {
            ok = true;
        } else {
            ok = check_password(pw) && pw;
        }
        if (ok) {
            user = copy_entry(pw);
            break;
        }
        opts &= ~OPT_F;
        sleep(3);
        puts("Login incorrect");
        fflush(stdout);
        log_db("Login", 152, 1, "Invalid password for `%s` %s", s->name, s->from.c_str());
        report(s, "push");
        if (attempt >= ATTEMPTS) return 1;
        s->name[0] = '\0';
    }

    alarm(0);
    fflush(stdout);
    // A full fork, not vfork: the session child changes the environment,
    // loads libraries and writes through stdio before it executes the shell.
    pid_t pid = fork();
    if (pid == 0) run_session(s, &user, opts);
    if (pid < 0) {
        warn_errno_str("vfork");
        return 0;
    }
    if (waitpid_retry(pid, nullptr, 0) < 0) fail_errno_str("waitpid");
    return 0;
}
