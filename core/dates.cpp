// Date texts of touch -d/-t and date: "HH:MM[:SS]", "MM.DD-HH:MM",
// "YYYY.MM.DD-HH:MM", "YYYY-MM-DD [HH[:MM[:SS]]]", "@SECONDS" and the
// digit strings "[[[[CC]YY]MM]DD]HH]MM[.SS" of the classic date command.
#include "core/omnibin.h"

// Turns a date text into the fields of a struct tm. The text's form is chosen by the characters it
// contains: a leading '@', then a ':', then a '-', and otherwise plain digits told apart by
// length. Each form's parser writes its fields and hands back the character left after the last
// number, and parse_date refuses the text unless that is '\0'. The caller must fill the struct
// first, because date fields missing from the text keep their old values and a two-digit year is
// placed relative to the year already there.
[[noreturn]] static void invalid_date(const char* text) { fail_msg("invalid date '%s'", text); }

// Places a two-digit year in the hundred years around the current one.
static int two_digit_year(unsigned yy, int current) {
    // Years count from 1900 here. With current 124 (2024), yy 30 gives 130 (2030), while yy 99
    // gives 199, which is above 174 and drops to 99 (1999).
    if (current <= 49) return static_cast<int>(yy);
    int year = current / 100 * 100 + static_cast<int>(yy);
    if (year < current - 50) year += 100;
    if (year > current + 50) year -= 100;
    return year;
}

