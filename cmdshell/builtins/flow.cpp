// Builtins that steer evaluation: break, continue, return, exit, eval,
// `.`/source, exec and command.
#include "cmdshell/builtins/builtins.h"
#include "cmdshell/jobs.h"

// Carries out the builtins that change what runs next. break and return leave their request in
// pending_jump, with jump_levels or last_status beside it, and return normally, while exit throws
// ShellError and exec hands the process over to another program. eval and . run more shell text
// under a changed cmd_name, which a ScopeExit puts back. The command builtin here deals with
// describing names, through describe_command.
int break_builtin(int argc, char** argv) {
    int n = argc > 1 ? parse_number(argv[1]) : 1;
    if (n < 1) sh_error("Illegal number: %s", argv[1]);
    // Too large a count means the outermost loop: break 5 inside two loops gives n = 2. Outside a
    // loop n becomes 0 and no jump is requested.
    if (n > loop_level) n = loop_level;
    if (n > 0) {
        pending_jump = argv[0][0] == 'b' ? JUMP_BREAK : JUMP_CONTINUE;
        jump_levels = n;
    }
    return 0;
}

int return_builtin(int argc, char** argv) {
    if (argc > 1) {
        // The mask keeps the low eight bits, so return 257 gives 1.
        last_status = parse_number(argv[1]) & 0xff;
        pending_jump = JUMP_RETURN;
        return last_status;
    }
    // Without a number last_status stays as it is, and the separate flag records that none was
    // given.
    pending_jump = JUMP_RETURN_DEFAULT;
    return last_status;
}

int exit_builtin(int argc, char** argv) {
    if (warn_stopped_jobs()) return 0;
    if (argc > 1) last_status = parse_number(argv[1]) & 0xff;
    else if (trap_exit_status >= 0) last_status = trap_exit_status;
    throw ShellError{ERR_EXIT};
}

int eval_builtin(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    // The arguments, joined by single spaces, form one line of shell text, and the newline ends
    // it.
    text += '\n';
    const char* saved = cmd_name;
    cmd_name = nullptr;
    int status;
    cmd_name = script_name;
    // Puts cmd_name back even when run_text leaves by an exception.
    ScopeExit restore{[&] { cmd_name = saved; }};
    status = run_text(text.c_str(), 0);
    return status;
}

// The file a `.` name stands for: as given when it has a slash, else the
// first regular file found in PATH.
static std::string find_dot_file(const char* name) {
    if (strchr(name, '/')) return name;
    const char* path = var_value_of("PATH");
    std::string p = path ? path : "";
    size_t i = 0;
    for (;;) {
        size_t j = p.find(':', i);
        std::string el = p.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // A % in a PATH element starts a mark. /lib%func is searched as /lib, while an element
        // with another mark is passed over.
        size_t pct = el.find('%');
        bool skip = pct != std::string::npos && el.substr(pct + 1) != "func";
        if (pct != std::string::npos) el.resize(pct);
        if (!skip) {
            std::string cand = el.empty() ? std::string(name) : el + "/" + name;
            struct stat st;
            if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return cand;
        }
        if (j == std::string::npos) break;
        i = j + 1;
    }
    sh_error("%s: not found", name);
}

int dot_builtin(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string file = find_dot_file(argv[1]);
    PosParams* saved_pos = nullptr;
    // Extra arguments become the positional parameters while the file runs; without them it works
    // on the caller's own.
    if (argc > 2) {
        saved_pos = pos;
        pos = new PosParams;
        for (int i = 2; i < argc; i++) pos->args.emplace_back(argv[i]);
    }
    const char* saved_cmd = cmd_name;
    // cmd_name points into this string, so it is declared outside the block and outlives the
    // restore step.
    std::string name = file;
    cmd_name = name.c_str();
    int saved_line = lineno;
    int status;
    {
        ScopeExit restore{[&] {
            cmd_name = saved_cmd;
            lineno = saved_line;
            if (saved_pos) {
                delete pos;
                pos = saved_pos;
            }
        }};
        push_file_input(file.c_str(), 1);
        // Built after restore and so destroyed before it: the input is popped first, then
        // cmd_name, lineno and the parameters come back, on an exception too.
        ScopeExit pop{[] { pop_input(); }};
        status = read_eval_loop(false);
    }
    // A return inside the file ends just that file, so both return flags are cleared here. Other
    // requests, such as a pending break, stay set.
    pending_jump &= ~(JUMP_RETURN | JUMP_RETURN_DEFAULT);
    return status;
}

int exec_builtin(int argc, char** argv) {
    int i = 1;
    const char* name0 = nullptr;
    if (argv[i] && strcmp(argv[i], "--") == 0) i++;
    else if (argv[i] && strcmp(argv[i], "-a") == 0 && argv[i + 1]) {
        name0 = argv[i + 1];
        i += 2;
    }
    if (i >= argc) return 0;
    shell_opts[OPT_i] = 0;
    apply_options();
    subshell_level++;
    std::vector<char*> args(argv + i, argv + argc);
    // Keeps the real name at hand, because args[0] may be replaced by the -a name below.
    std::string real = args[0];
    args.push_back(nullptr);
    const char* path = var_value_of("PATH");
    CommandEntry entry;
    locate_command(real.c_str(), &entry, LOOK_NO_FUNC | LOOK_NOT_PATH, path ? path : "");
    if (name0) {
        // Search with the real name, run with the given argument zero.
        std::string full = path_for(real.c_str(), entry.index, path ? path : "");
        if (entry.kind == CMD_EXTERNAL || strchr(real.c_str(), '/')) {
            std::vector<char*> env = build_environment();
            args[0] = const_cast<char*>(name0);
            // A successful execve discards the process's memory, and buffered output would be lost
            // with it.
            out_flush();
            execve(full.c_str(), args.data(), env.data());
        }
        // Reached when execve failed or was not tried, as it returns on failure alone. The real
        // name goes back in for exec_external.
        args[0] = real.data();
    }
    out_flush();
    fflush(nullptr);
    exec_external(args.data(), path ? path : "", entry.kind == CMD_EXTERNAL ? entry.index : -1);
}

int command_builtin(int argc, char** argv) {
    bool describe = false, long_form = false, default_path = false;
    int c;
    while ((c = builtin_getopt(argv, "pvV")) != 0) {
        if (c == 'p') default_path = true;
        else {
            describe = true;
            long_form = c == 'V';
        }
    }
    if (!describe) return 0;
    // With -p the lookup uses a fixed path, whatever PATH holds.
    const char* path = default_path ? "/bin:/usr/bin" : var_value_of("PATH");
    int status = 0;
    // The last name decides the status, even if an earlier one was not found.
    for (int i = bopt_index; i < argc; i++) status = describe_command(argv[i], long_form, path ? path : "");
    return status;
}
