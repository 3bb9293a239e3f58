// time: run a program and report its elapsed and CPU time and the other
// resource figures of its rusage, in a format of %-directives.
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

#include "core/omnibin.h"

// Runs a command, waits for it and prints its resource use in a chosen format. The entry point
// settles the format and opens the output before the run, so that an output that can't be opened
// stops everything before the command starts. run_timed returns the wait status, rusage and
// elapsed time in a TimeResult, which print_report expands directive by directive. Only after the
// run is standard output redirected for the report. The exit code is the command's own, or the
// signal number if a signal ended it.
constexpr char TIME_OPTS[] = "^+vpao:f:\0-1";

enum : unsigned {
    OPT_VERBOSE = opt_bit(TIME_OPTS, 'v'),
    OPT_POSIX = opt_bit(TIME_OPTS, 'p'),
    OPT_APPEND = opt_bit(TIME_OPTS, 'a'),
    OPT_OUTPUT = opt_bit(TIME_OPTS, 'o'),
    OPT_FORMAT = opt_bit(TIME_OPTS, 'f'),
};

// %E, %u and %T print minutes and seconds, while the %e, %U and %S of the POSIX format print plain
// seconds.
static const char default_format[] = "real\t%E\nuser\t%u\nsys\t%T";
static const char posix_format[] = "real %e\nuser %U\nsys %S";
static const char verbose_format[] =
    "\tCommand being timed: \"%C\"\n"
    "\tUser time (seconds): %U\n"
    "\tSystem time (seconds): %S\n"
    "\tPercent of CPU this job got: %P\n"
    "\tElapsed (wall clock) time (h:mm:ss or m:ss): %E\n"
    "\tAverage shared text size (kbytes): %X\n"
    "\tAverage unshared data size (kbytes): %D\n"
    "\tAverage stack size (kbytes): %p\n"
    "\tAverage total size (kbytes): %K\n"
    "\tMaximum resident set size (kbytes): %M\n"
    "\tAverage resident set size (kbytes): %t\n"
    "\tMajor (requiring I/O) page faults: %F\n"
    "\tMinor (reclaiming a frame) page faults: %R\n"
    "\tVoluntary context switches: %w\n"
    "\tInvoluntary context switches: %c\n"
    "\tSwaps: %W\n"
    "\tFile system inputs: %I\n"
    "\tFile system outputs: %O\n"
    "\tSocket messages sent: %s\n"
    "\tSocket messages received: %r\n"
    "\tSignals delivered: %k\n"
    "\tPage size (bytes): %Z\n"
    "\tExit status: %x";

// Starts zeroed, so a failed wait still leaves defined values to report.
struct TimeResult {
    struct rusage ru;
    int status;
    uint64_t elapsed_ms;
};

static uint64_t timeval_ms(const struct timeval& tv) {
    // Fractions of a millisecond are dropped.
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

// Minutes and seconds, or from one hour on hours, minutes and seconds.
static void print_long_time(uint64_t ms) {
    // 65430 ms prints as "1m 5.43s" and 3725000 ms as "1h 2m 05s"; hundredths are shown only below
    // one hour.
    uint64_t s = ms / 1000;
    if (s >= 3600) printf("%uh %um %02us", static_cast<unsigned>(s / 3600), static_cast<unsigned>(s % 3600 / 60),
                          static_cast<unsigned>(s % 60));
    else printf("%um %u.%02us", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60),
                static_cast<unsigned>(ms % 1000 / 10));
}

static void print_seconds(uint64_t ms) {
    // Hundredths are cut, not rounded: 1239 ms prints as "1.23".
    printf("%u.%02u", static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000 / 10));
}

