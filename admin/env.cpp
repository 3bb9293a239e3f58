// env: run a command in a changed environment, or print the environment.
#include "core/omnibin.h"

// Changes the environment in a fixed order, first clearing, then unsetting, then assigning, and
// runs the remaining words as a command or prints the result if none remain.
constexpr char ENV_OPTS[] = "+i0u:*";

enum : unsigned {
    OPT_IGNORE = opt_bit(ENV_OPTS, 'i'),
    OPT_NUL = opt_bit(ENV_OPTS, '0'),
    OPT_UNSET = opt_bit(ENV_OPTS, 'u'),
};

static const char env_longopts[] =
    "ignore-environment\0\0i"
    "null\0\0" "0"
    "unset\0\1u";

int env_main(int, char** argv) {
    ListNode* unset = nullptr;
    unsigned opts = opt_parse_long(argv, ENV_OPTS, env_longopts, &unset);
    argv += optind;
    // A lone "-" as the first operand acts like -i.
    if (*argv && strcmp(*argv, "-") == 0) {
        opts |= OPT_IGNORE;
        argv++;
    }
    if (opts & OPT_IGNORE) clearenv();
    while (char* name = list_pop(&unset)) unsetenv(name);
    // The first word without '=' ends the assignments: "A=1 ls B=2" runs ls with B=2 as its
    // argument. putenv keeps the pointer, which is fine for argv strings.
    for (; *argv && strchr(*argv, '='); argv++)
        if (putenv(*argv) != 0) fail_errno_str("putenv");
    if (*argv) exec_or_fail(argv);
    // environ can be null after clearenv.
    for (char** e = environ; e && *e; e++) {
        fputs(*e, stdout);
        putchar((opts & OPT_NUL) ? '\0' : '\n');
    }
    flush_stdout_and_exit(0);
}
