// The evaluator: runs parse trees (lists, conditionals, loops, case,
// functions, pipelines, subshells, background commands and simple
// commands), and the read-evaluate loop.
#include <sys/wait.h>

#include "cmdshell/shell.h"

int last_status = 0, subst_status = 0, pending_jump = 0, jump_levels = 0, loop_level = 0, func_depth = 0;
ShellStack* exec_arena = nullptr;

namespace {

// Puts descriptors back and drops temporary variables however a command ends.
struct CommandGuard {
    bool redirs = false, frame = false, drop = false;
    ~CommandGuard() {
        if (redirs) undo_redirections(drop);
        if (frame) pop_local_frame();
    }
};

// The argument list of a simple command, taken from a few kept between
// commands so that its storage is reused (commands nest through functions).
std::vector<std::vector<std::string>>* spare_args;

struct ArgsBuffer {
    std::vector<std::string> args;
    ArgsBuffer() {
        if (spare_args && !spare_args->empty()) {
            args = std::move(spare_args->back());
            spare_args->pop_back();
        } else {
            args.reserve(8);
        }
    }
    ~ArgsBuffer() {
        if (!spare_args) spare_args = new std::vector<std::vector<std::string>>;
        if (spare_args->size() >= 8 || args.capacity() > 64) return;
        args.clear();
        spare_args->push_back(std::move(args));
    }
};

// Ends the shell for `set -e` or after its last command; nothing needs to be
// unwound on the way out.
[[noreturn]] void errexit_now(int status) {
    last_status = status;
    exit_shell(status);
}

// Loop bookkeeping after break/continue: true when the loop must stop.
bool loop_should_stop() {
    if (pending_jump & (JUMP_BREAK | JUMP_CONTINUE)) {
        if (--jump_levels > 0) return true;
        bool brk = pending_jump == JUMP_BREAK;
        pending_jump = 0;
        return brk;
    }
    return pending_jump != 0;
}

bool trace_safe_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || strchr("+,-./:@]^_", c);
}

std::string trace_word(const std::string& s) {
    bool plain = !s.empty();
    for (unsigned char c : s)
        if (!trace_safe_char(c)) plain = false;
    if (is_keyword(s)) plain = false;
    return plain ? s : single_quote(s);
}

bool in_trace = false;

void write_trace(const std::vector<std::string>& assigns, const std::vector<std::string>& args) {
    if (in_trace) return;
    in_trace = true;
    std::string line;
    const char* ps4 = var_value_of("PS4");
    try {
        line = ps4 ? expand_text_dquoted(ps4) : std::string();
    } catch (const ShellError&) {
        line = ps4 ? ps4 : "";
    }
    in_trace = false;
    bool sep = false;
    for (auto& a : assigns) {
        size_t eq = a.find('=');
        if (sep) line += ' ';
        line.append(a, 0, eq + 1);
        std::string v = a.substr(eq + 1);
        line += trace_word(v);
        sep = true;
    }
    for (size_t i = 0; i < args.size(); i++) {
        if (sep) line += ' ';
        line += trace_word(args[i]);
        sep = true;
    }
    line += '\n';
    int fd = 2;
    const char* t = var_value_of("BASH_XTRACEFD");
    if (t && *t && strspn(t, "0123456789") == strlen(t)) fd = atoi(t);
    // The trace goes where the descriptor was before the command's own
    // redirections.
    fd = fd_before_redirections(fd);
    out_flush();
    if (fd >= 0) write_fully(fd, line.data(), line.size());
}

int run_builtin(const BuiltinEntry* b, std::vector<std::string>& args, bool special) {
    char* small[16];
    std::vector<char*> big;
    char** argv = small;
    if (args.size() >= 16) {
        big.resize(args.size() + 1);
        argv = big.data();
    }
    for (size_t i = 0; i < args.size(); i++) argv[i] = args[i].data();
    argv[args.size()] = nullptr;
    const char* saved_cmd = cmd_name;
    cmd_name = b->name;
    builtin_getopt_reset();
    out_flush();
    out_errno = 0;
    int status;
    try {
        status = b->fn(static_cast<int>(args.size()), argv);
    } catch (const ShellError& e) {
        cmd_name = saved_cmd;
        out_flush();
        out_errno = 0;
        if (e.kind == ERR_ORDINARY && !special) return 2;
        throw;
    }
    out_flush();
    if (out_errno) {
        // A failed write (a full disk, a closed pipe) is told once, with its cause.
        sh_warn("write error: %s", strerror(out_errno));
        out_errno = 0;
        status = 1;
    }
    cmd_name = saved_cmd;
    return status;
}

