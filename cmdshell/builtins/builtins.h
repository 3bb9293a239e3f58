// Entry functions of the shell's builtins (table in builtins/table.cpp).
#pragma once

#include "cmdshell/shell.h"

// Declares the functions that carry out the shell's builtins within the shell itself. The builtins
// share one signature, argc and argv in and an exit status out, while the two helpers among them
// take a name instead. Their common header also brings in shell.h, on which the implementations
// rely for variables, output and errors.
int dot_builtin(int argc, char** argv);
int colon_builtin(int argc, char** argv);
int false_builtin(int argc, char** argv);
int alias_builtin(int argc, char** argv);
int unalias_builtin(int argc, char** argv);
// Serves continue as well: the first letter of argv[0] decides which jump is requested.
int break_builtin(int argc, char** argv);
int return_builtin(int argc, char** argv);
// Normally leaves by throwing ShellError, but returns 0 when warn_stopped_jobs() holds the exit
// back.
int exit_builtin(int argc, char** argv);
int eval_builtin(int argc, char** argv);
// Returns 0 when no program is named, and the shell then carries on.
int exec_builtin(int argc, char** argv);
int cd_builtin(int argc, char** argv);
int pwd_builtin(int argc, char** argv);
int command_builtin(int argc, char** argv);
int type_builtin(int argc, char** argv);
int export_builtin(int argc, char** argv);
int local_builtin(int argc, char** argv);
int set_builtin(int argc, char** argv);
int shift_builtin(int argc, char** argv);
int unset_builtin(int argc, char** argv);
int let_builtin(int argc, char** argv);
int read_builtin(int argc, char** argv);
int hash_builtin(int argc, char** argv);
int umask_builtin(int argc, char** argv);
int times_builtin(int argc, char** argv);
int wait_builtin(int argc, char** argv);
int getopts_builtin(int argc, char** argv);
int ulimit_builtin(int argc, char** argv);
int kill_builtin(int argc, char** argv);
// Runs the named applet's entry inside the shell.
int run_applet_entry(const char* name, char** argv);
int jobs_builtin(int argc, char** argv);
int fg_builtin(int argc, char** argv);
int bg_builtin(int argc, char** argv);
int trap_builtin(int argc, char** argv);
int history_builtin(int argc, char** argv);
int echo_builtin(int argc, char** argv);
int printf_shell_builtin(int argc, char** argv);
int test_builtin(int argc, char** argv);

// Writes a description of name the way `type` (long) or `command -v` (short) does.
int describe_command(const char* name, bool long_form, const char* path);
