// fsync: write files' buffered data (and metadata) to disk.
#include "core/omnibin.h"

// Flushes each operand with fsync, or fdatasync for -d, and goes on after a failure, which makes
// the exit status 1.
constexpr char FSYNC_OPTS[] = "^d\0-1";

enum : unsigned { OPT_DATA_ONLY = opt_bit(FSYNC_OPTS, 'd') };

int fsync_main(int, char** argv) {
    unsigned opts = opt_parse(argv, FSYNC_OPTS);
    int status = 0;
    for (argv += optind; *argv; argv++) {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
        UniqueFd fd(open_or_warn(*argv, O_RDONLY | O_NOCTTY | O_NONBLOCK));
        if (!fd) {
            status = 1;
            continue;
        }
        if (((opts & OPT_DATA_ONLY) ? fdatasync(fd.get()) : fsync(fd.get())) != 0) {
            warn_errno_str(*argv);
            status = 1;
        }
    }
    return status;
}
