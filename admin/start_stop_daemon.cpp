// start-stop-daemon: find the processes that match the given conditions
// (executable, name, user, pid file), then start a program unless one
// matches (-S) or signal every match (-K).
#include <dirent.h>
#include <grp.h>
#include <signal.h>

#include "core/omnibin.h"

// Selects processes through /proc and then either signals them or starts a program. The entry
// point parses the options into the shared state st, and check_pidfile or check_all feeds
// candidate pids to check_pid, which adds the matches to st->found. Stopping hands that list to
// do_stop. Starting goes ahead only while the list is empty, and then runs in a fixed order: go to
// the background, write the pid file, change user, exec. The pid file must come after the forks,
// so that it holds the pid the program will keep.
constexpr char SSD_OPTS[] = "^KSbqtma:n:s:u:c:x:p:\0K:S:K--S:S--K:m?p:K?xpun";
// Each mask is derived from the letter's place in SSD_OPTS, so the two stay in step when letters
// are added or moved. -a and -c have no mask here; the code tests whether their argument pointers
// are set.
enum : unsigned {
    SSD_STOP = opt_bit(SSD_OPTS, 'K'),
    SSD_START = opt_bit(SSD_OPTS, 'S'),
    SSD_BG = opt_bit(SSD_OPTS, 'b'),
    SSD_QUIET = opt_bit(SSD_OPTS, 'q'),
    SSD_TEST = opt_bit(SSD_OPTS, 't'),
    SSD_MAKE_PID = opt_bit(SSD_OPTS, 'm'),
    SSD_NAME = opt_bit(SSD_OPTS, 'n'),
    SSD_SIGNAL = opt_bit(SSD_OPTS, 's'),
    SSD_USER = opt_bit(SSD_OPTS, 'u'),
    SSD_EXEC = opt_bit(SSD_OPTS, 'x'),
    SSD_PIDFILE = opt_bit(SSD_OPTS, 'p'),
    SSD_CONDITIONS = SSD_EXEC | SSD_NAME | SSD_USER | SSD_PIDFILE,
};

// Each entry is a name, a NUL, a byte that is \1 when the option takes an argument and \0 when
// not, and the short letter. The \1 entries must agree with the letters followed by ':' in
// SSD_OPTS.
static const char ssd_longopts[] =
    "stop\0" "\0" "K"
    "start\0" "\0" "S"
    "background\0" "\0" "b"
    "quiet\0" "\0" "q"
    "test\0" "\0" "t"
    "make-pidfile\0" "\0" "m"
    "startas\0" "\1" "a"
    "name\0" "\1" "n"
    "signal\0" "\1" "s"
    "user\0" "\1" "u"
    "chuid\0" "\1" "c"
    "exec\0" "\1" "x"
    "pidfile\0" "\1" "p";

namespace {

// The strings stay null unless their option was given, so the matching code reads each one only
// after testing its bit in opts.
struct SsdState {
    unsigned opts;
    const char* execname;
    const char* procname;
    const char* pidfile;
    uid_t user_id;
    std::vector<unsigned> found;  // newest first
};

StateRecord<SsdState> st;

// The first element of /proc/PID/cmdline equals the executable.
bool cmdline_is(unsigned pid, const char* exe) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    // One byte more than the name is read, to take in the NUL that ends the first argument. For
    // "/bin/sh" that is 8 bytes: a process started as "/bin/shell" has 'e' in the eighth place and
    // fails the comparison. The buffer has one more byte for the terminator added below.
    size_t want = strlen(exe) + 1;
    std::vector<char> buf(want + 1);
    ssize_t n = read_small_file(path, buf.data(), want);
    if (n <= 0) return false;
    buf[static_cast<size_t>(n)] = '\0';
    return strcmp(buf.data(), exe) == 0;
}

bool exec_matches(unsigned pid) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%u/exe", pid);
    char* target = read_link(path);
    // A link that can't be read, or that names another file, is not yet a mismatch; the command
    // line gets a second try.
    bool same = target && strcmp(target, st->execname) == 0;
    free(target);
    return same || cmdline_is(pid, st->execname);
}

