// rmdir: remove empty directories, with -p also their parents.
#include <libgen.h>

#include "core/omnibin.h"

constexpr char RMDIR_OPTS[] = "pv";

constexpr char rmdir_longopts[] =
    "parents\0\0p"
    "ignore-fail-on-non-empty\0\0\xff";

enum : unsigned {
    OPT_PARENTS = opt_bit(RMDIR_OPTS, 'p'),
    OPT_VERBOSE = opt_bit(RMDIR_OPTS, 'v'),
    OPT_IGNORE_NON_EMPTY = opt_long_bit(RMDIR_OPTS, rmdir_longopts, "ignore-fail-on-non-empty"),
};

int rmdir_main(int, char** argv) {
    unsigned opts = opt_parse_long(argv, RMDIR_OPTS, rmdir_longopts);
    argv += optind;
    if (!*argv) print_usage_and_exit();
    int status = 0;
    for (; *argv; argv++) {
        std::string path = *argv;
        for (;;) {
            if (rmdir(path.c_str()) != 0) {
                // A directory that is not empty still ends the climb to the parents, but with this
                // option it gives no message and leaves the status alone.
                if (!((opts & OPT_IGNORE_NON_EMPTY) && errno == ENOTEMPTY)) {
                    warn_errno("'%s'", path.c_str());
                    status = 1;
                }
                break;
            }
            if (!(opts & OPT_PARENTS)) break;
            // dirname may change its argument and return a pointer into it, so it gets a
            // NUL-terminated copy that outlives the assignment to path. With -p, a/b is followed
            // by a, and then "." ends the loop.
            std::vector<char> copy(path.begin(), path.end());
            copy.push_back('\0');
            path = dirname(copy.data());
            if (path == ".") break;
        }
    }
    return status;
}
