// chroot: run a command (or an interactive shell) under a new root.
#include "core/omnibin.h"

int chroot_main(int, char** argv) {
    if (!argv[1]) print_usage_and_exit();
    chroot_or_fail(argv[1]);
    if (argv[2]) exec_or_fail(argv + 2);
    char* shell = strdup_or_fail(get_shell());
    char interactive[] = "-i";
    char* args[] = {shell, interactive, nullptr};
    exec_or_fail(args);
}
