// Finding commands and running programs (exec.cpp): the command table of
// functions, builtins and remembered PATH results.
#pragma once

#include <string>

#include "cmdshell/arena.h"
#include "cmdshell/builtins/table.h"
#include "cmdshell/tree.h"

struct ShellFunction {
    ShellNode* body;
    ArenaRef arena;
    int refs;
    int line;
};
enum CmdKind { CMD_UNKNOWN = -1, CMD_EXTERNAL = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2 };
struct CommandEntry {
    int kind;
    int index;  // PATH directory index for programs
    ShellFunction* func;
    const BuiltinEntry* builtin;
};
enum LookupFlags { LOOK_REPORT = 1, LOOK_STAT = 2, LOOK_NO_FUNC = 4, LOOK_NOT_PATH = 8, LOOK_REGULAR_ONLY = 16 };
void locate_command(const char* name, CommandEntry* entry, int flags, const char* path);
std::string path_for(const char* name, int index, const char* path);
[[noreturn]] void exec_external(char** argv, const char* path, int index);
void define_function(const char* name, ShellNode* body, int line);
bool unset_function(const char* name);
void hash_clear_programs();
void hash_mark_recheck();
void hash_print();
int hash_forget(const char* name);
void path_changed(const char* value);
