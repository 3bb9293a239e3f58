// mkfifo: create named pipes.
#include "admin/node_mode.h"
#include "core/omnibin.h"

// Tries every operand, reporting a failed one and going on, so the exit status is 1 when at least
// one pipe could not be made.
int mkfifo_main(int, char** argv) {
    const char* mode_text = nullptr;
    opt_parse(argv, "m:", &mode_text);
    argv += optind;
    if (!*argv) print_usage_and_exit();
    mode_t mode = special_file_mode(mode_text);
    int status = 0;
    for (; *argv; argv++) {
        if (mkfifo(*argv, mode) != 0) {
            warn_errno_str(*argv);
            status = 1;
        }
    }
    return status;
}
