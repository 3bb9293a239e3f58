// rmdir: remove empty directories, with -p also their parents.
#include <libgen.h>

#include "core/omnibin.h"

enum : unsigned { OPT_PARENTS = 1, OPT_VERBOSE = 2, OPT_IGNORE_NON_EMPTY = 4 };

static const char rmdir_longopts[] =
    "parents\0\0p"
    "ignore-fail-on-non-empty\0\0\xff";

int rmdir_main(int, char** argv) {
    unsigned opts = opt_parse_long(argv, "pv", rmdir_longopts);
    argv += optind;
    if (!*argv) print_usage_and_exit();
    int status = 0;
    for (; *argv; argv++) {
        std::string path = *argv;
        for (;;) {
            if (rmdir(path.c_str()) != 0) {
                if (!((opts & OPT_IGNORE_NON_EMPTY) && errno == ENOTEMPTY)) {
                    warn_errno("'%s'", path.c_str());
                    status = 1;
                }
                break;
            }
            if (!(opts & OPT_PARENTS)) break;
            std::vector<char> copy(path.begin(), path.end());
            copy.push_back('\0');
            path = dirname(copy.data());
            if (path == ".") break;
        }
    }
    return status;
}
