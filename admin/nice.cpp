// nice: print the scheduling priority, or run a program with it changed.
#include <climits>
#include <sys/resource.h>

#include "core/omnibin.h"

// An adjustment: optional sign, decimal digits.
static int parse_adjustment(const char* text) {
    bool negative = *text == '-';
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    // The magnitude is parsed without its sign, and a negative number may be one larger, as in a
    // 32-bit int.
    long long v = parse_u32(digits, 10, 0, negative ? 2147483648u : 2147483647u, nullptr);
    if (negative) v = -v;
    // Limits of about 2^30 leave room for adding the current priority, at most 19, without
    // overflowing an int.
    if (v < -1073741824LL || v > 1073741823LL)
        fail_msg("number %s is not in %lld..%lld range", text, -1073741824LL, 1073741823LL);
    return static_cast<int>(v);
}

int nice_main(int, char** argv) {
    errno = 0;
    int current = getpriority(PRIO_PROCESS, 0);
    if (!argv[1]) {
        printf("%d\n", current);
        return 0;
    }
    char** prog = argv + 1;
    int adjust = 10;
    if (argv[1][0] == '-') {
        const char* text;
        if (strcmp(argv[1], "-n") == 0) {
            if (!argv[2]) print_usage_and_exit();
            text = argv[2];
            prog = argv + 3;
        } else {
            // "-n5" and "-5" both give 5, and "--5" gives -5.
            text = argv[1] + ((argv[1][1] == 'n') ? 2 : 1);
            prog = argv + 2;
        }
        if (!*prog) print_usage_and_exit();
        adjust = parse_adjustment(text);
    }
    int value = current + adjust;
    // Linux itself clamps values beyond -20..19, so a large adjustment is not an error.
    if (setpriority(PRIO_PROCESS, 0, value) != 0) fail_errno("setpriority(%d)", value);
    // Does not come back: either the program replaces this one or the failure ends it.
    exec_or_fail(prog);
}
