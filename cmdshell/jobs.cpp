// The job table: jobs and their processes, forking child shells, waiting
// and turning wait statuses into exit statuses, job texts rendered from the
// command tree, job specifications, and job control with process groups
// and the terminal.
#include <sys/wait.h>
#include <termios.h>

#include "cmdshell/shell.h"

pid_t top_pid = 0;
pid_t last_bg_pid = 0;
// Stays 0 in the main shell and rises by one in every forked child; the terminal, process group
// and job report code tests it for 0.
int subshell_level = 0;

namespace {

struct ProcStatus {
    pid_t pid;
    int status;  // from waitpid; -1 while running
    std::string text;
};

enum JobState : unsigned char { JOB_RUNNING = 0, JOB_STOPPED = 1, JOB_DONE = 2 };
enum JobFlags : unsigned char {
    JF_SIGINT = 0x80, JF_JOBCTL = 0x40, JF_WAITED = 0x20, JF_USED = 0x10, JF_CHANGED = 0x08,
};

// One slot of the table. nprocs is how many processes the job will have, while procs grows as they
// are forked, so the two differ while a pipeline is being started. A slot without JF_USED is free
// and holds default values.
struct Job {
    std::vector<ProcStatus> procs;
    int stop_status = 0;
    unsigned nprocs = 0;
    unsigned char state = JOB_RUNNING;
    unsigned char flags = 0;
};

std::vector<Job>* jobs;            // index + 1 is the job number
std::vector<int>* order;           // current-job order: [0] current, [1] previous
std::vector<std::pair<pid_t, int>>* loose;  // statuses of children outside any job
// A child shell keeps its parent's jobs for `jobs` listings only.
std::vector<Job>* parent_jobs;
std::vector<int>* parent_order;
int tty_fd = -1;
pid_t initial_pgrp = 0;
bool job_control = false;
// Statuses of finished, never waited-for jobs kept without job control.
constexpr size_t MAX_REMEMBERED = 1024;
// 2 right after "You have stopped jobs.", 1 until the prompt after that.
int stopped_warned = 0;

// The three tables are created together, so testing jobs alone is enough. Functions that may run
// before any job exists call this first or test jobs themselves.
void ensure_tables() {
    if (!jobs) {
        jobs = new std::vector<Job>;
        order = new std::vector<int>;
        loose = new std::vector<std::pair<pid_t, int>>;
    }
}

// Does nothing when j is not listed. Each insertion into order removes j first, so an index
// appears there at most once and the search can stop at the first hit.
void order_remove(int j) {
    for (size_t i = 0; i < order->size(); i++)
        if ((*order)[i] == j) {
            order->erase(order->begin() + i);
            return;
        }
}

// A new or resumed job goes after the stopped jobs at the front.
void order_place_running(int j) {
    // The removal comes before the scan because restart_job calls this while j is still marked
    // stopped, and j must not be counted among the stopped jobs it is placed behind. With order
    // {2, 0}, job 2 stopped and 0 running, placing 1 gives {2, 1, 0}.
    order_remove(j);
    size_t i = 0;
    while (i < order->size() && (*jobs)[(*order)[i]].state == JOB_STOPPED) i++;
    order->insert(order->begin() + i, j);
}

void order_place_head(int j) {
    order_remove(j);
    order->insert(order->begin(), j);
}

// Resets the slot instead of erasing it, because the position in the vector is the job number and
// other jobs must keep theirs. Clearing the flags drops JF_USED, which lets new_job take the slot
// again. Anything needed from the job must be read before this call.
void free_job(int j) {
    Job& jb = (*jobs)[j];
    jb = Job{};
    order_remove(j);
}

// "Done", "Done(N)" or the signal's description ("" for running).
std::string status_text(int raw, bool signals_only) {
    std::string s;
    if (WIFSTOPPED(raw) || WIFSIGNALED(raw)) {
        int sig = WIFSTOPPED(raw) ? WSTOPSIG(raw) : WTERMSIG(raw);
        // With signals_only the text is meant for a message after a wait: normal exits and endings
        // by SIGINT or SIGPIPE give an empty string, and callers then print nothing.
        if (signals_only && (sig == SIGINT || sig == SIGPIPE)) return s;
        const char* d = strsignal(sig);
        s = d ? d : "Unknown signal";
        // The cut applies to the signal description alone; the core dump note is added afterwards
        // and stays whole.
        if (s.size() > 32) s.resize(32);
        if (WIFSIGNALED(raw) && WCOREDUMP(raw)) s += " (core dumped)";
        return s;
    }
    if (signals_only) return s;
    if (WEXITSTATUS(raw)) s = "Done(" + std::to_string(WEXITSTATUS(raw)) + ")";
    else s = "Done";
    return s;
}

// Derives the job's state from its processes: one still running makes the job running, otherwise
// one stopped makes it stopped, otherwise it is done. A pipeline with one exited and one stopped
// process is therefore stopped. JF_CHANGED is set only when the state really differs, so a job is
// not announced again for each reaped process.
void recompute_state(int j) {
    Job& jb = (*jobs)[j];
    bool running = false, stopped = false;
    int stop_raw = 0;
    for (auto& p : jb.procs) {
        if (p.status == -1) running = true;
        else if (WIFSTOPPED(p.status)) {
            stopped = true;
            stop_raw = p.status;
        }
    }
    // The first process of a pipeline may end before the second is forked. Without this test the
    // job would count as done too early and its slot could be given away.
    if (jb.procs.size() < jb.nprocs) running = true;  // not all forked yet
    unsigned char st = running ? JOB_RUNNING : stopped ? JOB_STOPPED : JOB_DONE;
    if (st == JOB_STOPPED) jb.stop_status = stop_raw;
    if (st != jb.state) {
        jb.state = st;
        jb.flags |= JF_CHANGED;
        if (st == JOB_STOPPED) order_place_head(j);
    }
}

// Stores a reaped status; returns the job that has the process, or -1.
int record_status(pid_t pid, int raw) {
    for (size_t j = 0; j < jobs->size(); j++) {
        Job& jb = (*jobs)[j];
        // Finished jobs may stay in the table for their status. They are passed over because the
        // system can reuse a process id, and a new child's status must not overwrite an old job's.
        if (!(jb.flags & JF_USED) || jb.state == JOB_DONE) continue;
        for (auto& p : jb.procs)
            if (p.pid == pid) {
                p.status = raw;
                recompute_state(static_cast<int>(j));
                return static_cast<int>(j);
            }
    }
    // Bounds the list for a shell that never asks for these statuses: at 257 entries the oldest is
    // dropped before the new one is added, so it never exceeds 257.
    if (loose->size() > 256) loose->erase(loose->begin());
    loose->push_back({pid, raw});
    return -1;
}

enum WaitMode { WAIT_NONBLOCK = 0, WAIT_BLOCK = 1, WAIT_SIGNAL = 2 };

// Reaps one child. Returns its pid, 0 when nothing was reaped (and the
// wait could not block), -1 when no children are left or a trapped signal
// ended a WAIT_SIGNAL wait.
pid_t wait_one(int mode, int job) {
    ensure_tables();
    for (;;) {
        int raw = 0;
        // Stopped children are asked for only under job control; without it a wait sees nothing
        // but endings.
        int wflags = job_control ? WUNTRACED : 0;
        if (mode != WAIT_BLOCK) wflags |= WNOHANG;
        // Cleared before waitpid, not after, so that a child ending between the two leaves the
        // flag set and the check before sigsuspend does not go to sleep on it.
        got_sigchld = 0;
        pid_t pid = waitpid(-1, &raw, wflags);
        if (pid < 0 && errno == EINTR) {
            if (mode == WAIT_SIGNAL && trapped_signal_pending()) return -1;
            continue;
        }
        if (pid < 0) return -1;
        if (pid == 0) {
            if (mode != WAIT_SIGNAL) return 0;
            // Nothing ended yet: sleep until SIGCHLD or a trapped signal,
            // with every signal blocked around the check.
            sigset_t all, old;
            sigfillset(&all);
            sigprocmask(SIG_SETMASK, &all, &old);
            // sigsuspend puts the old mask back and sleeps in one step, so a signal that arrives
            // after the test is delivered inside the sleep and ends it. With a separate unblock
            // and sleep it could slip in between and the wait would hang.
            if (!got_sigchld && !trapped_signal_pending()) sigsuspend(&old);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            if (trapped_signal_pending()) return -1;
            continue;
        }
        int j = record_status(pid, raw);
        // Only a caller that names the job it waits for gets the message here. Callers that pass
        // -1 or -2 match no job and stay silent, and wait_for_job_arg then writes its own message.
        if (j >= 0 && j == job) {
            std::string t = status_text(raw, true);
            if (!t.empty() && !WIFSTOPPED(raw)) {
                t += '\n';
                write_fully(2, t.data(), t.size());
            }
        }
        return pid;
    }
}

// The status is that of the last process, or under pipefail that of the rightmost one that failed:
// exit codes 1, 2, 0 give 2 instead of 0. As a side effect it records an ending by SIGINT in
// JF_SIGINT, which await_job reads afterwards.
int job_status(int j) {
    Job& jb = (*jobs)[j];
    if (jb.procs.empty()) return 0;
    int raw = jb.procs.back().status;
    if (opt_on(OPT_pipefail)) {
        for (size_t i = jb.procs.size(); i-- > 0;) {
            int r = jb.procs[i].status;
            if (r != -1 && status_from_wait(r) != 0) {
                raw = r;
                break;
            }
        }
    }
    // A stopped job reports the signal that stopped it, even when the last process of the pipeline
    // has already exited.
    if (jb.state == JOB_STOPPED) raw = jb.stop_status;
    if (raw == -1) return 0;
    if (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) jb.flags |= JF_SIGINT;
    return status_from_wait(raw);
}

// Does nothing while no terminal is held. A failure is reported only by the main shell, since a
// child also calls this while it starts.
void give_terminal(pid_t pgrp) {
    if (tty_fd < 0) return;
    if (tcsetpgrp(tty_fd, pgrp) < 0 && subshell_level == 0) sh_warn("can't set tty process group: %s", strerror(errno));
}

// ---- job texts ----

struct TextOut {
    std::string s;
    void put(const char* t) { s += t; }
    void put(std::string_view t) { s.append(t); }
    void put(char c) { s += c; }
};

void node_text(TextOut& o, ShellNode* n);

// Turns a parsed word back into shell source. Marker bytes stand for quotes, expansions and
// substitutions, and the bodies of the substitutions are in w->cmds in the order in which their
// markers occur, so sub moves on by one at each of them.
void word_text(TextOut& o, ShellNode* w) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(w->text);
    ShellList* sub = w->cmds;
    bool dq = false;
    std::vector<bool> open_vars;
    for (; *p; p++) {
        unsigned char c = *p;
        switch (c) {
        case MARK_ESC:
            // An escape marker at the very end has no character after it. Leaving the switch lets
            // the loop reach the terminating zero instead of stepping over it.
            if (!p[1]) break;
            c = *++p;
            if (dq && strchr("\"$'\\", c)) o.put('\\');
            o.put(static_cast<char>(c));
            break;
        case MARK_QUOTE:
            dq = !dq;
            o.put('"');
            break;
        // The marker is followed by a type byte, the name and an '='. The name loop leaves p on
        // the '=', which the outer loop then skips, and an operand is printed as ordinary text
        // until MARK_ENDVAR closes the brace. Plain and length forms are closed right here.
        case MARK_VAR: {
            unsigned char sub_type = *++p;
            int base = sub_type & ~SUB_COLON;
            o.put(base == SUB_LENGTH ? "${#" : "${");
            p++;
            while (*p && *p != '=') o.put(static_cast<char>(*p++));
            // Without an '=' p is already on the terminating zero, and the increment of the outer
            // loop would run past the end of the text.
            if (!*p) return;
            if (base == SUB_NORMAL || base == SUB_LENGTH) {
                o.put('}');
                break;
            }
            if (sub_type & SUB_COLON) o.put(':');
            // Indexed by the type value itself, so the entries must keep the order of the SUB_
            // constants from SUB_DEFAULT to SUB_TRIM_PREFIX_MAX.
            static constexpr const char* ops[] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##"};
            if (base >= SUB_DEFAULT && base <= SUB_TRIM_PREFIX_MAX) o.put(ops[base]);
            else if (base == SUB_SUBSTR) o.put(':');
            else if (base == SUB_REPLACE) o.put('/');
            else if (base == SUB_REPLACE_ALL) o.put("//");
            break;
        }
        case MARK_ENDVAR:
            o.put('}');
            break;
        case MARK_BACKQ:
        case MARK_TOPROC:
        case MARK_FROMPROC:
            o.put(c == MARK_BACKQ ? "$(" : c == MARK_TOPROC ? ">(" : "<(");
            if (sub) {
                node_text(o, sub->node);
                sub = sub->next;
            }
            o.put(')');
            break;
        case MARK_ARITH:
            o.put("$((");
            break;
        case MARK_ENDARITH:
            o.put("))");
            break;
        default:
            o.put(static_cast<char>(c));
        }
    }
}

