// ps: one line per process with pid, user, virtual size, state and the
// command line, cut to the terminal width (-w: 132 columns, -ww: 2048).
#include "core/omnibin.h"
#include "admin/procs.h"

enum : unsigned { PS_MAX_WIDTH = 2048 };

int ps_main(int, char** argv) {
    int wide = 0;
    opt_parse(dash_every_argument(argv), "^w\0ww", &wide);
    unsigned width;
    if (wide >= 2) width = PS_MAX_WIDTH;
    else if (wide == 1) width = 132;
    else {
        get_terminal_size(0, &width, nullptr);
        width = width > 0 ? width - 1 : 0;
        if (width > PS_MAX_WIDTH) width = PS_MAX_WIDTH;
    }
    print_str("  PID USER       VSZ STAT COMMAND\n");
    char line[PS_MAX_WIDTH + 64];
    char vsz[8];
    ProcInfo* p = nullptr;
    while ((p = scan_procs(p, SCAN_PID | SCAN_UIDGID | SCAN_VSZ | SCAN_STATE | SCAN_COMM))) {
        format_num5(vsz, p->vsz);
        int n = snprintf(line, sizeof line, "%5u %-8.8s %s %s  ", p->pid, user_name_cached(p->uid), vsz, p->state);
        size_t used = n > 0 ? static_cast<size_t>(n) : 0;
        if (used < width) format_cmd_column(line + used, width - used + 1, p->pid, p->comm);
        else if (used < sizeof line) line[used] = '\0';
        fputs_unlocked(line, stdout);
        putchar_unlocked('\n');
    }
    return 0;
}
