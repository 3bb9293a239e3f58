// Builtins for variables and parameters: set, unset, export, readonly,
// local, shift and let.
#include "cmdshell/builtins/builtins.h"

int set_builtin(int argc, char** argv) {
    if (argc == 1) {
        list_vars_sorted("", 0);
        return 0;
    }
    unsigned char saved[OPT_COUNT];
    memcpy(saved, shell_opts, OPT_COUNT);
    ScopeExit undo{[&] { memcpy(shell_opts, saved, OPT_COUNT); }};  // a bad option changes none
    int i = read_shell_options(argv, 1, false, nullptr, nullptr);
    // Past this point the new options stay; an error thrown while reading them would have put the
    // saved copy back.
    undo.dismiss();
    apply_options();
    // After a bare "set --", i equals argc just as after "set -e", but only the former must empty
    // the positional parameters, so the word before i decides.
    bool dashdash = i > 1 && strcmp(argv[i - 1], "--") == 0;
    if (i < argc || dashdash) set_positional(argv + i);
    return 0;
}

int unset_builtin(int argc, char** argv) {
    bool funcs = false;
    int c;
    while ((c = builtin_getopt(argv, "vf")) != 0) funcs = c == 'f';
    for (int i = bopt_index; i < argc; i++) {
        if (funcs) unset_function(argv[i]);
        else remove_var(argv[i]);
    }
    return 0;
}

int export_builtin(int argc, char** argv) {
    // The builtin table sends both export and readonly here, and the first letter of the name
    // called tells them apart.
    bool readonly = argv[0][0] == 'r';
    int flag = readonly ? VAR_READONLY : VAR_EXPORT;
    bool remove = false;
    int c;
    while ((c = builtin_getopt(argv, readonly ? "p" : "np")) != 0)
        if (c == 'n') remove = true;
    if (bopt_index >= argc) {
        std::string prefix = argv[0];
        prefix += ' ';
        list_vars_sorted(prefix.c_str(), flag);
        return 0;
    }
    for (int i = bopt_index; i < argc; i++) {
        const char* a = argv[i];
        const char* eq = strchr(a, '=');
        std::string_view name(a, eq ? eq - a : strlen(a));
        // The throw ends the loop, but names handled before the bad one keep their changes.
        if (!is_valid_name(name)) sh_error("%.*s: bad variable name", static_cast<int>(name.size()), name.data());
        if (remove) {
            if (eq) {
                assign_var_text(a, 0);
            }
            ShellVar* v = find_var(name);
            if (v) v->flags &= ~VAR_EXPORT;
            continue;
        }
        if (eq) {
            assign_var_text(a, flag);
        } else {
            ShellVar* v = find_var(name);
            // An existing variable keeps its value and gains the flag; an unknown name is entered
            // as unset, so that the flag is there before any value.
            if (v) v->flags |= flag;
            else assign_var_text(a, flag | VAR_UNSET);
        }
    }
    return 0;
}

int local_builtin(int argc, char** argv) {
    if (func_depth == 0 || !in_local_frame()) sh_error("not in a function");
    for (int i = 1; i < argc; i++) save_as_local(argv[i], 0);
    return 0;
}

int shift_builtin(int argc, char** argv) {
    int n = argc > 1 ? parse_number(argv[1]) : 1;
    // parse_number lets no negative through, so the cast keeps the value. With two parameters,
    // "shift 3" returns 1 and removes nothing, while "shift 2" empties the list.
    if (static_cast<size_t>(n) > pos->args.size()) return 1;
    pos->args.erase(pos->args.begin(), pos->args.begin() + n);
    pos->optind = 1;
    pos->optoff = -1;
    return 0;
}

int let_builtin(int argc, char** argv) {
    if (argc < 2) sh_error("expression expected");
    int64_t v = 0;
    for (int i = 1; i < argc; i++) v = arith_eval(argv[i]);
    // The status inverts the last value: "let 5 0" returns 1, "let 0 5" returns 0.
    return v == 0 ? 1 : 0;
}