// Writes each redirection with a leading space. The descriptor appears only when it is not the
// operator's default, 1 for output and 0 for input: descriptor 2 to the file log gives " 2>log",
// descriptor 1 gives " >log".
void redirs_text(TextOut& o, ShellNode* r) {
    for (; r; r = r->next) {
        o.put(' ');
        const char* op = "";
        int dfl = 1;
        switch (r->kind) {
        case NK_TO: op = ">"; break;
        case NK_TO_ALL: op = "&>"; break;
        case NK_CLOBBER: op = ">|"; break;
        case NK_APPEND: op = ">>"; break;
        case NK_DUP_OUT: op = ">&"; break;
        case NK_FROM: op = "<"; dfl = 0; break;
        case NK_FROMTO: op = "<>"; dfl = 0; break;
        case NK_DUP_IN: op = "<&"; dfl = 0; break;
        case NK_HEREDOC:
        case NK_HEREDOC_EXPAND: op = "<<"; dfl = 0; break;
        default: break;
        }
        if (r->fd != dfl && r->kind != NK_TO_ALL) o.put(std::to_string(r->fd));
        o.put(op);
        if (r->kind == NK_HEREDOC || r->kind == NK_HEREDOC_EXPAND) {
            o.put("...");
        } else if ((r->kind == NK_DUP_OUT || r->kind == NK_DUP_IN) && r->target_fd != -2) {
            if (r->target_fd < 0) o.put('-');
            else o.put(std::to_string(r->target_fd));
        } else if (r->target) {
            word_text(o, r->target);
        }
    }
}