static void print_report(const char* fmt, char** argv, const TimeResult& r) {
    const struct rusage& ru = r.ru;
    unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    uint64_t user_ms = timeval_ms(ru.ru_utime), sys_ms = timeval_ms(ru.ru_stime);
    // The memory averages are divided by CPU time in units of 10 ms. The minimum of 1 avoids a
    // division by zero for a command that used less than that.
    uint64_t ticks = (user_ms + sys_ms) / 10;
    if (ticks == 0) ticks = 1;
    // Pages to KiB without overflow, per tick of CPU time.
    auto kib_per_tick = [&](unsigned long long pages) {
        // Dividing the page size first keeps the product small: a 4096-byte page simply multiplies
        // by 4. Pages under 1024 bytes need the multiplication first, or the factor would be 0.
        unsigned long long kib = page >= 1024 ? pages * (page / 1024) : pages * page / 1024;
        return static_cast<unsigned long>(kib / ticks);
    };
    for (const char* p = fmt; *p; p++) {
        if (*p == '\\') {
            // A backslash copies the next character as it is, so "\%" prints a percent sign. One
            // at the very end stops the loop, which would otherwise step past the terminator.
            if (!p[1]) break;
            putchar_unlocked(*++p);
            continue;
        }
        if (*p != '%') {
            putchar_unlocked(*p);
            continue;
        }
        // The same guard for a '%' that ends the format.
        if (!*++p) break;
        switch (*p) {
        case 'C':
            for (char** a = argv; *a; a++) printf(a == argv ? "%s" : " %s", *a);
            break;
        // Linux does not maintain the shared, data and stack size fields of rusage, so the
        // averages built from them print 0 there.
        case 'D': printf("%lu", kib_per_tick(static_cast<unsigned long long>(ru.ru_idrss + ru.ru_isrss))); break;
        case 'E': print_long_time(r.elapsed_ms); break;
        case 'F': printf("%lu", static_cast<unsigned long>(ru.ru_majflt)); break;
        case 'I': printf("%lu", static_cast<unsigned long>(ru.ru_inblock)); break;
        case 'K':
            printf("%lu", kib_per_tick(static_cast<unsigned long long>(ru.ru_idrss + ru.ru_isrss + ru.ru_ixrss)));
            break;
        // Linux reports the maximum resident set size in KiB already.
        case 'M': printf("%lu", static_cast<unsigned long>(ru.ru_maxrss)); break;
        case 'O': printf("%lu", static_cast<unsigned long>(ru.ru_oublock)); break;
        case 'P':
            // Elapsed time can be 0 ms for a very short command, hence the guard. Several threads
            // can exceed 100: 1500 ms of CPU time in 1000 ms prints 150%.
            if (r.elapsed_ms) printf("%u%%", static_cast<unsigned>((user_ms + sys_ms) * 100 / r.elapsed_ms));
            else printf("?%%");
            break;
        case 'R': printf("%lu", static_cast<unsigned long>(ru.ru_minflt)); break;
        case 'S': print_seconds(sys_ms); break;
        case 'T': print_long_time(sys_ms); break;
        case 'U': print_seconds(user_ms); break;
        case 'W': printf("%lu", static_cast<unsigned long>(ru.ru_nswap)); break;
        case 'X': printf("%lu", kib_per_tick(static_cast<unsigned long long>(ru.ru_ixrss))); break;
        case 'Z': printf("%u", static_cast<unsigned>(page)); break;
        case 'c': printf("%lu", static_cast<unsigned long>(ru.ru_nivcsw)); break;
        case 'e': print_seconds(r.elapsed_ms); break;
        case 'k': printf("%lu", static_cast<unsigned long>(ru.ru_nsignals)); break;
        case 'p': printf("%lu", kib_per_tick(static_cast<unsigned long long>(ru.ru_isrss))); break;
        case 'r': printf("%lu", static_cast<unsigned long>(ru.ru_msgrcv)); break;
        case 's': printf("%lu", static_cast<unsigned long>(ru.ru_msgsnd)); break;
        case 't': printf("%lu", kib_per_tick(static_cast<unsigned long long>(ru.ru_idrss))); break;
        case 'u': print_long_time(user_ms); break;
        case 'w': printf("%lu", static_cast<unsigned long>(ru.ru_nvcsw)); break;
        case 'x': printf("%u", static_cast<unsigned>(WEXITSTATUS(r.status))); break;
        default: break;  // unknown directives (and "%%") print nothing
        }
    }
}

