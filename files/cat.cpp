// cat: copy files (or standard input) to standard output.
#include "core/omnibin.h"

int cat_main(int, char** argv) {
    opt_parse(argv, "u");
    argv += optind;
    static char stdin_name[] = "-";
    static char* no_args[] = {stdin_name, nullptr};
    if (!*argv) argv = no_args;
    int status = 0;
    for (; *argv; argv++) {
        int fd = fd_or_stdin(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (copy_fd_all(fd, 1) < 0) status = 1;
        if (fd != 0) close(fd);
    }
    return status;
}