int call_function(ShellFunction* f, std::vector<std::string>& args, int flags) {
    f->refs++;
    ShellStack* saved_arena = exec_arena;
    exec_arena = f->arena.get();
    PosParams* saved_pos = pos;
    const char* saved_name = funcname;
    std::string name = args[0];
    pos = new PosParams;
    pos->args.assign(args.begin() + 1, args.end());
    funcname = name.c_str();
    func_depth++;
    int saved_loop = loop_level;
    loop_level = 0;
    ErrTrapSave err_trap = err_trap_function_enter();
    int status;
    {
        ScopeExit restore{[&] {
            err_trap_function_leave(err_trap);
            func_depth--;
            loop_level = saved_loop;
            delete pos;
            pos = saved_pos;
            funcname = saved_name;
            exec_arena = saved_arena;
            if (--f->refs == 0) delete f;
        }};
        status = run_node(f->body, flags & EF_CONDITION);
    }
    pending_jump &= ~(JUMP_RETURN | JUMP_RETURN_DEFAULT);
    return status;
}

// The words of a simple command expanded into args. Arguments of the form
// name=value of alias, export, local and readonly (also behind `command`)
// expand as assignments: no field splitting, tilde after = and :.
void expand_command_words(ShellNode* n, std::vector<std::string>& args) {
    const BuiltinEntry* assign_builtin = nullptr;
    bool decided = false;
    for (ShellNode* w = n->words; w; w = w->next) {
        if (assign_builtin && is_assignment_word(w->text)) {
            args.push_back(expand_one(w, XF_TILDE | XF_ASSIGN_TILDE));
        } else {
            expand_word(w, args, XF_SPLIT_GLOB | XF_TILDE);
        }
        if (!decided && !args.empty()) {
            // The command word, after any `command [-p] [--]` in front.
            size_t k = 0;
            while (k < args.size() && args[k][0] == 'c' && args[k] == "command") {
                k++;
                while (k < args.size() && (args[k] == "-p" || args[k] == "--")) {
                    bool end = args[k++] == "--";
                    if (end) break;
                }
            }
            if (k < args.size()) {
                decided = true;
                // Only alias, export, local and readonly take assignments.
                char c0 = args[k][0];
                const BuiltinEntry* b = c0 == 'a' || c0 == 'e' || c0 == 'l' || c0 == 'r' ? find_builtin(args[k]) : nullptr;
                if (b && (b->flags & BF_ASSIGN)) assign_builtin = b;
            }
        }
    }
}

// `command [-p] [--] name`: removed from args; the name is then looked up
// without functions (and with -p in the default PATH). Returns whether a
// `command` was removed.
bool strip_command_prefix(std::vector<std::string>& args, const char*& path, int& look) {
    size_t first = 0;
    bool via_command = false;
    while (first < args.size() && args[first][0] == 'c' && args[first] == "command") {
        size_t k = first + 1;
        bool use_default = false, describe = false;
        for (; k < args.size() && args[k][0] == '-' && args[k].size() > 1; k++) {
            if (args[k] == "--") {
                k++;
                break;
            }
            if (args[k] == "-p") use_default = true;
            else {
                describe = true;
                break;
            }
        }
        if (describe || k >= args.size()) break;
        first = k;
        via_command = true;
        look |= LOOK_NO_FUNC;
        if (use_default) {
            path = "/bin:/usr/bin";
            look |= LOOK_NOT_PATH;
        }
    }
    if (first) args.erase(args.begin(), args.begin() + first);
    return via_command;
}

// The assignments before the command: kept in the shell (permanent: no
// command, or a special builtin) or as exported locals of this command.
// Returns whether PATH was among them.
bool run_assignments(ShellNode* n, const std::vector<std::string>& args, bool permanent, bool is_exec) {
    std::vector<std::string> assigns;
    bool path_assigned = false;
    for (ShellNode* a = n->assigns; a; a = a->next) {
        std::string text = expand_one(a, XF_TILDE | XF_ASSIGN_TILDE);
        if (text[0] == 'P' && text.compare(0, 5, "PATH=") == 0) path_assigned = true;
        if (opt_on(OPT_x)) assigns.push_back(text);
        if (permanent) assign_var_text(text.c_str(), is_exec && args.size() > 1 ? VAR_EXPORT : 0);
        else save_as_local(text.c_str(), VAR_EXPORT);
    }
    if (opt_on(OPT_x)) write_trace(assigns, args);
    return path_assigned;
}

