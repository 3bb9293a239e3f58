// Shell variables, local frames and the positional parameters (vars.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum VarFlags : int {
    VAR_EXPORT = 0x01, VAR_READONLY = 0x02, VAR_FIXED_SLOT = 0x04, VAR_FIXED_TEXT = 0x08,
    VAR_STACK_TEXT = 0x10, VAR_UNSET = 0x20, VAR_NO_CALLBACK = 0x40, VAR_TEST_ONLY = 0x80,
    VAR_TAKE_TEXT = 0x100,
};
struct ShellVar {
    ShellVar* next;
    int flags;
    char* text;  // name=value, or the bare name when unset
    void (*callback)(const char* value);  // run when assigned (value, or null when unset)
    const char* (*produce)();             // value made when read
};
void init_vars(char** environ_list);
const char* var_value_of(std::string_view name);
ShellVar* find_var(std::string_view name);
const char* path_value();     // var_value_of("PATH"), faster
const char* ifs_var_value();  // var_value_of("IFS"), faster
void assign_var(std::string_view name, const char* value, int flags);
void assign_var_text(const char* text, int flags);
void remove_var(std::string_view name);
void save_as_local(const char* text, int flags);
void push_local_frame();
void pop_local_frame();
bool in_local_frame();
// Every variable changed or unset between these two calls is put back as it
// was (a command substitution run inside the shell leaves no trace).
void open_var_snapshot();
void close_var_snapshot();
std::vector<ShellVar*> collect_vars(int on, int off);
std::vector<char*> build_environment();
void list_vars_sorted(const char* prefix, int on);
extern int lineno;         // line of the command being run
extern const char* funcname;

struct PosParams {
    std::vector<std::string> args;
    int optind = 1;
    int optoff = -1;
};
extern PosParams* pos;
void set_positional(char** argv);
