// env: run a command in a changed environment, or print the environment.
#include "core/omnibin.h"

enum : unsigned { OPT_IGNORE = 1, OPT_NUL = 2, OPT_UNSET = 4 };

static const char env_longopts[] =
    "ignore-environment\0\0i"
    "null\0\0" "0"
    "unset\0\1u";

int env_main(int, char** argv) {
    ListNode* unset = nullptr;
    unsigned opts = opt_parse_long(argv, "+i0u:*", env_longopts, &unset);
    argv += optind;
    if (*argv && strcmp(*argv, "-") == 0) {
        opts |= OPT_IGNORE;
        argv++;
    }
    if (opts & OPT_IGNORE) clearenv();
    while (char* name = list_pop(&unset)) unsetenv(name);
    for (; *argv && strchr(*argv, '='); argv++)
        if (putenv(*argv) != 0) fail_errno_str("putenv");
    if (*argv) exec_or_fail(argv);
    for (char** e = environ; e && *e; e++) {
        fputs(*e, stdout);
        putchar((opts & OPT_NUL) ? '\0' : '\n');
    }
    flush_stdout_and_exit(0);
}
