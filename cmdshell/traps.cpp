// Signals and traps: the shell's signal dispositions, the handler that only
// records what arrived, running trap actions between commands, the EXIT and
// ERR traps, and the trap builtin.
#include "cmdshell/shell.h"

// A signal passes through two stages. The handler on_signal records it in arrived[] and
// pending_signal; later, normal code calls run_traps to run the stored action, or check_interrupt
// to turn an untrapped SIGINT into an error or the shell's death. trap_text holds the actions, and
// trap_active mirrors the non-empty ones in a form the handler can read. set_trap changes a slot
// and then has update_signal_action bring the kernel's disposition into line, while
// clear_traps_in_child resets this state for a child shell.
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t got_sigchld = 0;
// The status from before the trap action now running, or -1 outside one; nested actions save and
// restore it.
int trap_exit_status = -1;
// While this is above zero, a SIGINT is recorded but not acted on. Leaving the hold through
// int_release lets a waiting interrupt take effect.
int int_hold = 0;
int trap_hold = 0;

namespace {

constexpr int TRAP_SLOTS = 129;  // 0 EXIT, 1..127 signals, 128 ERR
constexpr int ERR_SLOT = 128;
constexpr int MAX_SIG = 127;

// SM_UNSEEN means the inherited disposition has not been read yet. SM_HARD_IGNORED means the
// signal was found ignored, and no later change leaves that state.
enum SigMode : unsigned char { SM_UNSEEN = 0, SM_DEFAULT, SM_CAUGHT, SM_IGNORED, SM_HARD_IGNORED };

// Null means no trap, an empty string means the signal is ignored; the two must be kept apart.
std::string* trap_text[TRAP_SLOTS];
unsigned char sig_mode[MAX_SIG + 1];
volatile sig_atomic_t arrived[MAX_SIG + 1];
volatile sig_atomic_t trap_active[MAX_SIG + 1];  // signal has a non-empty action
volatile sig_atomic_t interactive_top = 0;
volatile sig_atomic_t editor_signal = 0;
bool in_err_trap = false;
bool some_trap_set = false;
// The parent's traps as a child shell inherited them, for `trap` listings.
std::vector<std::pair<int, std::string>>* parent_traps;

[[noreturn]] void die_of_sigint() {
    // With SIGINT unblocked and set to default, the raise kills the process, so the parent sees a
    // death by signal. The exit with 128 + 2 = 130 is a fallback.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    _exit(128 + SIGINT);
}

void on_signal(int sig) {
    if (sig == SIGCHLD) {
        got_sigchld = 1;
        // Without a trap action SIGCHLD must not reach pending_signal, or ended children would
        // send run_traps through its scan for nothing.
        if (!trap_active[SIGCHLD]) return;
    }
    if (sig < 1 || sig > MAX_SIG) return;
    editor_signal = sig;
    arrived[sig] = 1;
    pending_signal = sig;
    // With no hold and no interactive top level, the shell dies here instead of at the next check.
    // sa_mask blocks all signals during the handler, so the mask is cleared for the raise to act
    // at once.
    if (sig == SIGINT && !trap_active[SIGINT] && int_hold <= 0 && !interactive_top) {
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        raise(SIGINT);
    }
}

std::string trap_name(int i) {
    if (i == 0) return "EXIT";
    if (i == ERR_SLOT) return "ERR";
    const char* n = signal_table_name(i);
    return n ? n : std::to_string(i);
}

void set_trap(int slot, const char* action) {
    // Under the hold a SIGINT is just recorded while the slot is half changed. The count is
    // lowered directly, because int_release could throw before the disposition is updated.
    int_hold++;
    delete trap_text[slot];
    trap_text[slot] = action ? new std::string(action) : nullptr;
    if (slot >= 1 && slot <= MAX_SIG) trap_active[slot] = action && *action;
    if (action && *action) some_trap_set = true;
    // The first change made in a child ends the listing of its parent's traps.
    if (parent_traps) {
        delete parent_traps;
        parent_traps = nullptr;
    }
    int_hold--;
    if (slot >= 1 && slot <= MAX_SIG) update_signal_action(slot);
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

[[gnu::hot]] void update_signal_action(int sig) {
    if (sig < 1 || sig > MAX_SIG || sig == SIGKILL || sig == SIGSTOP) return;
    int want = SM_DEFAULT;
    if (trap_text[sig]) {
        want = trap_text[sig]->empty() ? SM_IGNORED : SM_CAUGHT;
    } else if (subshell_level == 0) {
        bool jc = job_control_active();
        if (sig == SIGINT && (opt_on(OPT_i) || opt_on(OPT_c) || !opt_on(OPT_s))) want = SM_CAUGHT;
        else if (sig == SIGQUIT) want = SM_IGNORED;
        else if (sig == SIGTERM && opt_on(OPT_i)) want = SM_IGNORED;
        else if ((sig == SIGTSTP || sig == SIGTTOU) && jc) want = SM_IGNORED;
    }
    // This overrides even an empty trap, since got_sigchld is set by the handler.
    if (sig == SIGCHLD) want = SM_CAUGHT;
    if (sig_mode[sig] == SM_UNSEEN) {
        struct sigaction old;
        // A number the system refuses stays unseen and is left alone.
        if (sigaction(sig, nullptr, &old) < 0) return;
        if (old.sa_handler == SIG_IGN) {
            bool jc_sig = sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
            sig_mode[sig] = jc_sig && job_control_active() ? SM_IGNORED : SM_HARD_IGNORED;
        } else {
            sig_mode[sig] = old.sa_handler == SIG_DFL ? SM_DEFAULT : SM_CAUGHT;
            if (old.sa_handler != SIG_DFL) sig_mode[sig] = SM_UNSEEN;  // someone else's handler: install ours
        }
    }
    // A signal found ignored stays so whatever trap asks, though the action text is still stored
    // and listed.
    if (sig_mode[sig] == SM_HARD_IGNORED || sig_mode[sig] == want) return;
    struct sigaction act = {};
    act.sa_handler = want == SM_CAUGHT ? on_signal : want == SM_IGNORED ? SIG_IGN : SIG_DFL;
    sigfillset(&act.sa_mask);
    act.sa_flags = 0;  // interrupted system calls return EINTR
    sigaction(sig, &act, nullptr);
    sig_mode[sig] = static_cast<unsigned char>(want);
}

void signals_for_exec() {
    for (int sig = 1; sig <= MAX_SIG; sig++) {
        // An ignored signal stays ignored across exec, so those the shell ignores for itself, such
        // as SIGQUIT, go back to default. Ones ignored by an empty trap or on entry are passed on
        // as they are.
        if (sig_mode[sig] != SM_IGNORED || trap_text[sig]) continue;
        signal(sig, SIG_DFL);
        sig_mode[sig] = SM_DEFAULT;
    }
}

[[gnu::hot]] void init_shell_signals() {
    interactive_top = opt_on(OPT_i) && subshell_level == 0;
    for (int sig : {SIGCHLD, SIGINT, SIGQUIT, SIGTERM}) update_signal_action(sig);
}

void setup_shell_signals() { init_shell_signals(); }

// subshell_level must be raised before this call, since update_signal_action applies the shell's
// own settings at level 0.
void clear_traps_in_child() {
    std::vector<std::pair<int, std::string>> copy;
    for (int i = 0; i < TRAP_SLOTS; i++)
        if (trap_text[i]) copy.push_back({i, *trap_text[i]});
    delete parent_traps;
    parent_traps = copy.empty() ? nullptr : new std::vector<std::pair<int, std::string>>(std::move(copy));
    for (int i = 0; i < TRAP_SLOTS; i++) {
        // Empty actions are kept: what the parent ignores stays ignored in the child.
        if (trap_text[i] && !trap_text[i]->empty()) {
            delete trap_text[i];
            trap_text[i] = nullptr;
        }
    }
    for (int sig = 1; sig <= MAX_SIG; sig++) {
        trap_active[sig] = 0;
        arrived[sig] = 0;
    }
    pending_signal = 0;
    interactive_top = 0;
    some_trap_set = false;
    for (int sig = 1; sig <= MAX_SIG; sig++)
        if (sig_mode[sig] != SM_UNSEEN) update_signal_action(sig);
}

bool traps_set() {
    // A quick no. The flag is not lowered when a trap is removed, so a true value still needs the
    // scan.
    if (!some_trap_set) return false;
    for (int i = 0; i < TRAP_SLOTS; i++)
        if (trap_text[i] && !trap_text[i]->empty()) return true;
    return false;
}

bool trapped_signal_pending() {
    if (!pending_signal) return false;
    for (int sig = 1; sig <= MAX_SIG; sig++)
        if (arrived[sig] && trap_active[sig]) return true;
    return false;
}

int pending_trapped_signal() {
    for (int sig = 1; sig <= MAX_SIG; sig++)
        if (arrived[sig] && trap_active[sig]) return sig;
    return 0;
}

bool read_interrupted() {
    return trapped_signal_pending() || (arrived[SIGINT] && !trap_text[SIGINT]);
}

bool interrupt_pending() { return read_interrupted(); }

// Consumes an untrapped SIGINT, leaving the caller to deal with it; a later check_interrupt will
// not see it.
bool take_interrupt() {
    bool r = arrived[SIGINT] && !trap_active[SIGINT];
    if (r) arrived[SIGINT] = 0;
    return r;
}

void check_interrupt() {
    if (int_hold > 0 || !arrived[SIGINT] || trap_active[SIGINT]) return;
    if (trap_text[SIGINT]) {  // ignored
        arrived[SIGINT] = 0;
        return;
    }
    arrived[SIGINT] = 0;
    // Anything but the interactive top level dies of the signal; that one unwinds with status 130
    // instead.
    if (!(opt_on(OPT_i) && subshell_level == 0)) die_of_sigint();
    last_status = 130;
    throw ShellError{ERR_INTERRUPT};
}

void int_release() {
    // The last release may throw or end the process, so shared state must be consistent before it.
    if (--int_hold <= 0) {
        int_hold = 0;
        check_interrupt();
    }
}

bool editor_signal_pending() {
    bool r = editor_signal != 0;
    editor_signal = 0;
    return r;
}

void run_traps() {
    if (!pending_signal) return;
    // Cleared before the scan, so a signal arriving while an action runs sets it again and the
    // next call finds it.
    pending_signal = 0;
    int saved = last_status;
    int prev_exit = trap_exit_status;
    trap_exit_status = saved;
    for (int sig = 1; sig <= MAX_SIG; sig++) {
        if (!arrived[sig]) continue;
        // A jump left by an earlier action has to finish first. The remaining signals stay in
        // arrived[], and pending_signal is set again for the next call.
        if (pending_jump) {
            pending_signal = sig;
            break;
        }
        if (sig == SIGINT && !trap_text[SIGINT]) continue;  // stays for check_interrupt
        arrived[sig] = 0;
        if (!trap_text[sig] || trap_text[sig]->empty()) continue;
        // Copied because the action may replace or delete its own trap.
        std::string action = *trap_text[sig];
        int saved_line = lineno;
        try {
            run_text(action.c_str(), 0);
        } catch (const ShellError& e) {
            lineno = saved_line;
            // A failing action is reported and the shell goes on.
            if (e.kind != ERR_ORDINARY) {
                trap_exit_status = prev_exit;
                throw;
            }
        }
        lineno = saved_line;
        // The interrupted code gets its status back, except when the action returns, whose status
        // must stand.
        if (!(pending_jump & (JUMP_RETURN | JUMP_RETURN_DEFAULT))) last_status = saved;
    }
    trap_exit_status = prev_exit;
    check_interrupt();
}

void run_final_traps(int status) {
    last_status = status;
    if (pending_signal) {
        try {
            run_traps();
        } catch (const ShellError&) {
        }
    }
    run_exit_trap();
}

void run_exit_trap() {
    if (!trap_text[0]) return;
    std::string action = *trap_text[0];
    // Removed before it runs, so an exit inside the action cannot start it again.
    delete trap_text[0];
    trap_text[0] = nullptr;
    if (action.empty()) return;
    int saved = last_status;
    int prev_exit = trap_exit_status;
    trap_exit_status = saved;
    try {
        run_text(action.c_str(), 0);
        last_status = saved;
    } catch (const ShellError& e) {
        // `exit n` in the trap sets the status; anything else keeps ours.
        if (e.kind != ERR_EXIT) last_status = saved;
    }
    trap_exit_status = prev_exit;
}

void run_err_trap() {
    // in_err_trap stops a failing command inside the action from starting the action again.
    if (!trap_text[ERR_SLOT] || trap_text[ERR_SLOT]->empty() || in_err_trap) return;
    std::string action = *trap_text[ERR_SLOT];
    int saved = last_status, saved_line = lineno;
    in_err_trap = true;
    {
        ScopeExit restore{[&] {
            in_err_trap = false;
            lineno = saved_line;
        }};
        try {
            run_text(action.c_str(), 0);
        } catch (const ShellError& e) {
            if (e.kind != ERR_ORDINARY) throw;
        }
    }
    last_status = saved;
}

// Without OPT_E a function does not see the caller's ERR trap. The text moves out of the slot, and
// the result must be handed to err_trap_function_leave, which restores or frees it.
ErrTrapSave err_trap_function_enter() {
    if (opt_on(OPT_E) || !trap_text[ERR_SLOT]) return {nullptr, false};
    ErrTrapSave s{trap_text[ERR_SLOT], true};
    trap_text[ERR_SLOT] = nullptr;
    return s;
}

void err_trap_function_leave(ErrTrapSave saved) {
    if (!saved.taken) return;
    if (trap_text[ERR_SLOT]) delete saved.text;  // the function set its own
    else trap_text[ERR_SLOT] = saved.text;
}

int trap_builtin(int argc, char** argv) {
    builtin_getopt(argv, "");
    char** ap = argv + bopt_index;
    (void)argc;
    if (!*ap) {
        std::string out;
        if (parent_traps && subshell_level > 0) {
            for (auto& [i, a] : *parent_traps) out += "trap -- " + single_quote(a) + " " + trap_name(i) + "\n";
        } else {
            for (int i = 0; i < TRAP_SLOTS; i++)
                if (trap_text[i]) out += "trap -- " + single_quote(*trap_text[i]) + " " + trap_name(i) + "\n";
        }
        out_write(out);
        return 0;
    }
    const char* action = nullptr;
    // With "trap 2 15" the first operand is all digits, so both are signals to reset. A lone
    // operand is a signal too, while "trap 'echo hi' INT" takes the first as the action.
    if (ap[1] && !all_digits(ap[0])) action = *ap++;
    if (action && strcmp(action, "-") == 0) action = nullptr;
    int status = 0;
    for (; *ap; ap++) {
        int slot;
        if (strcmp(*ap, "ERR") == 0) slot = ERR_SLOT;
        else slot = signal_number(*ap);
        if (slot < 0 || slot > MAX_SIG + 1) {
            sh_warn("%s: invalid signal specification", *ap);
            status = 1;
            continue;
        }
        if (slot >= 1 && slot <= MAX_SIG && sig_mode[slot] == SM_UNSEEN) update_signal_action(slot);
        set_trap(slot, action);
    }
    return status;
}
