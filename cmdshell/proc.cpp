// Child processes: forking child shells, waiting for them, turning wait
// statuses into exit statuses, and the signal dispositions of the shell and
// of its children.
#include <signal.h>
#include <sys/wait.h>

#include "cmdshell/shell.h"

// Forks child shells and turns the way they end into shell exit statuses. fork_child records job
// children in procs, and the wait functions call waitpid(-1), so whichever child ends first is
// reaped and its raw status is parked in the table until somebody asks for it. Signal handling
// rests on setup_shell_signals having noted which signals were ignored at start, because
// restore_child_signals consults those flags in each fork. The SIGINT handler just sets
// got_sigint, which the shell polls between commands.
pid_t top_pid = 0;
pid_t last_bg_pid = 0;
int subshell_level = 0;

namespace {

struct ProcEntry {
    pid_t pid;
    int raw;  // -1 while running
    bool background;
};
std::vector<ProcEntry>* procs;
bool int_ignored_at_start, quit_ignored_at_start;

ProcEntry* find_proc(pid_t pid) {
    if (!procs) return nullptr;
    for (auto& p : *procs)
        if (p.pid == pid) return &p;
    return nullptr;
}

void forget_proc(pid_t pid) {
    if (!procs) return;
    for (size_t i = 0; i < procs->size(); i++)
        if ((*procs)[i].pid == pid) {
            procs->erase(procs->begin() + i);
            return;
        }
}

// SIGINT and SIGPIPE deaths stay silent. The signal text is cut to 32 bytes before the core-dump
// suffix is added, so the suffix is not lost to the cut.
void report_signal(int raw) {
    if (!WIFSIGNALED(raw)) return;
    int sig = WTERMSIG(raw);
    if (sig == SIGINT || sig == SIGPIPE) return;
    std::string text = strsignal(sig);
    if (text.size() > 32) text.resize(32);
    if (WCOREDUMP(raw)) text += " (core dumped)";
    text += '\n';
    write_fully(2, text.data(), text.size());
}

// Written from a signal handler, hence volatile sig_atomic_t; the handler does nothing else.
volatile sig_atomic_t got_sigint;
void on_sigint(int) { got_sigint = 1; }

}  // namespace

// Exit code 3 stays 3, while death by SIGTERM (15) gives 128 + 15 = 143.
int status_from_wait(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    if (WIFSTOPPED(raw)) return 128 + WSTOPSIG(raw);
    return 0;
}

