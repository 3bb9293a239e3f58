// The shell's option table, shared by the command line and `set`.
#include "cmdshell/shell.h"

unsigned char shell_opts[OPT_COUNT];

namespace {

struct ShellOption {
    char letter;
    const char* name;
};
constexpr ShellOption option_table[OPT_COUNT] = {
    {'e', "errexit"}, {'f', "noglob"}, {'I', "ignoreeof"}, {'i', nullptr}, {'m', "monitor"},
    {'n', "noexec"}, {'s', nullptr}, {'c', nullptr}, {'x', "xtrace"}, {'v', "verbose"},
    {'C', "noclobber"}, {'a', "allexport"}, {'b', "notify"}, {'u', "nounset"}, {'E', "errtrace"},
    {0, "vi"}, {0, "pipefail"},
};

// The table is indexed by OptIndex: every row must sit at the index named
// after its letter (or long name), so that a reordered enum or table fails
// to compile instead of switching other options.
constexpr bool row_is(OptIndex i, char letter, const char* name = nullptr) {
    const ShellOption& o = option_table[i];
    if (o.letter != letter) return false;
    if (!name) return true;
    if (!o.name) return false;
    for (size_t k = 0;; k++) {
        if (o.name[k] != name[k]) return false;
        if (!name[k]) return true;
    }
}
static_assert(row_is(OPT_e, 'e') && row_is(OPT_f, 'f') && row_is(OPT_I, 'I') && row_is(OPT_i, 'i') &&
              row_is(OPT_m, 'm') && row_is(OPT_n, 'n') && row_is(OPT_s, 's') && row_is(OPT_c, 'c') &&
              row_is(OPT_x, 'x') && row_is(OPT_v, 'v') && row_is(OPT_C, 'C') && row_is(OPT_a, 'a') &&
              row_is(OPT_b, 'b') && row_is(OPT_u, 'u') && row_is(OPT_E, 'E') && row_is(OPT_vi, 0, "vi") &&
              row_is(OPT_pipefail, 0, "pipefail"),
              "option_table must follow the order of OptIndex");

bool set_long_option(const char* name, bool on) {
    for (int i = 0; i < OPT_COUNT; i++) {
        if (option_table[i].name && strcmp(option_table[i].name, name) == 0) {
            shell_opts[i] = on;
            return true;
        }
    }
    return false;
}

}  // namespace

// Reads options from argv[start...]; returns the index of the first operand.
// *cmd gets the -c string on the command line.
[[gnu::hot]] int read_shell_options(char** argv, int start, bool cmdline, bool* login, const char** cmd) {
    int i = start;
    bool want_cmd = false;
    for (; argv[i]; i++) {
        const char* a = argv[i];
        if ((a[0] != '-' && a[0] != '+') || !a[1]) {
            if (a[0] == '-' && !a[1]) {
                // A lone "-" ends the options; `set -` also turns off -x and -v.
                if (!cmdline) shell_opts[OPT_x] = shell_opts[OPT_v] = 0;
                i++;
            } else if (a[0] == '+') {
                i++;  // a lone "+" ends the options and is dropped
            }
            break;
        }
        if (a[0] == '-' && a[1] == '-' && !a[2]) {
            i++;
            break;
        }
        if (cmdline && strcmp(a, "--login") == 0) {
            *login = true;
            continue;
        }
        bool on = a[0] == '-';
        for (const char* p = a + 1; *p; p++) {
            if (*p == 'o') {
                const char* name = argv[i + 1];
                if (!name) {
                    list_options(!on);
                    continue;
                }
                i++;
                if (!set_long_option(name, on)) {
                    sh_warn("illegal option %co %s", a[0], name);
                    last_status = 1;
                    throw ShellError{ERR_ORDINARY};
                }
                continue;
            }
            if (cmdline) {
                if (*p == 'c') { want_cmd = on; continue; }
                if (*p == 's') { shell_opts[OPT_s] = on; continue; }
                if (*p == 'i') { shell_opts[OPT_i] = on; continue; }
                if (*p == 'l') { *login = true; continue; }
            }
            int found = -1;
            for (int k = 0; k < OPT_COUNT; k++)
                if (option_table[k].letter == *p && option_table[k].name) found = k;
            if (found < 0) sh_error("illegal option %c%c", a[0], *p);
            shell_opts[found] = on;
        }
    }
    if (cmdline && want_cmd) {
        shell_opts[OPT_c] = 1;
        if (!argv[i]) sh_error("%s requires an argument", "-c");
        *cmd = argv[i++];
    }
    return i;
}

void apply_options() {
    init_shell_signals();
    switch_job_control(opt_on(OPT_m));
    static bool banner_shown;
    if (opt_on(OPT_i) && !banner_shown) {
        banner_shown = true;
        char line[160];
        snprintf(line, sizeof line, "\n\n%s %s\n\n", build_banner, "built-in shell (qsh)");
        out_write(line);
        out_flush();
    }
    shell_opts[OPT_vi] = 0;
}

// $-: the letters of the options that are on, from the table's end.
std::string option_letters() {
    std::string s;
    for (int i = OPT_COUNT - 1; i >= 0; i--)
        if (option_table[i].letter && shell_opts[i]) s += option_table[i].letter;
    return s;
}

void list_options(bool plus) {
    char line[64];
    for (int i = 0; i < OPT_COUNT; i++) {
        if (!option_table[i].name) continue;
        if (plus) snprintf(line, sizeof line, "set %co %s\n", shell_opts[i] ? '-' : '+', option_table[i].name);
        else snprintf(line, sizeof line, "%-16s%s\n", option_table[i].name, shell_opts[i] ? "on" : "off");
        out_write(line);
    }
}
