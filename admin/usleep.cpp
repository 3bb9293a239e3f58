// usleep: wait for a number of microseconds.
#include "core/omnibin.h"

int usleep_main(int, char** argv) {
    if (!argv[1]) print_usage_and_exit();
    uint32_t us = parse_dec_sfx(argv[1], nullptr);
    struct timespec left = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    return 0;
}
