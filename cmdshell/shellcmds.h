// Entries of test/[/[[, echo and printf. The shell runs the same entries as
// its builtins inside its own process: each call starts from fresh state,
// writes its output straight to descriptor 1 and returns its status.
#pragma once

#include <string>

int test_main(int argc, char** argv);
int echo_main(int argc, char** argv);
int printf_main(int argc, char** argv);
// printf as a shell builtin: without a format it reports
// "usage: printf FORMAT [ARGUMENT...]" and returns 2 instead of printing the
// applet's usage text.
int printf_builtin(int argc, char** argv);
// Appends arg with its backslash escapes decoded as echo -e and printf %b
// do ("\0NNN" octal, the rest through decode_escape); false at "\c",
// which ends the output at once.
bool decode_b_argument(const char* arg, std::string* out);