static TimeResult run_timed(char** argv) {
    TimeResult r{};
    // The clock starts before the fork, so process creation and exec count as elapsed time.
    uint64_t start = clock_mono_ms();
    fflush(nullptr);
    pid_t pid = vfork();
    if (pid < 0) fail_errno_str("vfork");
    if (pid == 0) {
        // Only exec and _exit here: the child shares our memory.
        exec_prefer_applet(argv[0], argv);
        // Saved at once, because the writes below may change errno.
        int err = errno;
        // The message goes out through plain write calls, since stdio would alter buffers that
        // belong to the parent too.
        static const char cant[] = ": can't execute '";
        (void)!write(2, current_applet, strlen(current_applet));
        (void)!write(2, cant, sizeof cant - 1);
        (void)!write(2, argv[0], strlen(argv[0]));
        (void)!write(2, "': ", 3);
        const char* text = strerror(err);
        (void)!write(2, text, strlen(text));
        (void)!write(2, "\n", 1);
        _exit(err == ENOENT ? 127 : 126);
    }
    // An interrupt from the terminal reaches both processes; ignoring it here lets the command die
    // while the report is still printed. This comes after vfork because ignored signals stay
    // ignored across exec, and the command must not inherit that.
    void (*old_int)(int) = signal(SIGINT, SIG_IGN);
    void (*old_quit)(int) = signal(SIGQUIT, SIG_IGN);
    for (;;) {
        // wait4 also fills in the rusage of this one child, along with the descendants it has
        // waited for.
        pid_t got = wait4(pid, &r.status, 0, &r.ru);
        if (got == pid) break;
        // A signal that interrupts the wait is no reason to give up on the child.
        if (got < 0 && errno == EINTR) continue;
        warn_errno_str("wait");
        break;
    }
    signal(SIGINT, old_int);
    signal(SIGQUIT, old_quit);
    r.elapsed_ms = clock_mono_ms() - start;
    return r;
}

int time_main(int, char** argv) {
    const char* output = nullptr;
    const char* fmt = getenv("TIME");
    if (!fmt) fmt = default_format;
    // The last assignment wins: -p beats -v, which beats -f, which beats the TIME variable, which
    // beats the default.
    unsigned opts = opt_parse(argv, TIME_OPTS, &output, &fmt);
    argv += optind;
    if (opts & OPT_VERBOSE) fmt = verbose_format;
    if (opts & OPT_POSIX) fmt = posix_format;
    int out_fd = 2;
    if (opts & OPT_OUTPUT) {
        // Close-on-exec keeps the report's descriptor from the command. Without -a an existing
        // file is emptied before the command runs.
        out_fd = open_or_fail(output, O_WRONLY | O_CREAT | O_CLOEXEC | ((opts & OPT_APPEND) ? O_APPEND : O_TRUNC));
    }
    TimeResult r = run_timed(argv);
    // The report goes through stdout, which now is the output descriptor
    // (only after the run: the program keeps our standard output).
    fflush(stdout);
    if (dup2(out_fd, 1) < 0) fail_errno_str("dup2");
    // Descriptor 1 now refers to the same output, so the extra one can go, but standard error must
    // stay open.
    if (out_fd != 2) close(out_fd);
    int code;
    if (WIFSIGNALED(r.status)) {
        // A command killed by signal 9 gives exit code 9, not the 137 a shell would report.
        code = WTERMSIG(r.status);
        printf("Command terminated by signal %u\n", static_cast<unsigned>(code));
    } else {
        code = WEXITSTATUS(r.status);
        if (code) printf("Command exited with non-zero status %u\n", static_cast<unsigned>(code));
    }
    print_report(fmt, argv, r);
    // None of the built-in formats ends in a newline, so it is added here for every format.
    putchar_unlocked('\n');
    flush_stdout_and_exit(code);
}
