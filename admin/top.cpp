// top: a screenful of processes sorted by the CPU time they used since the
// previous sample, under memory, CPU and load summaries; redrawn every
// delay. On a terminal q quits and any other key redraws at once; -b
// prints plain text without screen control.
#include <algorithm>
#include <csignal>
#include <termios.h>

#include "core/omnibin.h"
#include "admin/procs.h"

// Samples process and CPU counters under /proc and redraws a table ranked by recent CPU use until
// a count, a key or a signal ends it. A pass collects processes, reads the CPU line, computes
// differences, displays them and swaps the list into prev, and the steps depend on that order. The
// first pass samples twice so that there is something to subtract. The file-level terminal state
// is shared by key mode, the signal handler and the wait, which falls back to plain sleeping when
// that mode is off.
constexpr char TOP_OPTS[] = "d:n:bHm";

enum : unsigned {
    OPT_DELAY = opt_bit(TOP_OPTS, 'd'),
    OPT_COUNT = opt_bit(TOP_OPTS, 'n'),
    OPT_BATCH = opt_bit(TOP_OPTS, 'b'),
};
enum : unsigned { TOP_MAX_COLS = 446, TOP_HEADER_LINES = 4, CPU_FIELDS = 8 };

struct TopProc {
    unsigned pid, ppid;
    uid_t uid;
    unsigned long vsz;
    unsigned long long ticks;  // utime + stime
    unsigned long long delta;  // ticks since the previous sample
    char state[4];
    char comm[PROC_COMM_MAX + 1];
};

// procs is the sample being built and prev the one before it; the lists trade places after a
// redraw. The cpu arrays hold running counters, so only their differences describe the interval.
struct TopState {
    std::vector<TopProc> procs, prev;
    unsigned long long cpu[CPU_FIELDS], prev_cpu[CPU_FIELDS];
    unsigned long long cpu_total;  // all CPU ticks since the previous sample
    bool batch;
};

// Holds usable settings only while tty_changed is true.
static struct termios saved_tty;
static bool tty_changed;

// Clearing the flag makes a second call harmless, since the signal handler, the exit hook and a
// failed key read can all lead here.
static void restore_terminal() {
    if (tty_changed) tcsetattr(0, TCSANOW, &saved_tty);
    tty_changed = false;
}

static void quit_on_signal(int sig) {
    restore_terminal();
    (void)!write(1, "\n", 1);
    // _exit skips stdio flushing, which must not run inside a signal handler, and the exit hook's
    // work is already done above. SIGINT, for example, gives status 130.
    _exit(128 + sig);
}

// Keys are read one at a time without echo; signals still work.
static void enter_key_mode() {
    // When stdin is no terminal, tty_changed stays false and wait_delay sleeps instead of polling
    // for keys.
    if (!isatty(0) || tcgetattr(0, &saved_tty) != 0) return;
    struct termios t = saved_tty;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) != 0) return;
    tty_changed = true;
    exit_hook = restore_terminal;
    signal(SIGINT, quit_on_signal);
    signal(SIGTERM, quit_on_signal);
    signal(SIGHUP, quit_on_signal);
}

static void collect(TopState* s) {
    s->procs.clear();
    ProcInfo* p = nullptr;
    while ((p = scan_procs(p, SCAN_PID | SCAN_PPID | SCAN_UIDGID | SCAN_VSZ | SCAN_UTIME | SCAN_STIME | SCAN_STATE |
                                  SCAN_COMM))) {
        TopProc t{};
        t.pid = p->pid;
        t.ppid = p->ppid;
        t.uid = p->uid;
        t.vsz = p->vsz;
        t.ticks = p->utime + p->stime;
        memcpy(t.state, p->state, sizeof t.state);
        memcpy(t.comm, p->comm, sizeof t.comm);
        s->procs.push_back(t);
    }
    // Stopping here also guarantees that a list swapped into prev is never empty, which top_main
    // uses to recognise its first pass.
    if (s->procs.empty()) {
        warn_msg("no process info in /proc");
        flush_stdout_and_exit(0);
    }
}

static void read_cpu_line(TopState* s) {
    memcpy(s->prev_cpu, s->cpu, sizeof s->cpu);
    char text[512];
    unsigned long long* c = s->cpu;
    memset(c, 0, sizeof s->cpu);
    // Four counters are required; later ones that the line lacks keep the zero from memset. The
    // relative path depends on the chdir to /proc in top_main.
    if (read_small_file("stat", text, sizeof text - 1) <= 0 ||
        sscanf(text, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6],
               &c[7]) < 4)
        fail_msg("can't read '%s'", "/proc/stat");
    s->cpu_total = 0;
    for (unsigned i = 0; i < CPU_FIELDS; i++) s->cpu_total += c[i] - s->prev_cpu[i];
}