// Renders a command tree on one line. It calls word_text for words, which calls back for the
// commands inside substitutions. A null node or an unlisted kind adds nothing, so optional
// branches need no test by the caller.
void node_text(TextOut& o, ShellNode* n) {
    if (!n) return;
    switch (n->kind) {
    case NK_SIMPLE: {
        bool sep = false;
        for (ShellNode* a = n->assigns; a; a = a->next) {
            if (sep) o.put(' ');
            word_text(o, a);
            sep = true;
        }
        for (ShellNode* w = n->words; w; w = w->next) {
            if (sep) o.put(' ');
            word_text(o, w);
            sep = true;
        }
        // With nothing before the redirections, the space that redirs_text puts in front would
        // start the job text, so it is cut off. The list is not empty here, so there is a first
        // character to drop.
        if (!sep && n->redirs) {
            TextOut r;
            redirs_text(r, n->redirs);
            o.put(std::string_view(r.s).substr(1));
        } else {
            redirs_text(o, n->redirs);
        }
        break;
    }
    case NK_PIPE:
        for (ShellList* c = n->cmds; c; c = c->next) {
            node_text(o, c->node);
            if (c->next) o.put(" | ");
        }
        break;
    case NK_REDIR:
        node_text(o, n->left);
        redirs_text(o, n->redirs);
        break;
    case NK_BACKGROUND:  // the command run in the background, with its redirections
        node_text(o, n->left);
        redirs_text(o, n->redirs);
        break;
    case NK_SUBSHELL:
        o.put('(');
        node_text(o, n->left);
        o.put(')');
        redirs_text(o, n->redirs);
        break;
    case NK_AND:
    case NK_OR:
    case NK_SEQ:
        node_text(o, n->left);
        o.put(n->kind == NK_AND ? " && " : n->kind == NK_OR ? " || " : "; ");
        node_text(o, n->right);
        break;
    case NK_IF:
        o.put("if ");
        node_text(o, n->left);
        o.put("; then ");
        node_text(o, n->right);
        if (n->third) {
            o.put("; else ");
            node_text(o, n->third);
        }
        o.put("; fi");
        break;
    case NK_WHILE:
    case NK_UNTIL:
        o.put(n->kind == NK_WHILE ? "while " : "until ");
        node_text(o, n->left);
        o.put("; do ");
        node_text(o, n->right);
        o.put("; done");
        break;
    case NK_FOR:
        o.put("for ");
        o.put(n->text ? n->text : "");
        if (n->words) {
            o.put(" in");
            for (ShellNode* w = n->words; w; w = w->next) {
                o.put(' ');
                word_text(o, w);
            }
        }
        o.put("; do ");
        node_text(o, n->right);
        o.put("; done");
        break;
    case NK_CASE:
        o.put("case ");
        if (n->left) word_text(o, n->left);
        o.put(" in ");
        // Each item holds its patterns in words and its commands in right; an item with patterns a
        // and b comes out as "a|b) cmd;; ".
        for (ShellNode* item = n->words; item; item = item->next) {
            for (ShellNode* p = item->words; p; p = p->next) {
                word_text(o, p);
                if (p->next) o.put('|');
            }
            o.put(") ");
            node_text(o, item->right);
            o.put(";; ");
        }
        o.put("esac");
        break;
    case NK_FUNCDEF:  // the body is not shown
        o.put(n->text ? n->text : "");
        o.put("() { ... }");
        break;
    case NK_NOT:
        o.put("! ");
        node_text(o, n->left);
        break;
    default:
        break;
    }
}

