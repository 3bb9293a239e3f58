// The shell's options (options.cpp).
#pragma once

#include <string>

enum OptIndex {
    OPT_e, OPT_f, OPT_I, OPT_i, OPT_m, OPT_n, OPT_s, OPT_c, OPT_x, OPT_v, OPT_C, OPT_a, OPT_b,
    OPT_u, OPT_E, OPT_vi, OPT_pipefail, OPT_COUNT
};
extern unsigned char shell_opts[OPT_COUNT];
inline bool opt_on(int i) { return shell_opts[i] != 0; }
// Returns the index of the first operand; login/cmd are only for the command line.
int read_shell_options(char** argv, int start, bool cmdline, bool* login, const char** cmd);
void apply_options();
std::string option_letters();
void list_options(bool plus);
