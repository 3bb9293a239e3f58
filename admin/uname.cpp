// uname: print the kernel's and machine's names.
#include <sys/utsname.h>

#include "core/omnibin.h"

enum : unsigned { OPT_ALL = 1u << 8 };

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
    unsigned opts = opt_parse_long(argv, "snrvmpioa", uname_longopts);
    if (argv[optind]) print_usage_and_exit();
    struct utsname u;
    if (uname(&u) != 0) fail_errno_str("uname");
    bool all = opts & OPT_ALL;
    if (all) opts = 0xff;
    if (!(opts & 0xff)) opts = 1;
    // In option order: s n r v m p i o.
    const char* fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine,
                            all ? "" : "unknown", all ? "" : "unknown", "GNU/Linux"};
    bool first = true;
    for (unsigned i = 0; i < 8; i++) {
        if (!(opts & (1u << i)) || !*fields[i]) continue;
        if (!first) putchar(' ');
        fputs(fields[i], stdout);
        first = false;
    }
    putchar('\n');
    flush_stdout_and_exit(0);
}