// Gives -1 for anything that is not a plain number up to 1000000, and job_from_spec then takes the
// text as a command name. Checking the limit at each digit keeps a long digit string from
// overflowing v.
int parse_job_number(const char* s) {
    if (!*s) return -1;
    long v = 0;
    for (const char* p = s; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
        if (v > 1000000) return -1;
    }
    return static_cast<int>(v);
}

}  // namespace

std::string command_text(ShellNode* n) {
    TextOut o;
    node_text(o, n);
    return o.s;
}

// Gives the shell's exit status for a raw wait status: exit code 3 stays 3, and a process killed
// or stopped by a signal gives 128 plus its number, so SIGTERM (15) gives 143.
int status_from_wait(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    if (WIFSTOPPED(raw)) return 128 + WSTOPSIG(raw);
    return 0;
}

bool job_control_active() { return job_control; }

// Returns the index of a fresh job. It prefers a free slot, then without job control one that is
// finished and waited for, then one taken from the oldest finished jobs, and grows the table last.
// Growing may move the vector, so a Job reference taken before this call must not be used after
// it.
int new_job(int nprocs) {
    ensure_tables();
    int found = -1;
    for (size_t j = 0; j < jobs->size(); j++)
        if (!((*jobs)[j].flags & JF_USED)) {
            found = static_cast<int>(j);
            break;
        }
    if (found < 0 && !job_control) {
        for (size_t j = 0; j < jobs->size(); j++) {
            Job& jb = (*jobs)[j];
            if (jb.state == JOB_DONE && (jb.flags & JF_WAITED)) {
                free_job(static_cast<int>(j));
                found = static_cast<int>(j);
                break;
            }
        }
    }
    if (found < 0 && !job_control && jobs->size() >= MAX_REMEMBERED) {
        // A script that starts background jobs for ever without waiting
        // must not grow the table for ever: past this many entries the
        // oldest finished job (other than $!) gives up its status.
        // Jobs still running when earlier ones were added may have left the
        // table above the limit: bring it back below, as far as finished
        // jobs allow.
        while (wait_one(WAIT_NONBLOCK, -1) > 0) {
        }
        // No slot is free at this point, so the table size is the number of used ones. With 1030
        // entries, up to 7 finished jobs are freed, which leaves 1023; the first slot freed goes
        // to the new job.
        size_t used = jobs->size();
        for (size_t j = 0; j < jobs->size() && used >= MAX_REMEMBERED; j++) {
            Job& jb = (*jobs)[j];
            if (jb.state == JOB_DONE && !jb.procs.empty() && jb.procs.back().pid != last_bg_pid) {
                free_job(static_cast<int>(j));
                if (found < 0) found = static_cast<int>(j);
                used--;
            }
        }
    }
    if (found < 0) {
        if (jobs->size() == jobs->capacity()) jobs->reserve(jobs->size() + 4);
        jobs->emplace_back();
        found = static_cast<int>(jobs->size()) - 1;
    }
    Job& jb = (*jobs)[found];
    jb = Job{};
    jb.flags = JF_USED | (job_control ? JF_JOBCTL : 0);
    jb.nprocs = nprocs > 0 ? static_cast<unsigned>(nprocs) : 1;
    order_remove(found);
    // Every new job starts as the current one. For a background job fork_child_shell then moves it
    // behind the stopped jobs.
    order->insert(order->begin(), found);
    return found;
}

