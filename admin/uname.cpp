// uname: print the kernel's and machine's names.
#include <sys/utsname.h>

#include "core/omnibin.h"

// Turns the options into a mask of fields and prints the chosen ones on one line, separated by
// spaces. The option bits and the field texts sit in two arrays paired by index, so their order is
// also the output order.
constexpr char UNAME_OPTS[] = "snrvmpioa";

enum : unsigned { OPT_ALL = opt_bit(UNAME_OPTS, 'a') };

// The option of each field, in output order.
constexpr unsigned field_option[] = {opt_bit(UNAME_OPTS, 's'), opt_bit(UNAME_OPTS, 'n'), opt_bit(UNAME_OPTS, 'r'),
                                     opt_bit(UNAME_OPTS, 'v'), opt_bit(UNAME_OPTS, 'm'), opt_bit(UNAME_OPTS, 'p'),
                                     opt_bit(UNAME_OPTS, 'i'), opt_bit(UNAME_OPTS, 'o')};
constexpr unsigned ANY_FIELD = field_option[0] | field_option[1] | field_option[2] | field_option[3] |
                               field_option[4] | field_option[5] | field_option[6] | field_option[7];

// After a name come its NUL, a zero byte and the short letter it maps to; the next name follows
// directly, and the literal's own NUL ends the table.
static const char uname_longopts[] =
    "all\0\0a"
    "kernel-name\0\0s"
    "nodename\0\0n"
    "kernel-release\0\0r"
    "release\0\0r"
    "kernel-version\0\0v"
    "machine\0\0m"
    "processor\0\0p"
    "hardware-platform\0\0i"
    "operating-system\0\0o";

int uname_main(int, char** argv) {
    unsigned opts = opt_parse_long(argv, UNAME_OPTS, uname_longopts);
    if (argv[optind]) print_usage_and_exit();
    struct utsname u;
    if (uname(&u) != 0) fail_errno_str("uname");
    bool all = opts & OPT_ALL;
    if (all) opts = ANY_FIELD;
    if (!(opts & ANY_FIELD)) opts = field_option[0];
    // Processor and platform print "unknown" when asked for by themselves, but with -a they are
    // empty and the loop skips them, separator included.
    const char* fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine,
                            all ? "" : "unknown", all ? "" : "unknown", "GNU/Linux"};
    static_assert(sizeof fields / sizeof fields[0] == sizeof field_option / sizeof field_option[0]);
    bool first = true;
    for (unsigned i = 0; i < 8; i++) {
        if (!(opts & field_option[i]) || !*fields[i]) continue;
        if (!first) putchar(' ');
        fputs(fields[i], stdout);
        first = false;
    }
    putchar('\n');
    flush_stdout_and_exit(0);
}
