// Reading symbolic links into new memory of the right size.
#include "core/omnibin.h"

// Reads a link target into a buffer that doubles until the whole text fits, with a variant that
// prints the reason for a failure.
char* read_link(const char* path) {
    size_t cap = 128;
    for (;;) {
        char* buf = static_cast<char*>(alloc_or_fail(cap));
        ssize_t n = readlink(path, buf, cap);
        if (n < 0) {
            int err = errno;
            free(buf);
            errno = err;
            return nullptr;
        }
        // readlink cuts silently and adds no NUL, so a full buffer (128 of 128) is retried with
        // 256.
        if (static_cast<size_t>(n) < cap) {
            buf[n] = '\0';
            return buf;
        }
        free(buf);
        cap *= 2;
    }
}

char* read_link_or_warn(const char* path) {
    char* target = read_link(path);
    if (!target) warn_msg("%s: cannot read link: %s", path, errno == EINVAL ? "not a symlink" : strerror(errno));
    return target;
}