namespace {

// Turns the freshly forked process into a child shell. The process group and terminal steps come
// first because they still need the job table, job_control and tty_fd, which are reset further
// down.
void init_child(int job, int mode) {
    // Read before the level is raised. Only a direct child of the main shell gets a process group
    // and keeps the parent's job list.
    int first_level = subshell_level == 0;
    subshell_level++;
    if (job >= 0 && job_control && mode != FORK_NOJOB && first_level) {
        Job& jb = (*jobs)[job];
        // The first process of a job leads the group under its own pid, and later ones join the
        // pid of the first. The child sees the table as it was at the fork, before the parent
        // added this process.
        pid_t pgrp = jb.procs.empty() ? getpid() : jb.procs[0].pid;
        setpgid(0, pgrp);
        if (mode == FORK_FG) give_terminal(pgrp);
    }
    clear_traps_in_child();
    // Without job control a background job shares the shell's process group, so keyboard
    // interrupts meant for the foreground would reach it too. Its first process also reads
    // /dev/null, so that it does not take the shell's input; later ones in a pipeline keep the
    // descriptor 0 they have.
    if (mode == FORK_BG && !job_control) {
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        if (job < 0 || (*jobs)[job].procs.empty()) {
            int fd = open("/dev/null", O_RDONLY);
            if (fd < 0) sh_error("can't open '%s': %s", "/dev/null", strerror(errno));
            // If descriptor 0 was closed, open returns 0 itself; closing it then would undo the
            // redirection.
            if (fd != 0) {
                dup2(fd, 0);
                close(fd);
            }
        }
    }
    // The child is no longer interactive and never does job control.
    if (tty_fd >= 0) close(tty_fd);
    tty_fd = -1;
    job_control = false;
    shell_opts[OPT_i] = 0;
    shell_opts[OPT_m] = 0;
    if (first_level) {
        parent_jobs = new std::vector<Job>(std::move(*jobs));
        parent_order = new std::vector<int>(std::move(*order));
    }
    // A moved-from vector has no guaranteed content, so both are cleared explicitly. None of these
    // processes are children of the new shell, so it could not wait for them.
    jobs->clear();
    order->clear();
    loose->clear();
}

}  // namespace

// Forks a child shell and returns 0 in the child and the pid in the parent, where the process is
// also added to the job. A negative job means none, and the status then ends up in the loose list.
pid_t fork_child_shell(int job, ShellNode* node, int mode) {
    ensure_tables();
    // Output still buffered at the fork would exist in both processes and be written twice.
    out_flush();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        // errno is saved first because freeing the job may change it. A job that already has
        // processes is kept, since those still have to be waited for.
        int e = errno;
        if (job >= 0 && (*jobs)[job].procs.empty()) free_job(job);
        sh_error("can't fork: %s", strerror(e));
    }
    if (pid == 0) {
        init_child(job, mode);
        return 0;
    }
    if (job < 0) return pid;
    Job& jb = (*jobs)[job];
    if (job_control && mode != FORK_NOJOB) {
        pid_t pgrp = jb.procs.empty() ? pid : jb.procs[0].pid;
        // Parent and child both set the same group, so it is in place whichever of them runs
        // first; the parent may soon hand the terminal to it or signal it.
        setpgid(pid, pgrp);
    }
    if (mode == FORK_BG) {
        last_bg_pid = pid;
        // Only the first process moves the job, so the rest of a pipeline leaves the order alone.
        if (jb.procs.empty()) order_place_running(job);
    }
    // Without job control only a background job can be listed or named
    // (%text) while it runs; a foreground one is gone when it is waited for.
    bool text = node && (job_control || mode == FORK_BG);
    jb.procs.push_back({pid, -1, text ? command_text(node) : std::string()});
    return pid;
}

pid_t fork_child(bool background, bool job) {
    if (!job) return fork_child_shell(-1, nullptr, FORK_NOJOB);
    int j = new_job(1);
    return fork_child_shell(j, nullptr, background ? FORK_BG : FORK_FG);
}

// Waits until the job is done or stopped and returns its status. A finished job is freed, so its
// index is no longer valid afterwards, while a stopped one stays in the table. The int_hold
// increment must be matched by int_release on each way out.
int await_job(int job) {
    ensure_tables();
    int_hold++;
    while ((*jobs)[job].state == JOB_RUNNING) {
        if (wait_one(WAIT_BLOCK, job) < 0) break;
    }
    if ((*jobs)[job].state == JOB_RUNNING) {
        // No children left that we know of: count the missing ones as done.
        for (auto& p : (*jobs)[job].procs)
            if (p.status == -1) p.status = 0;
        (*jobs)[job].nprocs = static_cast<unsigned>((*jobs)[job].procs.size());
        // nprocs has just been cut to the processes really forked; otherwise the missing ones
        // would still count as running.
        recompute_state(job);
    }
    int status = job_status(job);
    Job& jb = (*jobs)[job];
    if (job_control && (jb.flags & JF_JOBCTL)) {
        // The shell takes the terminal back before it goes on. A job in its own process group
        // receives Ctrl-C alone, so the shell sends itself the SIGINT that ended the job.
        give_terminal(getpgrp());
        if (jb.flags & JF_SIGINT) kill(getpid(), SIGINT);
    }
    if (jb.state == JOB_DONE) free_job(job);
    int_release();
    return status;
}