// The comm field of /proc/PID/stat (at most 14 characters) equals the name.
bool name_matches(unsigned pid) {
    char path[32], buf[32];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    ssize_t n = read_small_file(path, buf, 31);
    if (n <= 0) return false;
    buf[n] = '\0';
    // The name stands in parentheses and may itself contain some, so the last ')' is taken as its
    // end. For "812 (cron) S" the length between them is 4.
    char* open = strchr(buf, '(');
    char* close = strrchr(buf, ')');
    if (!open || !close || close < open) return false;
    size_t len = static_cast<size_t>(close - open - 1);
    return len <= 14 && strlen(st->procname) == len && memcmp(open + 1, st->procname, len) == 0;
}

bool user_matches(unsigned pid) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%u", pid);
    struct stat sb;
    return stat(path, &sb) == 0 && sb.st_uid == st->user_id;
}

// Every condition given must hold, and at least one must have been given:
// a start with no condition at all finds nothing and starts the program.
void check_pid(unsigned pid) {
    unsigned o = st->opts;
    // Without this test, a start with no conditions would count every pid it is given as a match.
    if (!(o & SSD_CONDITIONS)) return;
    if ((o & SSD_EXEC) && !exec_matches(pid)) return;
    if ((o & SSD_NAME) && !name_matches(pid)) return;
    if ((o & SSD_USER) && !user_matches(pid)) return;
    if (o & SSD_PIDFILE) {
        // The pid file was the source of pid; a pid that no longer exists
        // is not a match.
        char path[32];
        snprintf(path, sizeof path, "/proc/%u", pid);
        if (access(path, F_OK) != 0) return;
    }
    // Inserting at the front reverses the order in which the pids were read.
    st->found.insert(st->found.begin(), pid);
}

void check_pidfile() {
    FILE* f = fopen(st->pidfile, "r");
    if (!f) {
        // A missing pid file means that nothing is running, so the list stays empty; other open
        // errors are fatal.
        if (errno == ENOENT) return;
        fail_errno("open pidfile %s", st->pidfile);
    }
    unsigned pid;
    if (fscanf(f, "%u", &pid) == 1 && pid > 0) check_pid(pid);
    fclose(f);
}

void check_all() {
    DIR* d = opendir_or_fail("/proc");
    bool any = false;
    while (struct dirent* e = readdir(d)) {
        char* end;
        errno = 0;
        unsigned long pid = strtoul(e->d_name, &end, 10);
        // Only names made up wholly of digits are processes. The test of the first character also
        // turns away signs and blanks, which strtoul would accept, and errno catches a number that
        // is too large.
        if (*end || !(e->d_name[0] >= '0' && e->d_name[0] <= '9') || errno) continue;
        any = true;
        check_pid(static_cast<unsigned>(pid));
    }
    closedir(d);
    if (!any) fail_msg("nothing in /proc - not mounted?");
}

int do_stop(const char* user_text, int sig) {
    char* what;
    // The label for the messages comes from the first condition present, in the order name,
    // executable, pid file, user.
    if (st->opts & SSD_NAME)
        what = strdup_or_fail(st->procname);
    else if (st->opts & SSD_EXEC)
        what = strdup_or_fail(st->execname);
    else if (st->opts & SSD_PIDFILE)
        what = asprintf_or_fail("process in pidfile '%s'", st->pidfile);
    else
        what = asprintf_or_fail("process(es) owned by '%s'", user_text);

    int killed = 0;
    for (unsigned& pid : st->found) {
        // Signal 0 delivers nothing and only checks that the process exists and may be signalled,
        // which is what -t needs.
        if (kill(static_cast<pid_t>(pid), (st->opts & SSD_TEST) ? 0 : sig) == 0) {
            killed++;
            continue;
        }
        warn_errno("warning: killing process %u", pid);
        // Zero marks a pid that could not be signalled, so the list printed below leaves it out.
        pid = 0;
        if (st->opts & SSD_TEST) return 1;
    }
    if (!(st->opts & SSD_QUIET)) {
        if (killed > 0) {
            printf("stopped %s (pid", what);
            for (unsigned pid : st->found)
                if (pid) printf(" %u", pid);
            printf(")\n");
        } else if (st->found.empty()) {
            printf("no %s found; none killed\n", what);
        }
    }
    free(what);
    // One delivered signal is enough for success; no match at all gives 1.
    return killed > 0 ? 0 : 1;
}