// Ticks each process used since the previous sample (matched by pid; both
// lists are in /proc order, which is rising pids).
static void compute_deltas(TopState* s) {
    std::vector<TopProc>& prev = s->prev;
    // display sorted this list by CPU use before it became prev, so pid order must be restored for
    // the binary search below.
    std::sort(prev.begin(), prev.end(), [](const TopProc& a, const TopProc& b) { return a.pid < b.pid; });
    for (TopProc& t : s->procs) {
        auto it = std::lower_bound(prev.begin(), prev.end(), t.pid,
                                   [](const TopProc& a, unsigned pid) { return a.pid < pid; });
        // A process that went from 500 to 540 ticks gets 40. One missing from prev gets 0 until
        // the next sample, as does one whose ticks went down, which means the pid now belongs to
        // another process.
        t.delta = (it != prev.end() && it->pid == t.pid && t.ticks >= it->ticks) ? t.ticks - it->ticks : 0;
    }
}

// Rounds to the nearest whole percent by computing in half percents: 2 of 3 gives 400 / 3 = 133,
// then 134 / 2 = 67. A zero whole gives 0 instead of a division by zero.
static unsigned long long percent(unsigned long long part, unsigned long long whole) {
    if (!whole) return 0;
    return (part * 200 / whole + 1) / 2;
}

struct MemInfo {
    unsigned long long total, free, shared, buffers, cached;
};

static MemInfo read_meminfo() {
    MemInfo m{};
    FILE* f = fopen("meminfo", "r");
    // With all fields zero the summary still prints, and percent turns the zero total into 0 %VSZ.
    if (!f) return m;
    char line[128];
    unsigned long long shmem = 0;
    while (fgets(line, sizeof line, f)) {
        // The order must match dest below, as the two are paired by index. Keys are compared from
        // the start of the line, so "SwapCached:" is not taken for "Cached:".
        static const struct {
            const char* key;
            size_t len;
        } keys[] = {{"MemTotal:", 9}, {"MemFree:", 8}, {"MemShared:", 10}, {"Shmem:", 6}, {"Buffers:", 8}, {"Cached:", 7}};
        for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
            if (strncmp(line, keys[i].key, keys[i].len) != 0) continue;
            unsigned long long v = strtoull(line + keys[i].len, nullptr, 10);
            unsigned long long* dest[] = {&m.total, &m.free, &m.shared, &shmem, &m.buffers, &m.cached};
            *dest[i] = v;
        }
    }
    fclose(f);
    m.shared += shmem;
    return m;
}

// Expects compute_deltas to have run, and reorders procs in place. On a terminal, top_main
// guarantees at least 5 lines; cols never exceeds TOP_MAX_COLS, which keeps buf[cols] in bounds.
static void display(TopState* s, unsigned lines, unsigned cols) {
    MemInfo m = read_meminfo();
    char buf[TOP_MAX_COLS + 64];
    if (!s->batch) print_str("\033[H\033[J");
    snprintf(buf, sizeof buf, "Mem: %lluK used, %lluK free, %lluK shrd, %lluK buff, %lluK cached", m.total - m.free,
             m.free, m.shared, m.buffers, m.cached);
    printf("%.*s\n", static_cast<int>(std::min(cols, 100u)), buf);

    unsigned long long d[CPU_FIELDS];
    for (unsigned i = 0; i < CPU_FIELDS; i++) d[i] = s->cpu[i] - s->prev_cpu[i];
    unsigned long long t = s->cpu_total;
    // Counters: user nice system idle iowait irq softirq steal.
    snprintf(buf, sizeof buf, "CPU:%4llu%% usr%4llu%% sys%4llu%% nic%4llu%% idle%4llu%% io%4llu%% irq%4llu%% sirq",
             percent(d[0], t), percent(d[2], t), percent(d[1], t), percent(d[3], t), percent(d[4], t),
             percent(d[5], t), percent(d[6], t));
    printf("%.*s\n", static_cast<int>(cols), buf);

    char load[128] = "";
    if (read_small_file("loadavg", load, sizeof load - 1) > 0) load[strcspn(load, "\n")] = '\0';
    snprintf(buf, sizeof buf, "Load average: %s", load);
    printf("%.*s\n", static_cast<int>(cols), buf);

    static const char header[] = "  PID  PPID USER     STAT   VSZ %VSZ %CPU COMMAND";
    // No newline follows the header, because the rows below begin with theirs. The last row thus
    // ends without one, and a full screen does not scroll.
    printf(s->batch ? "%.*s" : "\033[7m%.*s\033[m", static_cast<int>(cols), header);

    // Ties in recent CPU use, common among idle processes, fall back to the larger size and then
    // the larger total time.
    std::sort(s->procs.begin(), s->procs.end(), [](const TopProc& a, const TopProc& b) {
        if (a.delta != b.delta) return a.delta > b.delta;
        if (a.vsz != b.vsz) return a.vsz > b.vsz;
        return a.ticks > b.ticks;
    });
    size_t shown = s->procs.size();
    // A 24-line terminal leaves 20 rows. UINT32_MAX stands for no limit in batch mode.
    if (lines != UINT32_MAX && shown > lines - TOP_HEADER_LINES) shown = lines - TOP_HEADER_LINES;
    for (size_t i = 0; i < shown; i++) {
        const TopProc& p = s->procs[i];
        // pid, ppid and user take 20 columns; wide numbers squeeze the name.
        int n = snprintf(buf, sizeof buf, "%5u %5u ", p.pid, p.ppid);
        // Two pids of up to five digits take 12 columns and leave 8 for the user; a seven-digit
        // pid leaves 6.
        int user_width = 20 - n;
        if (user_width < 0) user_width = 0;
        char vsz[8];
        format_num5(vsz, p.vsz);
        n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%-*.*s %s  %s%4llu%%%4llu%% ", user_width,
                      user_width, user_name_cached(p.uid), p.state, vsz, percent(p.vsz, m.total),
                      percent(p.delta, t));
        size_t used = static_cast<size_t>(n);
        if (used < cols) format_cmd_column(buf + used, cols - used + 1, p.pid, p.comm);
        else buf[cols] = '\0';
        putchar_unlocked('\n');
        fputs_unlocked(buf, stdout);
    }
    putchar_unlocked(s->batch ? '\n' : '\r');
    fflush(stdout);
}

