// Processes by name or pattern: killall signals them, pidof lists them by
// name, pgrep selects them by a regular expression, parent or session.
#include <csignal>

#include "core/omnibin.h"
#include "admin/procs.h"

// Finds processes by name or by regular expression and signals or prints them. killall_main and
// pidof_main take a zero-terminated pid array per name from find_pids_by_name and free it after
// use. pgrep_main instead walks the process list through scan_procs, handing each entry back to
// get the next, and tests filters and pattern on every one. killall returns its number of
// failures, while the other two return 0 when something was found and 1 when not.
int killall_main(int, char** argv) {
    KillArgs args;
    int r = kill_parse_args(argv, true, &args);
    if (r >= 0) return r;
    pid_t self = getpid();
    int failures = 0;
    for (char** name = args.targets; *name; name++) {
        pid_t* pids = find_pids_by_name(*name);
        bool any = false;
        for (pid_t* p = pids; *p; p++) {
            if (*p == self) continue;
            // Set before the signal is sent, so a process that has just ended still counts as
            // found.
            any = true;
            // A process that ended between the scan and the signal is no
            // failure: it is gone, as asked.
            if (kill(*p, args.signo) != 0 && errno != ESRCH) {
                if (!args.quiet) warn_errno("can't kill pid %d", static_cast<int>(*p));
                failures++;
            }
        }
        free(pids);
        if (!any) {
            if (!args.quiet) warn_msg("%s: no process killed", *name);
            failures++;
        }
    }
    // An exit status keeps only eight bits, so 256 failures would otherwise read as 0, a success.
    return failures > 255 ? 255 : failures;
}

int pidof_main(int, char** argv) {
    opt_parse(argv, "");
    bool found = false;
    for (char** name = argv + optind; *name; name++) {
        pid_t* pids = find_pids_by_name(*name);
        size_t n = 0;
        while (pids[n]) n++;
        // Newest first: /proc lists the oldest first.
        while (n-- > 0) {
            // found carries over from one name to the next, so the pids of all names form one line
            // with single blanks between them.
            printf(found ? " %u" : "%u", static_cast<unsigned>(pids[n]));
            found = true;
        }
        free(pids);
    }
    if (found) putchar_unlocked('\n');
    return found ? 0 : 1;
}

constexpr char PGREP_OPTS[] = "vlafxones:+P:+";

enum : unsigned {
    PGREP_NEGATE = opt_bit(PGREP_OPTS, 'v'),
    PGREP_LIST_NAME = opt_bit(PGREP_OPTS, 'l'),
    PGREP_LIST_FULL = opt_bit(PGREP_OPTS, 'a'),
    PGREP_FULL = opt_bit(PGREP_OPTS, 'f'),
    PGREP_EXACT = opt_bit(PGREP_OPTS, 'x'),
    PGREP_OLDEST = opt_bit(PGREP_OPTS, 'o'),
    PGREP_NEWEST = opt_bit(PGREP_OPTS, 'n'),
    PGREP_SESSION = opt_bit(PGREP_OPTS, 's'),
    PGREP_PARENT = opt_bit(PGREP_OPTS, 'P'),
};

// For an exact match the matched range must cover the whole text: "sh" matches "bash" at 2 to 4,
// so it is refused because the start is not 0.
static bool pattern_matches(const regex_t* re, const char* text, bool exact) {
    regmatch_t m[1];
    if (regexec(re, text, exact ? 1 : 0, exact ? m : nullptr, 0) != 0) return false;
    return !exact || (m[0].rm_so == 0 && static_cast<size_t>(m[0].rm_eo) == strlen(text));
}

