// mknod: create a block or character device node or a named pipe.
#include <sys/sysmacros.h>

#include "admin/node_mode.h"
#include "core/omnibin.h"

// Checks the operands for the node type first, then packs the device numbers and makes the node.
// Only the first letter of the type counts, so "pipe" works like "p".
int mknod_main(int, char** argv) {
    const char* mode_text = nullptr;
    opt_parse(argv, "m:", &mode_text);
    argv += optind;
    if (!argv[0] || !argv[1]) print_usage_and_exit();
    const char* name = argv[0];
    mode_t type;
    switch (argv[1][0]) {
    case 'p': type = S_IFIFO; break;
    case 'c':
    case 'u': type = S_IFCHR; break;
    case 'b': type = S_IFBLK; break;
    default: print_usage_and_exit();
    }
    dev_t dev = 0;
    if (type == S_IFIFO) {
        // A pipe has no device numbers, so operands after the type are an error.
        if (argv[2]) print_usage_and_exit();
    } else {
        if (!argv[2] || !argv[3] || argv[4]) print_usage_and_exit();
        // Linux device numbers have 12 major and 20 minor bits, hence these limits.
        unsigned major = parse_dec_range(argv[2], 0, 4095);
        unsigned minor = parse_dec_range(argv[3], 0, 1048575);
        dev = makedev(major, minor);
    }
    mode_t mode = special_file_mode(mode_text);
    if (mknod(name, type | mode, dev) != 0) fail_errno_str(name);
    return 0;
}
