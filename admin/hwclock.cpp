// hwclock: show the real-time clock, or copy it to or from the system
// time (-s, -w), or only set the kernel's time zone (-t).
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include "core/omnibin.h"

constexpr char HWCLOCK_OPTS[] = "^lurswtf:v\0r--wst:w--rst:s--wrt:t--rsw:l--u:u--l";

enum : unsigned {
    OPT_LOCAL = opt_bit(HWCLOCK_OPTS, 'l'),
    OPT_UTC = opt_bit(HWCLOCK_OPTS, 'u'),
    OPT_SHOW = opt_bit(HWCLOCK_OPTS, 'r'),
    OPT_HCTOSYS = opt_bit(HWCLOCK_OPTS, 's'),
    OPT_SYSTOHC = opt_bit(HWCLOCK_OPTS, 'w'),
    OPT_SYSTZ = opt_bit(HWCLOCK_OPTS, 't'),
    OPT_DEVICE = opt_bit(HWCLOCK_OPTS, 'f'),
};

static const char hwclock_longopts[] =
    "localtime\0" "\0" "l"
    "utc\0" "\0" "u"
    "show\0" "\0" "r"
    "hctosys\0" "\0" "s"
    "systohc\0" "\0" "w"
    "systz\0" "\0" "t"
    "rtc\0" "\1" "f";

// Without -u or -l, /etc/adjtime says whether the clock keeps UTC.
static bool rtc_is_utc(unsigned opts) {
    if (opts & OPT_UTC) return true;
    if (opts & OPT_LOCAL) return false;
    FILE* f = fopen("/etc/adjtime", "r");
    if (!f) return false;
    bool utc = false;
    char line[128];
    while (!utc && fgets(line, sizeof line, f)) utc = strncmp(line, "UTC", 3) == 0;
    fclose(f);
    return utc;
}

// Opens one device, retrying while another user holds it (the last of
// those tries is fatal); another failure moves on unless path is the last.
static int open_rtc(const char* path, bool last) {
    for (int tries = 1;; tries++) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EBUSY) break;
        if (tries >= 50) fail_errno("can't open '%s'", path);
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (last) fail_errno("can't open '%s'", path);
    return -1;
}

static int open_rtc_device(const char* device) {
    if (device) return open_rtc(device, true);
    static const char* const candidates[] = {"/dev/rtc", "/dev/rtc0", "/dev/misc/rtc"};
    for (int i = 0;; i++) {
        int fd = open_rtc(candidates[i], i == 2);
        if (fd >= 0) return fd;
    }
}

// mktime of tm in UTC or local time; TZ is put back afterwards.
static time_t make_time(struct tm* tm, bool utc) {
    if (!utc) return mktime(tm);
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    time_t t = mktime(tm);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    return t;
}

static time_t read_rtc(const char* device, bool utc) {
    UniqueFd fd(open_rtc_device(device));
    struct rtc_time rt = {};
    ioctl_named_or_fail(fd.get(), RTC_RD_TIME, &rt, "RTC_RD_TIME");
    struct tm tm = {};
    tm.tm_sec = rt.tm_sec;
    tm.tm_min = rt.tm_min;
    tm.tm_hour = rt.tm_hour;
    tm.tm_mday = rt.tm_mday;
    tm.tm_mon = rt.tm_mon;
    tm.tm_year = rt.tm_year;
    tm.tm_isdst = -1;
    return make_time(&tm, utc);
}

// The kernel's time zone: minutes west of UTC, no daylight saving.
static void set_kernel_zone(bool utc) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    struct timezone tz = {static_cast<int>(-local.tm_gmtoff / 60), 0};
    if (utc) {
        // A first call with zone 0 keeps the kernel from shifting the clock.
        struct timezone zero = {0, 0};
        if (settimeofday(nullptr, &zero) != 0) fail_errno_str("settimeofday");
    }
    if (settimeofday(nullptr, &tz) != 0) fail_errno_str("settimeofday");
}

static void write_rtc(const char* device, bool utc) {
    UniqueFd fd(open_rtc_device(device));
    time_t now = time(nullptr);
    struct tm tm;
    if (utc) gmtime_r(&now, &tm);
    else localtime_r(&now, &tm);
    struct rtc_time rt = {};
    rt.tm_sec = tm.tm_sec;
    rt.tm_min = tm.tm_min;
    rt.tm_hour = tm.tm_hour;
    rt.tm_mday = tm.tm_mday;
    rt.tm_mon = tm.tm_mon;
    rt.tm_year = tm.tm_year;
    rt.tm_wday = tm.tm_wday;
    rt.tm_yday = tm.tm_yday;
    rt.tm_isdst = 0;
    ioctl_named_or_fail(fd.get(), RTC_SET_TIME, &rt, "RTC_SET_TIME");
}

int hwclock_main(int, char** argv) {
    const char* device = nullptr;
    unsigned opts = opt_parse_long(argv, HWCLOCK_OPTS, hwclock_longopts,
                                   &device);
    bool utc = rtc_is_utc(opts);
    if (opts & OPT_HCTOSYS) {
        time_t t = read_rtc(device, utc);
        set_kernel_zone(utc);
        struct timeval tv = {t, 0};
        if (settimeofday(&tv, nullptr) != 0) fail_errno_str("settimeofday");
    } else if (opts & OPT_SYSTZ) {
        set_kernel_zone(utc);
    } else if (opts & OPT_SYSTOHC) {
        write_rtc(device, utc);
    } else {
        time_t t = read_rtc(device, utc);
        char* text = ctime(&t);
        text[strcspn(text, "\n")] = '\0';
        printf("%s  0.000000 seconds\n", text);
    }
    return 0;
}
