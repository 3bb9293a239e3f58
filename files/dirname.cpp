// dirname: print the directory part of a name.
#include <libgen.h>

#include "core/omnibin.h"

int dirname_main(int, char** argv) {
    argv++;
    if (*argv && strcmp(*argv, "--") == 0) argv++;
    if (!argv[0] || argv[1]) print_usage_and_exit();
    printf("%s\n", dirname(argv[0]));
    flush_stdout_and_exit(0);
}
