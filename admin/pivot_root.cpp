// pivot_root: make NEW_ROOT the root file system, the old one at PUT_OLD.
#include <sys/syscall.h>

#include "core/omnibin.h"

int pivot_root_main(int argc, char** argv) {
    if (argc != 3) print_usage_and_exit();
    if (syscall(SYS_pivot_root, argv[1], argv[2]) != 0) fail_errno_str("");
    return 0;
}
