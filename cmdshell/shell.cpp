// The shell applet's start-up: built-in variables, command-line options,
// profile files and ENV, then the read-evaluate loop under the outermost
// error trap.
#include <signal.h>
#include <sys/utsname.h>

#include "cmdshell/shell.h"

// Brings the shell up and runs it until its input ends. sh_main sets variables, reads options,
// decides where commands come from and whether the shell is interactive, and only then installs
// signals and pushes the input. Profiles, ENV and a command string run next, and read_eval_loop
// takes the rest. Errors arrive as ShellError: start-up steps each have their own trap, while the
// outermost one either exits or cleans up and returns to the prompt.
extern char** environ;
const char* shell_arg0 = "sh";
const char* script_name = nullptr;

namespace {

void init_environment_vars() {
    assign_var_text("IFS= \t\n", VAR_FIXED_TEXT | VAR_NO_CALLBACK);
    // An IFS from the environment is replaced above and its export mark removed, so children do
    // not receive it.
    if (ShellVar* v = find_var("IFS")) v->flags &= ~VAR_EXPORT;
    assign_var_text("OPTIND=1", VAR_FIXED_TEXT);
    if (ShellVar* v = find_var("OPTIND")) v->flags &= ~VAR_EXPORT;
    const char* path = var_value_of("PATH");
    path_changed(path ? path : "");
    assign_var("PPID", int_text(static_cast<int>(getppid())), 0);
    const char* lvl = var_value_of("SHLVL");
    // SHLVL "2" becomes 3; an unset or non-numeric value counts as 0 and gives 1.
    long n = lvl ? strtol(lvl, nullptr, 10) : 0;
    assign_var("SHLVL", int_text(static_cast<int>(n + 1)), VAR_EXPORT);
    if (!var_value_of("HOSTNAME")) {
        struct utsname u;
        if (uname(&u) == 0) assign_var("HOSTNAME", u.nodename, 0);
    }
    const char* pwd = var_value_of("PWD");
    struct stat a, b;
    // An inherited PWD is kept only if it is absolute and names the same device and inode as ".",
    // which preserves a path through symbolic links. Otherwise getcwd supplies it, or an empty
    // string if that fails.
    bool keep = pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (!keep) {
        char buf[4096];
        assign_var("PWD", getcwd(buf, sizeof buf) ? buf : "", VAR_EXPORT);
    } else {
        assign_var("PWD", pwd, VAR_EXPORT);
    }
}

// Runs one start-up step; an error in it goes on with the next step.
template <class F>
void startup_step(F step) {
    try {
        step();
    } catch (const ShellError& e) {
        // An exit request ends the shell even during start-up, and a non-interactive shell ends on
        // any error.
        if (e.kind == ERR_EXIT || e.kind == ERR_EXIT_SHELL || !opt_on(OPT_i)) exit_shell(last_status);
        undo_all_redirections();
    }
}

// If the name cannot be expanded, its unexpanded text is used as the path.
void run_profile(const char* name) {
    std::string path;
    try {
        path = expand_text_dquoted(name);
    } catch (const ShellError&) {
        path = name;
    }
    run_file(path.c_str(), false);
}

}  // namespace