int pgrep_main(int, char** argv) {
    int sid = 0, ppid = 0;
    unsigned opts = opt_parse(argv, PGREP_OPTS, &sid, &ppid);
    argv += optind;
    // A session of 0 stands for the caller's own session.
    if (opts & PGREP_SESSION && sid == 0) sid = static_cast<int>(getsid(0));
    bool have_filter = opts & (PGREP_SESSION | PGREP_PARENT);
    // With -s or -P the pattern is optional, but at most one is taken; without them exactly one is
    // required.
    if (have_filter ? argv[0] && argv[1] : !argv[0] || argv[1]) print_usage_and_exit();
    bool exact = opts & PGREP_EXACT;
    regex_t re;
    // REG_NOSUB would leave the match offsets unset, and pattern_matches needs them for -x. re is
    // compiled only when there is a pattern, so its later use and regfree depend on argv[0] too.
    if (argv[0]) regcomp_or_fail(&re, argv[0], REG_EXTENDED | (exact ? 0 : REG_NOSUB));

    bool whole = opts & (PGREP_FULL | PGREP_LIST_FULL);
    unsigned request = SCAN_PID | SCAN_COMM | SCAN_PPID | SCAN_SID | (whole ? SCAN_CMDLINE : SCAN_ARGV0);
    unsigned self = static_cast<unsigned>(getpid());
    unsigned last = 0;
    std::string last_text;
    bool selected_any = false;
    ProcInfo* p = nullptr;
    while ((p = scan_procs(p, request))) {
        if (p->pid == self) continue;
        bool filters = (!(opts & PGREP_PARENT) || p->ppid == static_cast<unsigned>(ppid)) &&
                       (!(opts & PGREP_SESSION) || p->sid == static_cast<unsigned>(sid));
        // A process that fails the filters can be dropped early only without -v, since -v selects
        // exactly such processes.
        if (!(opts & PGREP_NEGATE) && !filters) continue;
        // The command line with blanks between its elements (all of it
        // with -f or -a, else argv[0]); comm for kernel threads.
        size_t first_len = strlen(p->cmdline);
        // The length of argv[0] was taken above, while its terminating NUL was still there.
        // "sleep", NUL, "100" gives first "sleep" and line "sleep 100".
        for (size_t i = 0; i < p->cmdline_len; i++)
            if (static_cast<unsigned char>(p->cmdline[i]) < 32) p->cmdline[i] = ' ';
        bool from_cmdline = p->cmdline_len > 0;
        std::string first = from_cmdline ? std::string(p->cmdline, first_len) : std::string(p->comm);
        std::string line = from_cmdline ? std::string(p->cmdline, p->cmdline_len) : first;
        const std::string& match_text = (opts & PGREP_FULL) ? line : first;
        bool match = true;
        if (argv[0]) {
            match = pattern_matches(&re, match_text.c_str(), exact);
            if (!match && from_cmdline) match = pattern_matches(&re, p->comm, exact);
        }
        bool selected = filters && match;
        // -v inverts filters and pattern together, so "-v -P 1 sh" selects every process that is
        // not both a child of 1 and a match.
        if (opts & PGREP_NEGATE) selected = !selected;
        if (!selected) continue;
        selected_any = true;
        const std::string& shown = (opts & PGREP_LIST_FULL) ? line : first;
        // Each selected process overwrites the one before, and the last in scan order is printed
        // after the loop.
        if (opts & PGREP_NEWEST) {
            last = p->pid;
            last_text = shown;
            continue;
        }
        if (opts & (PGREP_LIST_NAME | PGREP_LIST_FULL)) printf("%u %s\n", p->pid, shown.c_str());
        else printf("%u\n", p->pid);
        if (opts & PGREP_OLDEST) {
            // Leaving before scan_procs has returned null means the scan must be ended by hand.
            scan_procs_end(p);
            break;
        }
    }
    if ((opts & PGREP_NEWEST) && selected_any) {
        if (opts & (PGREP_LIST_NAME | PGREP_LIST_FULL)) printf("%u %s\n", last, last_text.c_str());
        else printf("%u\n", last);
    }
    if (argv[0]) regfree(&re);
    return selected_any ? 0 : 1;
}