// Looks for the pid among the loose statuses, then in the jobs, and otherwise reaps one more child
// and looks again. A loose status is used up by the call, a pid that belongs to a job gives the
// status of the whole job, and an unknown pid gives 127 once no children are left.
int wait_pid_status(pid_t pid) {
    ensure_tables();
    int_hold++;
    int status = 127;
    for (;;) {
        bool found = false;
        for (size_t i = 0; i < loose->size(); i++)
            if ((*loose)[i].first == pid) {
                status = status_from_wait((*loose)[i].second);
                loose->erase(loose->begin() + i);
                found = true;
                break;
            }
        if (found) break;
        int j = job_by_pid(pid);
        if (j >= 0) {
            status = await_job(j);
            break;
        }
        if (wait_one(WAIT_BLOCK, -1) < 0) break;
    }
    int_release();
    return status;
}

int job_by_pid(pid_t pid) {
    ensure_tables();
    for (size_t j = 0; j < jobs->size(); j++) {
        Job& jb = (*jobs)[j];
        if (!(jb.flags & JF_USED)) continue;
        for (auto& p : jb.procs)
            if (p.pid == pid) return static_cast<int>(j);
    }
    return -1;
}

pid_t job_last_pid(int job) { return (*jobs)[job].procs.empty() ? 0 : (*jobs)[job].procs.back().pid; }

// The exit code comes from last_status after the traps have run, cut to its low 8 bits. _exit does
// not flush stdio buffers, so both kinds of output are flushed by hand.
void child_exit(int status) {
    run_final_traps(status);
    out_flush();
    fflush(nullptr);
    _exit(last_status & 0xff);
}

// ---- listing ----

void print_job(int j, int mode) {
    Job& jb = (*jobs)[j];
    std::string s;
    if (mode & JL_PGID) {
        s = std::to_string(jb.procs.empty() ? 0 : jb.procs[0].pid) + "\n";
    } else {
        std::string head = "[" + std::to_string(j + 1) + "]";
        // The mark and two spaces add three columns to the head, so further pids line up under the
        // first: "[1]+  " is 6 wide.
        size_t indent = head.size() + 3;
        char mark = ' ';
        if (!order->empty() && (*order)[0] == j) mark = '+';
        else if (order->size() > 1 && (*order)[1] == j) mark = '-';
        head += mark;
        head += "  ";
        s = head;
        if ((mode & JL_PIDS) && !jb.procs.empty()) s += std::to_string(jb.procs[0].pid) + " ";
        if (jb.state == JOB_RUNNING) s += "Running";
        else if (jb.state == JOB_STOPPED) s += status_text(jb.stop_status, false);
        else s += status_text(jb.procs.empty() ? 0 : jb.procs.back().status, false);
        // Fills the line up to 33 columns, but adds at least one space when it is already longer.
        // "[1]+  Running" has 13 characters and gets 20 spaces.
        auto pad = [&s](size_t line_start) {
            size_t col = s.size() - line_start;
            do s += ' ';
            while (++col < 33);
        };
        pad(0);
        for (size_t i = 0; i < jb.procs.size(); i++) {
            if (i == 0) {
                s += jb.procs[i].text;
                continue;
            }
            if (mode & JL_PIDS) {
                s += '\n';
                size_t start = s.size();
                s.append(indent, ' ');
                s += std::to_string(jb.procs[i].pid) + " ";
                pad(start);
                s += "| " + jb.procs[i].text;
            } else {
                s += " | " + jb.procs[i].text;
            }
        }
        s += '\n';
    }
    if (mode & JL_STDERR) {
        out_flush();
        write_fully(2, s.data(), s.size());
    } else {
        out_write(s);
    }
    // Showing a job counts as announcing it, and a finished one is dropped after that. The text
    // was built earlier, so freeing the slot here does not affect it.
    jb.flags &= ~JF_CHANGED;
    if (jb.state == JOB_DONE) free_job(j);
}

namespace {

void list_table(int mode) {
    for (size_t j = 0; j < jobs->size(); j++) {
        Job& jb = (*jobs)[j];
        // A job without processes has been created but not forked yet, so there is nothing to
        // show. Freeing jobs during this loop is possible because slots keep their positions.
        if (!(jb.flags & JF_USED) || jb.procs.empty()) continue;
        if ((mode & JL_CHANGED) && !(jb.flags & JF_CHANGED)) continue;
        // The status of this job was already collected by a wait, so it goes without a report.
        if ((mode & JL_CHANGED) && (jb.flags & JF_WAITED) && jb.state == JOB_DONE) {
            free_job(static_cast<int>(j));
            continue;
        }
        print_job(static_cast<int>(j), mode);
    }
}

}  // namespace

void list_jobs(int mode) {
    ensure_tables();
    list_table(mode);
}

// While the object lives, the listing functions see the parent's jobs in place of the child's own
// empty table. As soon as the child has a job of its own nothing is swapped, and the destructor
// undoes only a swap that took place.
ParentJobsView::ParentJobsView() : swapped(false) {
    ensure_tables();
    if (!parent_jobs) return;
    for (auto& jb : *jobs)
        if (jb.flags & JF_USED) return;
    std::swap(*jobs, *parent_jobs);
    std::swap(*order, *parent_order);
    swapped = true;
}