// The forms that contain ':'; returns the character after the last number.
static char parse_colon_form(const char* text, struct tm* tm) {
    unsigned v[5];
    char end = '\0';
    // The trailing %c is optional in the count: it stores a character only when something follows
    // the last number, so end stays '\0' for a complete match.
    if (sscanf(text, "%u:%u%c", &v[0], &v[1], &end) >= 2) {
        tm->tm_hour = static_cast<int>(v[0]);
        tm->tm_min = static_cast<int>(v[1]);
    } else if (end = '\0', sscanf(text, "%u.%u-%u:%u%c", &v[0], &v[1], &v[2], &v[3], &end) >= 4) {
        tm->tm_mon = static_cast<int>(v[0]) - 1;
        tm->tm_mday = static_cast<int>(v[1]);
        tm->tm_hour = static_cast<int>(v[2]);
        tm->tm_min = static_cast<int>(v[3]);
    } else if (end = '\0', sscanf(text, "%u.%u.%u-%u:%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &end) >= 5 ||
               (end = '\0', sscanf(text, "%u-%u-%u %u:%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &end) >= 5)) {
        tm->tm_year = static_cast<int>(v[0]) - 1900;
        tm->tm_mon = static_cast<int>(v[1]) - 1;
        tm->tm_mday = static_cast<int>(v[2]);
        tm->tm_hour = static_cast<int>(v[3]);
        tm->tm_min = static_cast<int>(v[4]);
    } else {
        invalid_date(text);
    }
    // A time of day without seconds means the start of that minute, not
    // whatever second the clock was at.
    tm->tm_sec = 0;
    if (end == ':') {
        unsigned sec;
        // A result of 1 means that nothing follows the seconds. For "12:34:56x" the result is 2
        // and end becomes 'x', which parse_date refuses.
        if (sscanf(strrchr(text, ':') + 1, "%u%c", &sec, &end) == 1) {
            tm->tm_sec = static_cast<int>(sec);
            end = '\0';
        }
    }
    return end;
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH".
static char parse_dash_form(const char* text, struct tm* tm) {
    unsigned v[4];
    char end = '\0';
    // A bare date such as "2024-05-06" yields only three numbers here, so it is scanned again
    // without the hour to pick up any character after the day.
    if (sscanf(text, "%u-%u-%u %u%c", &v[0], &v[1], &v[2], &v[3], &end) >= 4) {
        tm->tm_hour = static_cast<int>(v[3]);
    } else if (end = '\0', sscanf(text, "%u-%u-%u%c", &v[0], &v[1], &v[2], &end) < 3) {
        invalid_date(text);
    }
    tm->tm_year = static_cast<int>(v[0]) - 1900;
    tm->tm_mon = static_cast<int>(v[1]) - 1;
    tm->tm_mday = static_cast<int>(v[2]);
    return end;
}

// The digit strings, told apart by their length before the first '.'.
static char parse_digit_form(const char* text, struct tm* tm) {
    unsigned v[5];
    char end = '\0';
    const char* dot = strchr(text, '.');
    // The seconds do not count towards the length: "202405061230.45" has length 12.
    size_t len = dot ? static_cast<size_t>(dot - text) : strlen(text);
    switch (len) {
    case 2:
        if (sscanf(text, "%2u%c", &v[0], &end) < 1) invalid_date(text);
        tm->tm_min = static_cast<int>(v[0]);
        break;
    case 4:
        if (sscanf(text, "%2u%2u%c", &v[0], &v[1], &end) < 2) invalid_date(text);
        tm->tm_hour = static_cast<int>(v[0]);
        tm->tm_min = static_cast<int>(v[1]);
        break;
    case 6:
        if (sscanf(text, "%2u%2u%2u%c", &v[0], &v[1], &v[2], &end) < 3) invalid_date(text);
        tm->tm_mday = static_cast<int>(v[0]);
        tm->tm_hour = static_cast<int>(v[1]);
        tm->tm_min = static_cast<int>(v[2]);
        break;
    case 8:
        if (sscanf(text, "%2u%2u%2u%2u%c", &v[0], &v[1], &v[2], &v[3], &end) < 4) invalid_date(text);
        tm->tm_mon = static_cast<int>(v[0]) - 1;
        tm->tm_mday = static_cast<int>(v[1]);
        tm->tm_hour = static_cast<int>(v[2]);
        tm->tm_min = static_cast<int>(v[3]);
        break;
    case 10:
        if (sscanf(text, "%2u%2u%2u%2u%2u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &end) < 5) invalid_date(text);
        // tm_year still holds the caller's year at this point and serves as the reference for the
        // century.
        tm->tm_year = two_digit_year(v[0], tm->tm_year);
        tm->tm_mon = static_cast<int>(v[1]) - 1;
        tm->tm_mday = static_cast<int>(v[2]);
        tm->tm_hour = static_cast<int>(v[3]);
        tm->tm_min = static_cast<int>(v[4]);
        break;
    case 12:
        if (sscanf(text, "%4u%2u%2u%2u%2u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &end) < 5) invalid_date(text);
        tm->tm_year = static_cast<int>(v[0]) - 1900;
        tm->tm_mon = static_cast<int>(v[1]) - 1;
        tm->tm_mday = static_cast<int>(v[2]);
        tm->tm_hour = static_cast<int>(v[3]);
        tm->tm_min = static_cast<int>(v[4]);
        break;
    default:
        invalid_date(text);
    }
    tm->tm_sec = 0;
    if (end == '.') {
        unsigned sec;
        // 60 is allowed for a leap second. With ".61" end keeps its '.', so parse_date refuses the
        // text.
        if (sscanf(dot + 1, "%u%c", &sec, &end) == 1 && sec <= 60) {
            tm->tm_sec = static_cast<int>(sec);
            end = '\0';
        }
    }
    // tm_mon is already zero-based, so month 13 arrives as 12 and is refused. Fields that came
    // from the caller are tested too.
    if (tm->tm_min >= 60 || tm->tm_hour >= 24 || tm->tm_mday >= 32 || tm->tm_mon >= 12) invalid_date(text);
    return end;
}

int parse_date(const char* text, struct tm* tm) {
    char end;
    // "@" is tried first so that negative second counts reach it.
    if (text[0] == '@') {
        char* stop;
        long long secs = strtoll_errno(text + 1, &stop);
        time_t t = static_cast<time_t>(secs);
        // Converting back shows whether time_t could hold the count; a 32-bit time_t would turn
        // 4294967296 into 0.
        if (errno || static_cast<long long>(t) != secs || !localtime_r(&t, tm)) invalid_date(text);
        return 0;
    }
    if (strchr(text, ':')) {
        end = parse_colon_form(text, tm);
    } else if (strchr(text, '-')) {
        end = parse_dash_form(text, tm);
    } else {
        end = parse_digit_form(text, tm);
    }
    if (end != '\0') invalid_date(text);
    // 1 marks fields taken over as written: tm_wday and tm_yday are not updated, and a day such as
    // 31 April is not normalised. The '@' form returns 0 with a complete local time.
    return 1;
}