// A signal that was ignored when the shell started stays ignored in children. Otherwise a
// background child without job control ignores SIGINT and SIGQUIT, so that ^C at the terminal does
// not reach past the foreground command.
void restore_child_signals(bool background) {
    if (!int_ignored_at_start) signal(SIGINT, background && !opt_on(OPT_m) ? SIG_IGN : SIG_DFL);
    if (!quit_ignored_at_start) signal(SIGQUIT, background && !opt_on(OPT_m) ? SIG_IGN : SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// Reads OPT_i, so the options must be settled before this call.
void setup_shell_signals() {
    struct sigaction sa;
    sigaction(SIGINT, nullptr, &sa);
    int_ignored_at_start = sa.sa_handler == SIG_IGN;
    sigaction(SIGQUIT, nullptr, &sa);
    quit_ignored_at_start = sa.sa_handler == SIG_IGN;
    signal(SIGCHLD, SIG_DFL);
    if (opt_on(OPT_i)) {
        if (!int_ignored_at_start) {
            struct sigaction act = {};
            // The flags stay zero, without SA_RESTART, so a blocking call can fail with EINTR; the
            // wait loops here retry on it.
            act.sa_handler = on_sigint;
            sigemptyset(&act.sa_mask);
            sigaction(SIGINT, &act, nullptr);
        }
        signal(SIGQUIT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
    }
}

bool interrupt_pending() { return got_sigint != 0; }

// Between commands: an interrupt of the interactive shell returns to the prompt.
void check_interrupt() {
    if (got_sigint && opt_on(OPT_i) && subshell_level == 0) {
        got_sigint = 0;
        // 130 is 128 + 2, the status of a command ended by SIGINT.
        last_status = 130;
        throw ShellError{ERR_INTERRUPT};
    }
}

bool take_interrupt() {
    bool r = got_sigint;
    got_sigint = 0;
    return r;
}

pid_t fork_child(bool background, bool job) {
    // Buffered output left in stdio would be copied by fork and written twice, once by each
    // process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) sh_error("can't fork: %s", strerror(errno));
    if (pid == 0) {
        subshell_level++;
        // The entries belong to the parent's children, which this process cannot wait for.
        if (procs) procs->clear();
        restore_child_signals(background);
        // Without job control a background child reads from /dev/null, so it does not compete with
        // the shell for input.
        if (background && !opt_on(OPT_m)) {
            int fd = open("/dev/null", O_RDONLY);
            if (fd >= 0 && fd != 0) {
                dup2(fd, 0);
                close(fd);
            }
        }
        shell_opts[OPT_i] = 0;
        return 0;
    }
    if (job) {
        if (!procs) procs = new std::vector<ProcEntry>;
        // Keep the table small: finished entries nobody asked about go.
        if (procs->size() > 64) {
            // Running entries must stay because their status is still to come, and the last
            // background pid may still be asked for, so the table can remain above 64.
            std::vector<ProcEntry> keep;
            for (auto& p : *procs)
                if (p.raw == -1 || p.pid == last_bg_pid) keep.push_back(p);
            *procs = keep;
        }
        procs->push_back({pid, -1, background});
        if (background) last_bg_pid = pid;
    }
    return pid;
}

// Waits for one child; statuses of other children that end meanwhile are kept.
int wait_pid_status(pid_t pid) {
    for (;;) {
        ProcEntry* e = find_proc(pid);
        if (e && e->raw != -1) {
            int raw = e->raw;
            forget_proc(pid);
            report_signal(raw);
            return status_from_wait(raw);
        }
        int raw;
        pid_t r = waitpid(-1, &raw, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return 127;
        }
        if (r == pid) {
            forget_proc(pid);
            report_signal(raw);
            // A command ended by ^C interrupts the interactive shell too.
            got_sigint = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT && opt_on(OPT_i) && subshell_level == 0;
            return status_from_wait(raw);
        }
        // Children forked with job false, such as here-document writers, have no entry, and their
        // status is dropped here.
        if (ProcEntry* o = find_proc(r)) o->raw = raw;
    }
}

int wait_all_background() {
    if (!procs) return 0;
    while (!procs->empty()) {
        // The front is read afresh each round because waiting erases entries from the vector.
        pid_t pid = procs->front().pid;
        if (procs->front().raw != -1) {
            procs->erase(procs->begin());
            continue;
        }
        wait_pid_status(pid);
    }
    return 0;
}

int wait_for_pid_arg(pid_t pid) {
    // A pid that is not in the table gives 127 without blocking; so does a second request, as the
    // first one removes the entry.
    if (!find_proc(pid)) return 127;
    ProcEntry* e = find_proc(pid);
    if (e->raw != -1) {
        int raw = e->raw;
        forget_proc(pid);
        return status_from_wait(raw);
    }
    int raw;
    for (;;) {
        pid_t r = waitpid(-1, &raw, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return 127;
        }
        if (r == pid) {
            forget_proc(pid);
            return status_from_wait(raw);
        }
        if (ProcEntry* o = find_proc(r)) o->raw = raw;
    }
}

// _exit skips stdio flushing and the exit handlers inherited from the parent, so both buffers are
// flushed by hand. The mask keeps the low byte: 256 becomes 0 and 257 becomes 1.
void child_exit(int status) {
    out_flush();
    fflush(nullptr);
    _exit(status & 0xff);
}