ParentJobsView::~ParentJobsView() {
    if (!swapped) return;
    std::swap(*jobs, *parent_jobs);
    std::swap(*order, *parent_order);
}

void report_changed_jobs() {
    // Counted down before the early return. The warning sets 2 and the next prompt makes it 1, so
    // an exit typed there is not held back; the prompt after that makes it 0 and the warning can
    // come again.
    if (stopped_warned) stopped_warned--;
    if (!jobs || subshell_level || !job_control) return;
    while (wait_one(WAIT_NONBLOCK, -1) > 0) {
    }
    list_jobs(JL_CHANGED | JL_STDERR);
}

bool warn_stopped_jobs() {
    // The warning holds for the command right after it: exit then goes ahead.
    if (!opt_on(OPT_i) || !jobs || stopped_warned || order->empty()) return false;
    // Looking at the current job is enough because a job that stops is moved to the head of order.
    if ((*jobs)[(*order)[0]].state != JOB_STOPPED) return false;
    stopped_warned = 2;
    out_flush();
    write_fully(2, "You have stopped jobs.\n", 23);
    return true;
}

// ---- job specifications ----

int job_from_spec(const char* spec, bool need_job_control) {
    // Turns a job specification into a table index, which is one less than the number shown. A
    // null or empty one means the current job. The code after each sh_error call relies on that
    // call not returning.
    ensure_tables();
    int found = -1;
    const char* s = spec;
    if (!s || !*s || strcmp(s, "%") == 0 || strcmp(s, "%%") == 0 || strcmp(s, "%+") == 0) {
        if (order->empty()) sh_error("No current job");
        found = (*order)[0];
    } else if (strcmp(s, "%-") == 0) {
        if (order->size() < 2) sh_error("No previous job");
        found = (*order)[1];
    } else if (s[0] != '%') {
        sh_error("%s: no such job", spec);
    } else if (int n = parse_job_number(s + 1); n >= 0) {
        // The range is tested before the slot is read. Numbers are tried before names, so "%2"
        // means job 2 even if some command begins with 2.
        if (n < 1 || static_cast<size_t>(n) > jobs->size() || !((*jobs)[n - 1].flags & JF_USED))
            sh_error("%s: no such job", spec);
        found = n - 1;
    } else {
        // "%?str" finds a job whose text contains str, "%str" one whose text begins with it. Only
        // the first process of a pipeline is compared, and a second match is an error instead of a
        // silent choice.
        bool contains = s[1] == '?';
        std::string_view want(s + 1 + (contains ? 1 : 0));
        for (size_t j = 0; j < jobs->size(); j++) {
            Job& jb = (*jobs)[j];
            if (!(jb.flags & JF_USED) || jb.procs.empty()) continue;
            std::string_view t = jb.procs[0].text;
            bool match = contains ? t.find(want) != std::string_view::npos : t.substr(0, want.size()) == want;
            if (!match) continue;
            if (found >= 0) sh_error("%s: ambiguous", spec);
            found = static_cast<int>(j);
        }
        if (found < 0) sh_error("%s: no such job", spec);
    }
    if (need_job_control && !((*jobs)[found].flags & JF_JOBCTL)) sh_error("job %s not created under job control", spec);
    return found;
}

// Returns arguments for kill, each with a leading space. A job with its own process group gives
// the negated group id, such as " -500"; otherwise the processes that have not ended are listed
// one by one, such as " 500 501".
std::string job_kill_targets(const char* spec) {
    int j = job_from_spec(spec, false);
    Job& jb = (*jobs)[j];
    std::string s;
    if (jb.flags & JF_JOBCTL) {
        s = " -" + std::to_string(jb.procs.empty() ? 0 : jb.procs[0].pid);
    } else {
        for (auto& p : jb.procs)
            if (p.status == -1 || WIFSTOPPED(p.status)) s += " " + std::to_string(p.pid);
    }
    return s;
}

// ---- fg, bg and wait ----

int restart_job(int j, bool foreground) {
    Job& jb = (*jobs)[j];
    std::string s;
    if (!foreground) {
        // Done before the state changes, which order_place_running allows for by removing the job
        // first.
        order_place_running(j);
        s = "[" + std::to_string(j + 1) + "] ";
    }
    for (size_t i = 0; i < jb.procs.size(); i++) {
        if (i) s += " | ";
        s += jb.procs[i].text;
    }
    s += '\n';
    out_write(s);
    out_flush();
    if (jb.state != JOB_DONE) {
        pid_t pgrp = jb.procs.empty() ? 0 : jb.procs[0].pid;
        if (foreground) {
            order_place_head(j);
            // The terminal is handed over before SIGCONT; a job that woke up first could read from
            // it while still in the background and be stopped again.
            give_terminal(pgrp);
        }
        if (pgrp > 0) kill(-pgrp, SIGCONT);
        // Statuses change only when wait_one reaps, so a process that ends right after SIGCONT is
        // not lost by this reset. The state is set directly, without JF_CHANGED, because the line
        // printed above has already announced the restart.
        for (auto& p : jb.procs)
            if (p.status != -1 && WIFSTOPPED(p.status)) p.status = -1;
        jb.state = JOB_RUNNING;
    }
    if (!foreground) return 0;
    return await_job(j);
}

