// reset: put the terminal back into a sane state.
#include "core/omnibin.h"

int reset_main(int, char**) {
    if (isatty(1)) {
        printf("\033c\033(B\033[m\033[J\033[?25h");
        fflush(stdout);
        // The terminal modes are the job of the system's stty.
        char stty[] = "stty", sane[] = "sane";
        char* args[] = {stty, sane, nullptr};
        execvp(args[0], args);
    }
    return 0;
}
