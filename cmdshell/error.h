// The shell's error unwinding (error.cpp): every shell error prints one
// message in the shell's form and throws a ShellError that the innermost
// error trap catches; scope guards put state back on the way.
#pragma once

#include "core/omnibin.h"

enum ErrorKind { ERR_INTERRUPT = 0, ERR_ORDINARY = 1, ERR_EXIT_SHELL = 3, ERR_EXIT = 4 };
struct ShellError {
    int kind;
};
[[noreturn]] void sh_error(const char* fmt, ...) OB_PRINTF(1, 2);
// Prints a message in the shell's error form without raising.
void sh_warn(const char* fmt, ...) OB_PRINTF(1, 2);
[[noreturn]] void raise_error(int kind);
void init_stack_guard();
void check_stack();
// The same while reading input: the error names the line being read.
void check_stack_reading();
[[noreturn]] void exit_shell(int status);
extern const char* cmd_name;  // script, -c name, `.` file or builtin being run
