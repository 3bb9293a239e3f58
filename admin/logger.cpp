// logger: send the operands (or every line of standard input) to syslog
// with a tag and a FACILITY.LEVEL priority.
#include <strings.h>
#include <syslog.h>

#include "core/omnibin.h"

// Builds a priority from -p, opens syslog with a tag and sends either the operands as one message
// or standard input line by line. parse_priority splits the text at its first dot and has
// syslog_value look up each half in its own table. A bad name ends the program there, before the
// log is opened.
constexpr char LOGGER_OPTS[] = "p:st:";

enum : unsigned {
    OPT_PRIO = opt_bit(LOGGER_OPTS, 'p'),
    OPT_STDERR = opt_bit(LOGGER_OPTS, 's'),
    OPT_TAG = opt_bit(LOGGER_OPTS, 't'),
};

struct SyslogName {
    const char* name;
    int value;
};

static const SyslogName facility_names[] = {
    {"auth", LOG_AUTH},     {"authpriv", LOG_AUTHPRIV}, {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
    {"ftp", LOG_FTP},       {"kern", LOG_KERN},         {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
    {"mark", 24 << 3},      {"news", LOG_NEWS},         {"security", LOG_AUTH}, {"syslog", LOG_SYSLOG},
    {"user", LOG_USER},     {"uucp", LOG_UUCP},         {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
    {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},     {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},
    {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},     {nullptr, 0},
};

static const SyslogName level_names[] = {
    {"alert", LOG_ALERT},     {"crit", LOG_CRIT},  {"debug", LOG_DEBUG}, {"emerg", LOG_EMERG},
    {"err", LOG_ERR},         {"error", LOG_ERR},  {"info", LOG_INFO},   {"none", 16},
    {"notice", LOG_NOTICE},   {"panic", LOG_EMERG}, {"warn", LOG_WARNING}, {"warning", LOG_WARNING},
    {nullptr, 0},
};

// A number, or a name of the table; the whole -p text names the failure.
static int syslog_value(std::string_view text, const SyslogName* table, const char* what, const char* whole) {
    // atoi needs a terminated string, which a view into the -p text is not, hence the copy. The
    // number is used as it stands, so a facility is given already shifted: 24 for daemon, not 3.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return atoi(std::string(text).c_str());
    // The lengths must agree first, else "e" would match "emerg". An empty half, as in ".err",
    // matches nothing and fails.
    for (const SyslogName* e = table; e->name; e++)
        if (strlen(e->name) == text.size() && strncasecmp(e->name, text.data(), text.size()) == 0) return e->value;
    fail_msg("unknown %s name: %s", what, whole);
}

static int parse_priority(const char* text) {
    std::string_view t(text);
    int facility = LOG_USER;
    size_t dot = t.find('.');
    if (dot != std::string_view::npos) {
        facility = syslog_value(t.substr(0, dot), facility_names, "facility", text);
        t.remove_prefix(dot + 1);
    }
    int level = syslog_value(t, level_names, "priority", text);
    // The two fields occupy separate bits: "daemon.err" gives 24 | 3 = 27.
    return (level & LOG_PRIMASK) | (facility & LOG_FACMASK);
}

int logger_main(int, char** argv) {
    const char* prio_text = nullptr;
    const char* tag = nullptr;
    unsigned opts = opt_parse(argv, LOGGER_OPTS, &prio_text, &tag);
    argv += optind;
    char* user = nullptr;
    // Only this name is owned here and freed at the end; a tag from -t leaves user null.
    if (!(opts & OPT_TAG)) tag = user = user_name_or_id(geteuid());
    int priority = LOG_USER | LOG_NOTICE;
    if (opts & OPT_PRIO) priority = parse_priority(prio_text);
    openlog(tag, (opts & OPT_STDERR) ? LOG_PERROR : 0, 0);
    if (*argv) {
        std::string message = *argv;
        for (char** a = argv + 1; *a; a++) {
            message += ' ';
            message += *a;
        }
        syslog(priority, "%s", message.c_str());
    } else {
        // A line longer than 1023 bytes goes out as several messages. If exactly 1023 bytes
        // precede the newline, the leftover "\n" is skipped like a blank line.
        char piece[1024];
        while (fgets(piece, sizeof piece, stdin))
            if (piece[0] && strcmp(piece, "\n") != 0) syslog(priority, "%s", piece);
    }
    // openlog may keep the tag pointer instead of a copy, so the name is freed only after the log
    // is closed.
    closelog();
    free(user);
    return 0;
}
