// date: print the current time, a given time or a file's time in a chosen
// format, or set the system clock.
#include "core/omnibin.h"

namespace {

// Settles on one moment, held both as t and as broken-down tm, and prints it through a single
// strftime format. The moment starts as the current time or a file's modification time; a given
// time text then overwrites parts of it, and may also set the clock. The zone has to be chosen
// before any conversion, so -u is handled first.
constexpr char DATE_OPTS[] = "^Rs:ud:r:I::D:\0d--s:s--d:R--I:I--R";

enum : unsigned {
    OPT_R = opt_bit(DATE_OPTS, 'R'),
    OPT_S = opt_bit(DATE_OPTS, 's'),
    OPT_U = opt_bit(DATE_OPTS, 'u'),
    OPT_D = opt_bit(DATE_OPTS, 'd'),
    OPT_REF = opt_bit(DATE_OPTS, 'r'),
    OPT_I = opt_bit(DATE_OPTS, 'I'),
    OPT_STRP = opt_bit(DATE_OPTS, 'D'),
};

// Same order as the enum below, because iso_precision returns the index as the precision.
constexpr const char* iso_names[] = {"date", "hours", "minutes", "seconds", "ns"};
enum { ISO_DATE, ISO_HOURS, ISO_MINUTES, ISO_SECONDS, ISO_NS, ISO_COUNT };

// Any leading part of a name will do: "h" gives 1 and "min" gives 2. No argument means the date
// alone.
int iso_precision(const char* arg) {
    if (!arg) return ISO_DATE;
    int found = -1;
    size_t n = strlen(arg);
    for (int i = 0; i < ISO_COUNT; i++)
        if (n && strncmp(iso_names[i], arg, n) == 0) {
            if (found >= 0) print_usage_and_exit();  // ambiguous
            found = i;
        }
    if (found < 0) print_usage_and_exit();
    return found;
}

// The output format for -I at the given precision; the zone is added later.
std::string iso_format(int prec) {
    std::string f = "%Y-%m-%d";
    if (prec >= ISO_HOURS) f += "T%H";
    if (prec >= ISO_MINUTES) f += ":%M";
    if (prec >= ISO_SECONDS) f += ":%S";
    // Literal zeros, since the time is held in whole seconds.
    if (prec == ISO_NS) f += ",000000000";
    return f;
}

}  // namespace

int date_main(int, char** argv) {
    static const char longopts[] =
        "rfc-822\0\0R"
        "rfc-2822\0\0R"
        "set\0\1s"
        "utc\0\0u"
        "date\0\1d"
        "reference\0\1r";
    const char *set_arg = nullptr, *date_arg = nullptr, *ref_arg = nullptr, *iso_arg = nullptr, *strp_arg = nullptr;
    unsigned opts = opt_parse_long(argv, DATE_OPTS, longopts, &set_arg, &date_arg,
                                   &ref_arg, &iso_arg, &strp_arg);
    argv += optind;
    if (opts & OPT_U) {
        setenv_or_fail("TZ", "UTC0");
        tzset();
    }
    int iso = (opts & OPT_I) ? iso_precision(iso_arg) : -1;

    const char* fmt = nullptr;
    const char* time_text = (opts & OPT_S) ? set_arg : date_arg;
    bool setting = opts & OPT_S;
    // A bare operand sets the clock just as -s does, and is accepted once and only without -s or
    // -d.
    for (; *argv; argv++) {
        if (**argv == '+' && !fmt) {
            fmt = *argv + 1;
        } else if (!(opts & (OPT_S | OPT_D)) && !time_text) {
            time_text = *argv;
            setting = true;
        } else {
            print_usage_and_exit();
        }
    }

    time_t t;
    if (opts & OPT_REF) {
        struct stat sb;
        stat_or_fail(ref_arg, &sb);
        t = sb.st_mtime;
    } else {
        t = time(nullptr);
    }
    struct tm tm;
    localtime_r(&t, &tm);
    if (time_text) {
        // A text that names just a day means midnight; date fields it leaves out keep the values
        // of the starting time.
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        if (opts & OPT_STRP) {
            // strptime must match and use up the whole text, so trailing characters are an error.
            const char* end = strptime(time_text, strp_arg, &tm);
            if (!end || *end) fail_msg("invalid date '%s'", time_text);
            // Makes mktime work out daylight saving for the new date instead of keeping the flag
            // of the starting time.
            tm.tm_isdst = -1;
        } else if (parse_date(time_text, &tm)) {
            tm.tm_isdst = -1;
        }
        t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) fail_msg("invalid date '%s'", time_text);
        // Refills weekday, zone and daylight saving from the final moment.
        localtime_r(&t, &tm);
        if (setting) {
            struct timespec ts = {t, 0};
            if (clock_settime(CLOCK_REALTIME, &ts) != 0) warn_errno_str("can't set date");
        }
    }

    std::string format;
    if (fmt) {
        format = fmt;
    } else if (iso >= 0) {
        format = iso_format(iso);
        if (iso != ISO_DATE) {
            // +0200 becomes +02:00.
            char zone[16];
            if (strftime(zone, sizeof zone, "%z", &tm) == 5) {
                std::string z(zone);
                z.insert(3, ":");
                format += z;
            }
        }
    } else if (opts & OPT_R) {
        format = "%a, %d %b %Y %H:%M:%S %z";
    } else {
        format = "%a %b %e %H:%M:%S %Z %Y";
    }
    char out[1024];
    // strftime returns 0 when the result does not fit and leaves the buffer undefined; ending the
    // string at n then prints an empty line.
    size_t n = format.empty() ? 0 : strftime(out, sizeof out, format.c_str(), &tm);
    out[n] = '\0';
    printf("%s\n", out);
    return 0;
}
