// touch: set the access and modification times of files, creating them.
#include "core/omnibin.h"

// Builds one pair of timestamps from the options and applies it to each operand in turn. The pair
// starts as the current time, may be replaced by a reference file's times or a given date, and is
// then narrowed to one of the two if asked. A failing file is warned about and the rest are still
// handled.
constexpr char TOUCH_OPTS[] = "^chr:d:t:amf\0-1:r--t:t--r";

enum : unsigned {
    OPT_NO_CREATE = opt_bit(TOUCH_OPTS, 'c'),
    OPT_NO_DEREF = opt_bit(TOUCH_OPTS, 'h'),
    OPT_REF = opt_bit(TOUCH_OPTS, 'r'),
    OPT_DATE = opt_bit(TOUCH_OPTS, 'd'),
    OPT_TIME = opt_bit(TOUCH_OPTS, 't'),
    OPT_ATIME = opt_bit(TOUCH_OPTS, 'a'),
    OPT_MTIME = opt_bit(TOUCH_OPTS, 'm'),
};

static const char touch_longopts[] =
    "no-create\0\0c"
    "no-dereference\0\0h"
    "reference\0\1r"
    "date\0\1d";

static struct timespec time_of_date(const char* text) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // With -1 mktime works out daylight saving for the date itself; today's flag could move a
    // winter date given in summer by an hour.
    if (parse_date(text, &tm)) tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) fail_msg("invalid date '%s'", text);
    return {t, 0};
}

int touch_main(int, char** argv) {
    const char* ref = nullptr;
    const char* date = nullptr;
    const char* date_t = nullptr;
    unsigned opts = opt_parse_long(argv, TOUCH_OPTS, touch_longopts, &ref, &date, &date_t);
    argv += optind;

    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (opts & OPT_REF) {
        struct stat st;
        stat_or_fail(ref, &st);
        times[0] = st.st_atim;
        times[1] = st.st_mtim;
    }
    if (opts & (OPT_DATE | OPT_TIME)) times[0] = times[1] = time_of_date(date ? date : date_t);
    unsigned which = opts & (OPT_ATIME | OPT_MTIME);
    // With both or neither of -a and -m, which matches neither test and both times are set.
    if (which == OPT_ATIME) times[1].tv_nsec = UTIME_OMIT;
    if (which == OPT_MTIME) times[0].tv_nsec = UTIME_OMIT;
    bool explicit_time = opts & (OPT_REF | OPT_DATE | OPT_TIME);
    int at_flags = (opts & OPT_NO_DEREF) ? AT_SYMLINK_NOFOLLOW : 0;

    int status = 0;
    for (; *argv; argv++) {
        const char* file = *argv;
        if (utimensat(AT_FDCWD, file, times, at_flags) == 0) continue;
        if (errno == ENOENT) {
            if (opts & OPT_NO_CREATE) continue;
            // There is no O_TRUNC, so a file that another process creates after the failed call
            // above keeps its contents.
            UniqueFd fd(open(file, O_WRONLY | O_CREAT, 0666));
            if (fd && (!explicit_time || futimens(fd.get(), times) == 0)) continue;
        }
        warn_errno_str(file);
        status = 1;
    }
    return status;
}
