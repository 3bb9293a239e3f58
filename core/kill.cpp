// kill: send a signal to process IDs. The argument handling is shared with
// killall (and the shell's kill builtin, which turns jobs into pids first).
#include <csignal>
#include <climits>

#include "core/omnibin.h"

// Parses signal options and sends the chosen signal to each process ID given. Parsing either
// finishes the job, as for a listing or a bad option, and returns an exit status, or returns -1
// with the signal and the targets filled in. The sending loop carries on after a bad or failed
// target and counts the failures for the exit status.
static int list_signals(char** args) {
    if (!*args) {
        for (int i = 1; i < 32; i++)
            if (signal_table_name(i)) printf("%2u) %s\n", i, signal_table_name(i));
        return 0;
    }
    for (; *args; args++) {
        const char* a = *args;
        if (!(*a >= '0' && *a <= '9')) {
            int n = signal_number(a);
            if (n < 0) break;
            printf("%d\n", n);
        } else {
            unsigned v = strtou_errno(a);
            if (errno) break;
            // Dropping bit 7 lets a shell exit status be looked up: 137 becomes 9. Values from 32
            // to 127 have a bit of 0x60 set and are printed as numbers.
            v &= 0x7f;
            if (!(v & 0x60) && signal_table_name(static_cast<int>(v))) printf("%s\n", signal_table_name(static_cast<int>(v)));
            else printf("%u\n", v);
        }
    }
    // The loop stops early with args still at the text it could not resolve.
    if (*args) {
        warn_msg("unknown signal '%s'", *args);
        return 1;
    }
    return 0;
}

int kill_parse_args(char** argv, bool is_killall, KillArgs* out) {
    out->signo = SIGTERM;
    out->quiet = false;
    char** arg = argv + 1;
    if (*arg && strcmp(*arg, "-l") == 0) return list_signals(arg + 1);

    if (*arg && is_killall && strcmp(*arg, "-q") == 0) {
        out->quiet = true;
        arg++;
        if (!*arg) print_usage_and_exit();
    }
    if (*arg && (*arg)[0] == '-') {
        const char* text = nullptr;
        // After "--" the signal stays SIGTERM, and a target such as "-5" is not taken for an
        // option.
        if (strcmp(*arg, "--") == 0) {
            arg++;
        } else if (strcmp(*arg, "-s") == 0 && arg[1]) {
            text = arg[1];
            arg += 2;
        } else {
            // Covers "-9" and "-TERM"; a final "-s" with nothing after it is looked up as the name
            // "s".
            text = *arg + 1;
            arg++;
        }
        if (text) {
            int n = signal_number(text);
            if (n < 0) {
                warn_msg("bad signal name '%s'", text);
                return 1;
            }
            out->signo = n;
        }
    }
    if (!*arg) {
        warn_msg("you need to specify whom to kill");
        return 1;
    }
    out->targets = arg;
    return -1;
}

int kill_send_pids(int signo, char** targets) {
    int failures = 0;
    for (; *targets; targets++) {
        // Numbers separated by single blanks; an empty text (an empty
        // argument, a doubled or trailing blank) is an invalid number.
        const char* p = *targets;
        for (;;) {
            if (*p == ' ') p++;
            char* end;
            long long pid = strtoll_errno(p, &end);
            // In "12 34" the number ends at a blank, which is accepted although strtoll_errno
            // reports EINVAL; the next round starts at that blank and skips it.
            bool valid = errno == 0 || (errno == EINVAL && *end == ' ');
            // Without the range check the cast to pid_t could hit another process: 4294967297
            // would become 1.
            if (!valid || pid < INT_MIN || pid > INT_MAX) {
                warn_msg("invalid number '%s'", p);
                failures++;
                break;
            }
            if (kill(static_cast<pid_t>(pid), signo) != 0) {
                warn_errno("can't kill pid %d", static_cast<int>(pid));
                failures++;
            }
            if (!*end) break;
            p = end;
        }
    }
    // The status counts failures; 256 of them must not read as success.
    return failures > 255 ? 255 : failures;
}

int kill_main(int argc, char** argv) {
    (void)argc;
    const char* name = current_applet;
    size_t len = strlen(name);
    // The third letter from the end is 'a' in "killall" and 'i' in "kill".
    bool is_killall = len >= 3 && name[len - 3] == 'a';
    KillArgs args;
    int r = kill_parse_args(argv, is_killall, &args);
    if (r >= 0) return r;
    return kill_send_pids(args.signo, args.targets);
}
