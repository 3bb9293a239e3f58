// pwd: print the working directory.
#include "core/omnibin.h"

int pwd_main(int, char**) {
    size_t size = 192;
    char* buf = static_cast<char*>(alloc_or_fail(size));
    // ERANGE means the path and its NUL did not fit, so the buffer grows from 192 to 256, 320 and
    // so on.
    while (!getcwd(buf, size)) {
        if (errno != ERANGE) {
            free(buf);
            warn_errno_str("getcwd");
            return 1;
        }
        size += 64;
        buf = static_cast<char*>(realloc_or_fail(buf, size));
    }
    printf("%s\n", buf);
    free(buf);
    flush_stdout_and_exit(0);
}