// A program: replaces the shell when it is the last command, else runs in
// a child waited for.
int run_program(ShellNode* n, std::vector<std::string>& args, const char* path, int index, int flags) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The last command may replace the shell, unless a trap must still
    // run when the shell ends.
    if ((flags & EF_EXIT_AFTER) && !traps_set()) {
        out_flush();
        fflush(nullptr);
        exec_external(argv.data(), path, index);
    }
    int job = new_job(1);
    pid_t pid = fork_child_shell(job, n, FORK_FG);
    if (pid == 0) finish_child([&]() -> int { exec_external(argv.data(), path, index); });
    return await_job(job);
}

int run_simple(ShellNode* n, int flags) {
    lineno = n->line;
    // A command that expands to no words has the status of its last
    // command substitution, those of its words included.
    subst_status = 0;
    ArgsBuffer holder;
    std::vector<std::string>& args = holder.args;
    expand_command_words(n, args);
    lineno = n->line;

    const char* path = path_value();
    if (!path) path = "";
    int look = 0;
    bool via_command = strip_command_prefix(args, path, look);

    CommandEntry entry{CMD_UNKNOWN, -1, nullptr, nullptr};
    if (!args.empty()) locate_command(args[0].c_str(), &entry, look, path);
    bool special = entry.kind == CMD_BUILTIN && (entry.builtin->flags & BF_SPECIAL) && !via_command;
    bool is_exec = entry.kind == CMD_BUILTIN && strcmp(entry.builtin->name, "exec") == 0;

    CommandGuard guard;
    open_redir_frame();
    guard.redirs = true;
    if (apply_redirections_safe(n->redirs)) {
        if (special) throw ShellError{ERR_ORDINARY};
        return 1;
    }

    bool permanent = args.empty() || special;
    if ((!permanent && n->assigns) || entry.kind == CMD_FUNCTION) {
        push_local_frame();
        guard.frame = true;
    }
    bool path_assigned = run_assignments(n, args, permanent, is_exec);
    lineno = n->line;
    std::string new_path;
    if (path_assigned && !(look & LOOK_NOT_PATH) && !args.empty() &&
        (entry.kind == CMD_EXTERNAL || entry.kind == CMD_UNKNOWN)) {
        // A PATH given to this command is the one to search.
        const char* p = path_value();
        new_path = p ? p : "";
        path = new_path.c_str();
        look |= LOOK_NOT_PATH;
        locate_command(args[0].c_str(), &entry, look, path);
    }

    if (args.empty()) return subst_status;
    if (opt_on(OPT_i) && func_depth == 0 && subshell_level == 0) assign_var("_", args.back().c_str(), 0);
    switch (entry.kind) {
    case CMD_UNKNOWN:
        // Report only now, after the redirections and assignments.
        locate_command(args[0].c_str(), &entry, look | LOOK_REPORT, path);
        if (entry.kind == CMD_UNKNOWN) return 127;
        return run_program(n, args, path, entry.index, flags);
    case CMD_EXTERNAL: return run_program(n, args, path, entry.index, flags);
    case CMD_FUNCTION: return call_function(entry.func, args, flags);
    case CMD_BUILTIN: {
        int status = run_builtin(entry.builtin, args, special);
        if (is_exec) guard.drop = true;
        return status;
    }
    default: return 127;
    }
}

int run_pipeline(ShellNode* n) {
    // Look plain command names up here, so that the table of this shell
    // (not only the children's copies) learns where they are.
    const char* path = path_value();
    for (ShellList* c = n->cmds; c; c = c->next) {
        ShellNode* w = c->node->kind == NK_SIMPLE ? c->node->words : nullptr;
        if (!w || strchr(w->text, '/')) continue;
        bool plain = true;
        for (const char* t = w->text; *t; t++)
            if (is_marker(static_cast<unsigned char>(*t))) plain = false;
        if (!plain) continue;
        CommandEntry e;
        locate_command(w->text, &e, 0, path ? path : "");
    }
    int prev = -1;
    int count = 0;
    for (ShellList* c = n->cmds; c; c = c->next) count++;
    int job = new_job(count);
    for (ShellList* c = n->cmds; c; c = c->next) {
        int fds[2] = {-1, -1};
        if (c->next && pipe(fds) < 0) {
            if (prev >= 0) close(prev);
            sh_error("can't create pipe: %s", strerror(errno));
        }
        pid_t pid = fork_child_shell(job, c->node, n->background ? FORK_BG : FORK_FG);
        if (pid == 0) {
            if (prev >= 0) {
                dup2(prev, 0);
                close(prev);
            }
            if (fds[1] >= 0) {
                close(fds[0]);
                dup2(fds[1], 1);
                close(fds[1]);
            }
            finish_child([&] { return run_node(c->node, EF_EXIT_AFTER); });
        }
        if (prev >= 0) close(prev);
        if (fds[1] >= 0) close(fds[1]);
        prev = fds[0];
    }
    if (n->background) return 0;
    return await_job(job);
}

