// The job table, job control and the shell's signal handling and traps:
// what the evaluator, the input reader and the builtins call.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "cmdshell/tree.h"

// How a child shell is forked.
enum ForkMode { FORK_FG = 0, FORK_BG = 1, FORK_NOJOB = 2 };

// ---- jobs (jobs.cpp) ----
extern pid_t top_pid, last_bg_pid;
extern int subshell_level;
pid_t fork_child(bool background, bool job);
int wait_pid_status(pid_t pid);
int status_from_wait(int raw);
[[noreturn]] void child_exit(int status);
// Makes a job for a command of nprocs processes; returns its index.
int new_job(int nprocs);
// Forks a child for job (or -1 for none); node gives the job text.
pid_t fork_child_shell(int job, ShellNode* node, int mode);
// Waits for a foreground job and returns its exit status.
int await_job(int job);
// Writes the jobs whose state changed (before a prompt).
void report_changed_jobs();
// Collects the statuses of children that ended, without blocking.
void reap_finished();
// Turns job control on or off (option m); never in a subshell.
void switch_job_control(bool on);
bool job_control_active();
// True (after printing the warning once) when an interactive shell about
// to exit still has a stopped job.
bool warn_stopped_jobs();
// Lets the terminal be read again after an end of input that was not acted on.
void input_clear_eof();
// Text of a command tree as shown in job lists.
std::string command_text(ShellNode* n);
// Gives the terminal back to the shell's starting process group.
void job_control_at_exit();
// The process-group / pid text "kill" gets for a %job argument.
std::string job_kill_targets(const char* spec);
// Job lookup for the builtins; raises the job errors.
int job_from_spec(const char* spec, bool need_job_control);
// The exit status of the job waited for by wait, or -1 when a trapped
// signal ended the wait; the status of a signal-ended wait is then
// 128 + that signal.
int wait_for_job_arg(int job);
int wait_any_job(bool next_only);
pid_t job_last_pid(int job);
int job_by_pid(pid_t pid);
void list_jobs(int mode);
void print_job(int job, int mode);
int restart_job(int job, bool foreground);

// While it lives, a child shell without jobs of its own sees its parent's
// jobs (so that $(jobs) reports them).
struct ParentJobsView {
    bool swapped;
    ParentJobsView();
    ~ParentJobsView();
};

enum JobListMode { JL_PGID = 1, JL_PIDS = 2, JL_CHANGED = 4, JL_STDERR = 8 };

// ---- signals and traps (traps.cpp) ----
extern volatile sig_atomic_t pending_signal;
// Interrupt hold counter: while above zero a SIGINT is only recorded; it
// is acted on when the counter drops back to zero (int_release).
extern int int_hold;
extern volatile sig_atomic_t got_sigchld;
extern int trap_exit_status;  // $? before the traps that are running; -1 none
// Records arrived signals; acts on the ones with traps between commands.
void run_traps();
// While above zero, run_node leaves arrived signals pending (a command
// substitution run inside the shell must not run the parent's traps).
extern int trap_hold;
// True when some trap (EXIT, ERR or a signal) has a non-empty action.
bool traps_set();
// Runs the EXIT trap once.
void run_exit_trap();
// On the way out with status: traps still pending (their errors ignored),
// then the EXIT trap.
void run_final_traps(int status);
// Runs the ERR trap after a failing command.
void run_err_trap();
// Without option E a function runs without the ERR trap; a trap the
// function sets itself stays after it.
struct ErrTrapSave {
    std::string* text;
    bool taken;
};
ErrTrapSave err_trap_function_enter();
void err_trap_function_leave(ErrTrapSave saved);
// Raises the interrupt when SIGINT is pending and not held or trapped.
void check_interrupt();
// Releases a hold taken with int_hold++.
void int_release();
bool take_interrupt();
// For the line editor: SIGINT or a trapped signal arrived.
bool interrupt_pending();
// The line editor's history (null without an editor).
const std::vector<std::string>* editor_history();
// True when a trapped signal (or untrapped SIGINT) is waiting.
bool trapped_signal_pending();
int pending_trapped_signal();
// A signal arrived that must end a blocking read (a trap or SIGINT).
bool read_interrupted();
// Signal set-up of a child shell (traps cleared, dispositions for a child).
void clear_traps_in_child();
void update_signal_action(int sig);
// Before a program replaces the shell: signals the shell ignores for its own
// sake (not by a trap, not inherited) go back to their defaults.
void signals_for_exec();
void init_shell_signals();
void setup_shell_signals();
// The last signal the handler saw, for the line editor; cleared on read.
bool editor_signal_pending();
