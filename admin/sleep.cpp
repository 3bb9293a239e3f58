// sleep: wait for the sum of the given times ("1m 30", "inf").
#include "core/omnibin.h"

int sleep_main(int, char** argv) {
    if (!argv[1]) print_usage_and_exit();
    if (strncasecmp(argv[1], "inf", 3) == 0)
        for (;;) pause();
    uint32_t total = 0;
    for (char** a = argv + 1; *a; a++) total += parse_u32(*a, 10, 0, UINT32_MAX, time_suffixes);
    struct timespec left = {static_cast<time_t>(total), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    return 0;
}