int run_in_child(ShellNode* n, bool background, int condition) {
    int job = new_job(1);
    pid_t pid = fork_child_shell(job, n, background ? FORK_BG : FORK_FG);
    if (pid == 0) {
        finish_child([&] {
            apply_redirections(n->redirs, false);
            // A subshell where errexit is ignored ignores it inside too.
            return run_node(n->left, EF_EXIT_AFTER | condition);
        });
    }
    if (background) return 0;
    return await_job(job);
}

// `a && b || c` and `a; b; c` are trees that lean to the left, as deep
// as the list is long: they are walked along their left edge with a loop
// (no recursion per element), running the right sides on the way back up.
int run_chain(ShellNode* n, int flags) {
    auto joins = [](ShellNode* m) { return m->kind == NK_AND || m->kind == NK_OR || m->kind == NK_SEQ; };
    int inner = flags & ~EF_EXIT_AFTER;
    auto left_flags = [inner](ShellNode* m) { return m->kind == NK_SEQ ? inner : inner | EF_CONDITION; };
    if (!joins(n->left)) {
        int status = run_node(n->left, left_flags(n));
        if (pending_jump) return status;
        if (n->kind == NK_SEQ || (n->kind == NK_AND) == (status == 0)) status = run_node(n->right, flags);
        return status;
    }
    // Most lists are short: their spine fits in a small array.
    ShellNode* small_spine[32];
    int small_flags[32];
    std::vector<ShellNode*> big_spine;
    std::vector<int> big_flags;
    size_t count = 0;
    ShellNode* m = n;
    for (; joins(m); m = m->left) count++;
    ShellNode** spine = small_spine;
    int* spine_flags = small_flags;
    if (count > 32) {
        big_spine.resize(count);
        big_flags.resize(count);
        spine = big_spine.data();
        spine_flags = big_flags.data();
    }
    count = 0;
    for (m = n; joins(m); m = m->left) spine[count++] = m;
    // The flags a node is run with: the top one gets the caller's; every
    // other is the left side of its parent.
    int f = flags;
    for (size_t i = 0; i < count; i++) {
        spine_flags[i] = f;
        f = left_flags(spine[i]) | (f & EF_CONDITION);
    }
    int status = run_node(m, f);
    for (size_t i = count; i-- > 0;) {
        if (pending_jump) break;
        ShellNode* c = spine[i];
        if (c->kind == NK_SEQ || (c->kind == NK_AND) == (status == 0)) status = run_node(c->right, spine_flags[i]);
        last_status = status;
    }
    return status;
}

}  // namespace