[[gnu::hot]] int sh_main(int argc, char** argv) {
    (void)argc;
    init_stack_guard();
    top_pid = getpid();
    pos = new PosParams;
    init_vars(environ);
    shell_arg0 = argv[0] ? argv[0] : "sh";
    bool login = argv[0] && argv[0][0] == '-';
    const char* command = nullptr;
    int first;
    // Monitor mode not given on the command line: set below for a shell on
    // a terminal (2 marks "not given").
    shell_opts[OPT_m] = 2;
    try {
        init_environment_vars();
        // Runs after the sentinel is set, so an explicit choice of monitor mode can be told from
        // none.
        first = read_shell_options(argv, 1, true, &login, &command);
    } catch (const ShellError&) {
        exit_shell(2);
    }
    bool monitor_given = shell_opts[OPT_m] != 2;
    if (!monitor_given) shell_opts[OPT_m] = 0;
    // With neither a command string nor an operand, commands come from standard input.
    if (!command && !argv[first]) shell_opts[OPT_s] = 1;
    if (!command && argv[first] && !opt_on(OPT_s)) {
        script_name = argv[first];
        shell_arg0 = argv[first];
        // The script name is not a parameter: "sh s.sh a b" gives $0 s.sh and $1 a.
        first++;
    } else if (command && argv[first]) {
        // After a command string the first operand is $0, so in "sh -c CMD name a" the parameter
        // $1 is a.
        shell_arg0 = argv[first];
        script_name = argv[first];
        first++;
    }
    if (!opt_on(OPT_i) && !command && opt_on(OPT_s) && isatty(0) && isatty(1)) shell_opts[OPT_i] = 1;
    // An interactive shell on a terminal runs job control: it takes a process
    // group and the terminal of its own, also when started by another program.
    if (opt_on(OPT_i) && !monitor_given && isatty(0) && isatty(2)) shell_opts[OPT_m] = 1;
    set_positional(argv + first);
    // Must follow the OPT_i decision above, since the interactive handlers depend on it.
    setup_shell_signals();
    if (opt_on(OPT_i)) signal(SIGHUP, SIG_DFL);
    apply_options();
    if (!command && !opt_on(OPT_s)) {
        try {
            push_file_input(script_name, 1);
        } catch (const ShellError&) {
            // A script that cannot be opened gives status 127.
            exit_shell(127);
        }
    }
    cmd_name = script_name;
    // Pushed before the profiles run, so standard input lies beneath them on the input stack.
    if (!command && opt_on(OPT_s)) push_fd_input(0);

    if (login) {
        startup_step([] { run_profile("/etc/profile"); });
        startup_step([] {
            if (var_value_of("HOME")) run_profile("$HOME/.profile");
        });
    }
    if (opt_on(OPT_i)) {
        startup_step([] {
            const char* env = var_value_of("ENV");
            if (env && *env) run_profile(env);
        });
    }
    if (command) {
        try {
            lineno = 0;
            // EF_EXIT_AFTER is left out when OPT_s is set, because the shell goes on to read
            // standard input after the command.
            run_text(command, opt_on(OPT_s) ? 0 : EF_EXIT_AFTER);
        } catch (const ShellError&) {
            exit_shell(last_status);
        }
        if (!opt_on(OPT_s)) exit_shell(last_status);
        push_fd_input(0);
    }
    if (opt_on(OPT_i) && !var_value_of("HISTFILE") && var_value_of("HOME")) {
        std::string h = std::string(var_value_of("HOME")) + "/.qsh_history";
        assign_var("HISTFILE", h.c_str(), 0);
    }
    // Depth of the lasting input; after an error, anything stacked above it, such as a sourced
    // file, is popped.
    int base_depth = input_depth();
    for (;;) {
        try {
            read_eval_loop(true);
            break;
        } catch (const ShellError& e) {
            // Jump and loop state left by the abandoned command would otherwise affect the next
            // one.
            pending_jump = 0;
            loop_level = 0;
            undo_all_redirections();
            // A forked subshell whose error unwinds this far must exit, or it would go on reading
            // the parent's input as a second shell.
            if (e.kind == ERR_EXIT || e.kind == ERR_EXIT_SHELL || !opt_on(OPT_i) || subshell_level > 0)
                exit_shell(last_status);
            if (e.kind == ERR_INTERRUPT && !interrupt_echoed) write_fully(2, "\n", 1);
            interrupt_echoed = false;
            while (input_depth() > base_depth) pop_input();
            discard_input();
            // Clears a ^C that has now been dealt with, so that check_interrupt does not raise it
            // again before the next command.
            take_interrupt();
        }
    }
    exit_shell(last_status);
}
