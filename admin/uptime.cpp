// uptime: the time, how long the system has been up, and the load
// averages; -s prints the boot time instead.
#include <sys/sysinfo.h>

#include "core/omnibin.h"

// Takes the uptime and load averages from sysinfo and the clock from time, and prints either the
// boot time, as their difference, or the usual one-line summary.
constexpr char UPTIME_OPTS[] = "s";

int uptime_main(int, char** argv) {
    unsigned opts = opt_parse(argv, UPTIME_OPTS);
    struct sysinfo si;
    sysinfo(&si);
    time_t now = time(nullptr);
    if (opts & opt_bit(UPTIME_OPTS, 's')) {
        time_t boot = now - si.uptime;
        struct tm* b = localtime(&boot);
        printf("%04u-%02u-%02u %02u:%02u:%02u\n", b->tm_year + 1900, b->tm_mon + 1, b->tm_mday, b->tm_hour,
               b->tm_min, b->tm_sec);
        return 0;
    }
    struct tm* t = localtime(&now);
    printf(" %02u:%02u:%02u up ", t->tm_hour, t->tm_min, t->tm_sec);
    unsigned long up = static_cast<unsigned long>(si.uptime);
    unsigned days = static_cast<unsigned>(up / 86400);
    if (days) printf("%u day%s, ", days, days == 1 ? "" : "s");
    // Minutes left after whole days: 90061 seconds is 1 day and 61 minutes, shown as " 1:01".
    unsigned mins = static_cast<unsigned>(up % 86400 / 60);
    if (mins / 60) printf("%2u:%02u", mins / 60, mins % 60);
    else printf("%u min", mins);
    // Loads are fixed-point numbers with SI_LOAD_SHIFT fraction bits. With 16 bits, 98304 is 1.50:
    // the shift gives 1, and the remainder 32768 * 100 >> 16 gives 50. Further digits are cut off,
    // not rounded.
    auto whole = [&](int i) { return static_cast<unsigned>(si.loads[i] >> SI_LOAD_SHIFT); };
    auto hundredths = [&](int i) {
        return static_cast<unsigned>(((si.loads[i] & ((1ul << SI_LOAD_SHIFT) - 1)) * 100) >> SI_LOAD_SHIFT);
    };
    printf(",  load average: %u.%02u, %u.%02u, %u.%02u\n", whole(0), hundredths(0), whole(1), hundredths(1), whole(2),
           hundredths(2));
    return 0;
}