// Returns the job's status, or -1 when a trapped signal ended the wait.
int wait_for_job_arg(int j) {
    int_hold++;
    while ((*jobs)[j].state == JOB_RUNNING) {
        // Passing -2 keeps wait_one quiet, since the message is written below and only once. When
        // a trapped signal ends the wait the job stays in the table, so it can be waited for
        // again.
        if (wait_one(WAIT_SIGNAL, -2) < 0) {
            if (trapped_signal_pending()) {
                int_release();
                return -1;
            }
            break;
        }
    }
    int status = job_status(j);
    Job& jb = (*jobs)[j];
    if (!(jb.flags & JF_WAITED) && jb.state == JOB_DONE && !jb.procs.empty()) {
        // A job ended by a signal is reported when it is waited for.
        std::string t = status_text(jb.procs.back().status, true);
        if (!t.empty()) {
            t += '\n';
            write_fully(2, t.data(), t.size());
        }
    }
    jb.flags |= JF_WAITED;
    if (jb.state == JOB_DONE) free_job(j);
    int_release();
    return status;
}

// Without next_only waits until every job is done (0); with it returns the
// status of the next job that finishes (127 when there is none).
int wait_any_job(bool next_only) {
    ensure_tables();
    int_hold++;
    int result = next_only ? 127 : 0;
    for (;;) {
        int running = 0, done = -1;
        for (size_t j = 0; j < jobs->size(); j++) {
            Job& jb = (*jobs)[j];
            if (!(jb.flags & JF_USED) || jb.procs.empty()) continue;
            // Stopped jobs count neither as running nor as done, so they never hold up the wait.
            // If several jobs have finished, the one with the lowest number is taken.
            if (jb.state == JOB_RUNNING) running++;
            else if (jb.state == JOB_DONE && next_only && !(jb.flags & JF_WAITED) && done < 0) done = static_cast<int>(j);
        }
        if (done >= 0) {
            result = job_status(done);
            (*jobs)[done].flags |= JF_WAITED;
            free_job(done);
            break;
        }
        if (!running) break;
        if (wait_one(WAIT_SIGNAL, -2) < 0) {
            if (trapped_signal_pending()) {
                result = -1;
            }
            break;
        }
    }
    // After a trapped signal result is -1 and the finished jobs are kept for a later wait.
    // Otherwise all of them are freed here and their statuses are gone.
    if (!next_only && result == 0) {
        for (size_t j = 0; j < jobs->size(); j++) {
            Job& jb = (*jobs)[j];
            if ((jb.flags & JF_USED) && jb.state == JOB_DONE) {
                jb.flags |= JF_WAITED;
                free_job(static_cast<int>(j));
            }
        }
    }
    int_release();
    return result;
}

// ---- job control ----

void switch_job_control(bool on) {
    // A child shell never changes job control, and asking for the present state does nothing.
    if (subshell_level || on == job_control) return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR);
        if (fd < 0) {
            for (int cand : {2, 1, 0})
                if (isatty(cand)) {
                    fd = dup(cand);
                    break;
                }
        }
        if (fd < 0) {
            sh_warn("can't access tty; job control turned off");
            shell_opts[OPT_m] = 0;
            return;
        }
        // The descriptor moves to 10 or above, out of the way of the single-digit ones that
        // scripts redirect, and is closed on exec so that commands do not inherit it.
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        if (high < 0) {
            shell_opts[OPT_m] = 0;
            return;
        }
        tty_fd = high;
        // Remembered before the shell moves to its own group, so that switching off can return to
        // it.
        initial_pgrp = getpgrp();
        for (;;) {
            pid_t fg = tcgetpgrp(tty_fd);
            if (fg < 0) {
                sh_warn("can't access tty; job control turned off");
                close(tty_fd);
                tty_fd = -1;
                shell_opts[OPT_m] = 0;
                return;
            }
            if (fg == getpgrp()) break;
            // Started in the background, the shell stops its whole group here until it is brought
            // to the foreground, then checks again. This comes before the actions for these
            // signals are updated.
            kill(0, SIGTTIN);
        }
        // Set before the update_signal_action calls, so job_control_active already gives the new
        // answer while they run; switching off keeps the same order.
        job_control = true;
        update_signal_action(SIGTSTP);
        update_signal_action(SIGTTOU);
        update_signal_action(SIGTTIN);
        // The new group is not yet the terminal's foreground group, and tcsetpgrp from the
        // background raises SIGTTOU unless that is ignored or blocked. That is why the signal
        // actions are updated before these two steps.
        setpgid(0, 0);
        give_terminal(getpid());
    } else {
        // The reverse of switching on: the terminal goes back to the original group and the shell
        // rejoins it while the job control signal actions are still in force.
        if (tty_fd >= 0 && initial_pgrp > 0) {
            if (tcsetpgrp(tty_fd, initial_pgrp) < 0) {
            }
            setpgid(0, initial_pgrp);
        }
        job_control = false;
        update_signal_action(SIGTSTP);
        update_signal_action(SIGTTOU);
        update_signal_action(SIGTTIN);
        if (tty_fd >= 0) close(tty_fd);
        tty_fd = -1;
    }
}

void job_control_at_exit() {
    if (job_control && subshell_level == 0) switch_job_control(false);
}

// Collects whatever has ended without blocking or printing. Job states and JF_CHANGED are updated
// on the way, so a later listing can still report the jobs.
void reap_finished() {
    if (!jobs) return;
    while (wait_one(WAIT_NONBLOCK, -1) > 0) {
    }
}
