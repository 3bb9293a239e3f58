// Entries of test/[/[[, echo and printf. The shell runs the same entries as
// its builtins inside its own process: each call starts from fresh state,
// writes its output straight to descriptor 1 and returns its status.
#pragma once

int test_main(int argc, char** argv);
int echo_main(int argc, char** argv);
int printf_main(int argc, char** argv);
// printf as a shell builtin: without a format it reports
// "usage: printf FORMAT [ARGUMENT...]" and returns 2 instead of printing the
// applet's usage text.
int printf_builtin(int argc, char** argv);