// Waits for the delay; on a terminal a key ends the wait early, q quits.
static void wait_delay(TopState* s, unsigned delay) {
    if (s->batch || !tty_changed) {
        struct timespec left = {static_cast<time_t>(delay), 0};
        // nanosleep stores the unslept time back in left, so an interrupted wait resumes and does
        // not start over.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
        return;
    }
    // A fixed deadline keeps interrupted polls from lengthening the wait.
    uint64_t end = clock_mono_ms() + static_cast<uint64_t>(delay) * 1000;
    for (;;) {
        uint64_t now = clock_mono_ms();
        if (now >= end) return;
        struct pollfd pfd = {0, POLLIN, 0};
        // The cast fits because parse_delay caps the delay: 2147483 seconds is 2147483000 ms, just
        // under INT_MAX.
        int r = poll(&pfd, 1, static_cast<int>(end - now));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        char c;
        // Restoring clears tty_changed, so later waits sleep. Otherwise poll could keep reporting
        // a closed input as ready and the screen would redraw without pause.
        if (read(0, &c, 1) != 1) {
            // The terminal went away: go on without keys.
            restore_terminal();
            return;
        }
        if (c == 'q' || c == 'Q') {
            putchar_unlocked('\n');
            flush_stdout_and_exit(0);
        }
        return;
    }
}

static unsigned parse_delay(const char* text) {
    // A dash before the number is skipped, so "-5" and "5" mean the same delay; the count is
    // treated likewise.
    if (*text == '-') text++;
    uint32_t v = parse_u32(text, 10, 0, UINT32_MAX, time_suffixes);
    return v > 2147483 ? 2147483 : v;
}

int top_main(int, char** argv) {
    const char* delay_text = nullptr;
    const char* count_text = nullptr;
    unsigned opts = opt_parse(dash_every_argument(argv), TOP_OPTS, &delay_text, &count_text);
    unsigned delay = 5, count = 0;
    if (opts & OPT_DELAY) delay = parse_delay(delay_text);
    if (opts & OPT_COUNT) count = parse_dec_sfx(count_text[0] == '-' ? count_text + 1 : count_text, nullptr);
    TopState s{};
    s.batch = opts & OPT_BATCH;
    // The later reads of stat, meminfo and loadavg use relative names.
    chdir_or_fail("/proc");
    if (!s.batch) enter_key_mode();

    unsigned iterations = 0;
    for (;;) {
        unsigned lines = UINT32_MAX, cols = TOP_MAX_COLS;
        if (!s.batch) {
            lines = 24;
            cols = 79;
            unsigned w, h;
            if (get_terminal_size(1, &w, &h) == 0) {
                lines = h;
                cols = w;
            }
            // Too small for the header and one row: wait and measure again, as the window may
            // grow. This also keeps the subtraction of header lines in display from wrapping.
            if (lines < 5 || cols < 10) {
                wait_delay(&s, delay);
                continue;
            }
            if (cols > TOP_MAX_COLS) cols = TOP_MAX_COLS;
        }
        collect(&s);
        read_cpu_line(&s);
        if (s.prev.empty()) {
            // First pass: a second sample 100 ms later gives the rates.
            s.prev.swap(s.procs);
            struct timespec pause = {0, 100 * 1000 * 1000};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
            collect(&s);
            read_cpu_line(&s);
        }
        compute_deltas(&s);
        display(&s, lines, cols);
        // The displayed sample becomes the baseline without copying; collect clears the older list
        // it gets in exchange.
        s.prev.swap(s.procs);
        // A count of 0 runs without end. The check precedes the wait, so a count of 1 exits right
        // after its redraw.
        if (count && ++iterations >= count) {
            putchar_unlocked('\n');
            flush_stdout_and_exit(0);
        }
        wait_delay(&s, delay);
    }
}