// -b: leave at once in the caller's eyes, but only once the program is
// about to run (its pid file written), so a boot script that goes on to
// read the pid file finds it. The intermediate process waits for the
// close-on-exec pipe to close, which happens at the program's exec.
void go_background() {
    // Output still buffered would otherwise be copied into the child and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail_errno_str("fork");
    if (pid > 0) {
        waitpid_retry(pid, nullptr, 0);
        _exit(0);
    }
    setsid();
    daemonize(DAEMON_NULL_STDIO | DAEMON_CLOSE_FDS | DAEMON_NO_FORK);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail_errno_str("pipe");
    // After this second fork the program is not a session leader, so it can't gain a controlling
    // terminal just by opening one.
    pid = fork();
    if (pid < 0) fail_errno_str("fork");
    if (pid > 0) {
        // The waiting process must drop its own write end, or its read would never see the end of
        // the pipe.
        close(p[1]);
        char c;
        while (read(p[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // The write end p[1] stays open on purpose: its closing at exec is the signal. It also closes
    // if this process exits early, so the waiter can't hang.
    close(p[0]);
}

void change_ids(const char* text) {
    uid_t uid;
    gid_t gid;
    parse_user_group(text, &uid, &gid);
    // An id of -1 stands for a part that was not given. With a user, a given group replaces the
    // one in the passwd record; with a group alone, only the group ids change.
    if (uid != static_cast<uid_t>(-1)) {
        struct passwd* pw = passwd_by_uid_or_fail(uid);
        if (gid != static_cast<gid_t>(-1)) pw->pw_gid = gid;
        switch_user(pw);
    } else {
        setgid_or_fail(gid);
        if (setgroups(1, &gid) != 0) fail_errno_str("setgroups");
    }
}

}  // namespace

int start_stop_daemon_main(int, char** argv) {
    SsdState& s = st.reset();
    const char *startas = nullptr, *signame = nullptr, *user_text = nullptr, *chuid = nullptr;
    s.user_id = static_cast<uid_t>(-1);
    // The pointers follow the order of the letters that take an argument in SSD_OPTS: a, n, s, u,
    // c, x, p.
    s.opts = opt_parse_long(argv, SSD_OPTS, ssd_longopts, &startas,
                            &s.procname, &signame, &user_text, &chuid, &s.execname, &s.pidfile);
    argv += optind;
    int sig = SIGTERM;
    if (s.opts & SSD_SIGNAL) {
        sig = signal_number(signame);
        if (sig < 0 || sig >= 128) print_usage_and_exit();
    }

    // The program and its argument vector.
    const char* program = nullptr;
    std::vector<char*> args;
    if (s.opts & SSD_START) {
        // With both -x and -a, the -x file is run but sees the -a text as its argv[0]. With
        // neither, the first operand is the program, and the remaining operands follow as its
        // arguments.
        if (s.execname) {
            program = s.execname;
            args.push_back(const_cast<char*>(startas ? startas : s.execname));
        } else if (startas) {
            program = startas;
            args.push_back(const_cast<char*>(startas));
        } else {
            if (!*argv) print_usage_and_exit();
            program = *argv;
            args.push_back(*argv++);
        }
        while (*argv) args.push_back(*argv++);
        args.push_back(nullptr);
    }

    if (user_text) {
        char* end;
        errno = 0;
        unsigned long n = strtoul(user_text, &end, 10);
        // Text that is not a whole decimal number, such as "12abc", is looked up as a user name.
        if (user_text[0] >= '0' && user_text[0] <= '9' && !*end && !errno)
            s.user_id = static_cast<uid_t>(n);
        else
            s.user_id = uid_by_name_or_fail(user_text);
    }

    // A pid file limits the search to the one pid in it; the other conditions are still tested on
    // that pid.
    if (s.opts & SSD_PIDFILE)
        check_pidfile();
    else if (s.opts & SSD_CONDITIONS)
        check_all();

    if (s.opts & SSD_STOP) return do_stop(user_text, sig);

    if (!s.found.empty()) {
        if (!(s.opts & SSD_QUIET)) printf("%s is already running\n", program);
        return 1;
    }
    if (s.opts & SSD_BG) go_background();
    if (s.opts & SSD_MAKE_PID) create_pid_file(s.pidfile);
    if (chuid) change_ids(chuid);
    // exec discards whatever is still in the stdio buffers.
    fflush(nullptr);
    execvp(program, args.data());
    // By shell convention, 127 means the program was not found and 126 that it could not be run.
    fatal_exit_code = errno == ENOENT ? 127 : 126;
    fail_errno("can't execute '%s'", args[0]);
}