[[gnu::hot]] int run_node(ShellNode* n, int flags) {
    if (!n || opt_on(OPT_n)) return 0;
    check_stack();
    if (pending_signal && !trap_hold) run_traps();
    int status = 0;
    int inner = flags & ~EF_EXIT_AFTER;
    switch (n->kind) {
    case NK_SIMPLE:
        status = run_simple(n, flags);
        break;
    case NK_PIPE:
        status = n->cmds && !n->cmds->next ? run_node(n->cmds->node, flags) : run_pipeline(n);
        break;
    case NK_REDIR: {
        lineno = n->line;
        CommandGuard guard;
        open_redir_frame();
        guard.redirs = true;
        if (apply_redirections_safe(n->redirs)) status = 1;
        else status = run_node(n->left, inner);
        break;
    }
    case NK_SUBSHELL:
        lineno = n->line;
        // The last command may run its subshell in place, unless a trap
        // of this shell must still run when it ends.
        if ((flags & EF_EXIT_AFTER) && !traps_set()) {
            apply_redirections(n->redirs, false);
            status = run_node(n->left, flags);
        } else {
            status = run_in_child(n, false, flags & EF_CONDITION);
        }
        break;
    case NK_BACKGROUND:
        status = run_in_child(n, true, 0);
        break;
    case NK_AND:
    case NK_OR:
    case NK_SEQ:
        status = run_chain(n, flags);
        last_status = status;
        return status;
    case NK_IF:
        status = run_node(n->left, inner | EF_CONDITION);
        if (pending_jump) break;
        if (status == 0) status = run_node(n->right, flags);
        else status = n->third ? run_node(n->third, flags) : 0;
        last_status = status;
        return status;
    case NK_WHILE:
    case NK_UNTIL: {
        loop_level++;
        for (;;) {
            int c = run_node(n->left, inner | EF_CONDITION);
            if (pending_jump) {
                if (loop_should_stop()) break;
                continue;
            }
            if ((n->kind == NK_WHILE) != (c == 0)) break;
            status = run_node(n->right, inner);
            if (pending_jump && loop_should_stop()) break;
        }
        loop_level--;
        break;
    }
    case NK_FOR: {
        lineno = n->line;
        std::vector<std::string> items;
        for (ShellNode* w = n->words; w; w = w->next) expand_word(w, items, XF_SPLIT_GLOB | XF_TILDE);
        loop_level++;
        for (auto& it : items) {
            assign_var(n->text, it.c_str(), 0);
            status = run_node(n->right, inner);
            if (pending_jump && loop_should_stop()) break;
        }
        loop_level--;
        break;
    }
    case NK_CASE: {
        lineno = n->line;
        std::string subject = expand_one(n->left, XF_TILDE);
        for (ShellNode* item = n->words; item; item = item->next) {
            for (ShellNode* p = item->words; p; p = p->next) {
                std::string pat = expand_case_pattern(p);
                if (pattern_match(pat.c_str(), subject.c_str())) {
                    status = run_node(item->right, inner);
                    last_status = status;
                    return status;
                }
            }
        }
        break;
    }
    case NK_FUNCDEF:
        define_function(n->text, n->right, n->line);
        status = 0;
        break;
    case NK_NOT:
        status = run_node(n->left, inner | EF_CONDITION) == 0 ? 1 : 0;
        last_status = status;
        return status;
    default:
        break;
    }
    last_status = status;
    if (pending_signal && !trap_hold) run_traps();
    if (status && !(flags & EF_CONDITION) && !pending_jump) {
        switch (n->kind) {
        case NK_SIMPLE: case NK_PIPE: case NK_REDIR: case NK_SUBSHELL: case NK_BACKGROUND:
            run_err_trap();
            if (opt_on(OPT_e)) errexit_now(status);
            break;
        default:
            break;
        }
    }
    if (flags & EF_EXIT_AFTER) errexit_now(status);
    return status;
}

[[gnu::hot]] int run_text(const char* text, int flags) {
    push_string_input(text);
    ShellStack *saved_current = current_arena, *saved_exec = exec_arena;
    ArenaRef arena;  // the arena of the line being run
    ScopeExit restore{[&] {
        pop_input();
        current_arena = saved_current;
        exec_arena = saved_exec;
    }};
    int status = 0;
    for (;;) {
        arena = ArenaRef::fresh();
        current_arena = exec_arena = arena.get();
        ShellNode* n = parse_command_line(false);
        if (n == PARSE_EOF) break;
        if (n) {
            int f = flags & EF_CONDITION;
            if ((flags & EF_EXIT_AFTER) && input_rest_blank()) f |= EF_EXIT_AFTER;
            status = run_node(n, f);
        }
        if (pending_jump) break;
    }
    return status;
}

int read_eval_loop(bool top) {
    ShellStack *saved_current = current_arena, *saved_exec = exec_arena;
    ArenaRef arena;  // the arena of the line being run
    int status = 0;
    int eof_count = 0;
    for (;;) {
        arena = ArenaRef::fresh();
        current_arena = exec_arena = arena.get();
        bool interactive = top && opt_on(OPT_i);
        ShellNode* n = parse_command_line(interactive);
        if (n == PARSE_EOF) {
            if (interactive && warn_stopped_jobs()) {
                input_clear_eof();
                continue;
            }
            if (interactive && opt_on(OPT_I) && ++eof_count < 50) {
                out_write("\nUse \"exit\" to leave shell.\n");
                out_flush();
                input_clear_eof();
                continue;
            }
            if (interactive) write_fully(2, "\n", 1);
            break;
        }
        eof_count = 0;
        if (n) status = run_node(n, 0);
        if (pending_jump) {
            if (top) pending_jump &= ~(JUMP_BREAK | JUMP_CONTINUE);
            if (pending_jump || !top) break;
        }
    }
    current_arena = saved_current;
    exec_arena = saved_exec;
    return status;
}

int run_file(const char* path, bool must_exist) {
    int fd = push_file_input(path, must_exist ? 1 : 3);
    if (fd < 0) return 0;
    const char* saved_cmd = cmd_name;
    int saved_line = lineno;
    cmd_name = path;
    ScopeExit restore{[&] {
        cmd_name = saved_cmd;
        pop_input();
    }};
    int status = read_eval_loop(false);
    lineno = saved_line;  // after an error the line of the failed command stays
    return status;
}

void exit_shell(int status) {
    run_final_traps(status);
    job_control_at_exit();
    out_flush();
    fflush(nullptr);
    _exit(last_status & 0xff);
}
