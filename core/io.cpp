// Descriptor I/O that survives signals and short transfers, the descriptor
// copy loop (sendfile first, then read/write) and poll with retries.
#include <sys/sendfile.h>

#include "core/omnibin.h"

// Moves bytes between descriptors in layers. The retry functions repeat a call that a signal
// interrupted, and the full-length functions loop over them until the count is reached, the input
// ends or an error occurs. The copy loop lets the kernel move the data where it can and otherwise
// goes through a BlockReader, returning the bytes copied or -1 after a warning. The variants
// ending in _or_fail and _exact turn a shortfall into the end of the applet.
ssize_t read_retry(int fd, void* buf, size_t n) {
    ssize_t r;
    for (;;) {
        r = read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
        errno = 0;
    }
}

ssize_t read_fully(int fd, void* buf, size_t n) {
    size_t total = 0;
    char* p = static_cast<char*>(buf);
    while (total < n) {
        ssize_t r = read_retry(fd, p + total, n - total);
        // An error after some bytes arrived returns the partial count; -1 means that nothing was
        // read.
        if (r < 0) return total ? static_cast<ssize_t>(total) : -1;
        if (r == 0) break;
        total += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(total);
}

ssize_t write_retry(int fd, const void* buf, size_t n) {
    ssize_t r;
    do r = write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t write_fully(int fd, const void* buf, size_t n) {
    size_t total = 0;
    const char* p = static_cast<const char*>(buf);
    while (total < n) {
        ssize_t r = write_retry(fd, p + total, n - total);
        if (r < 0) return total ? static_cast<ssize_t>(total) : -1;
        if (r == 0) break;
        total += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(total);
}

void write_or_fail(int fd, const void* buf, size_t n) {
    if (!n) return;
    ssize_t r = write_fully(fd, buf, n);
    // A negative result means no byte went out; a smaller count means the output was cut off
    // partway.
    if (r != static_cast<ssize_t>(n)) {
        if (r < 0) fail_errno_str("write error");
        fail_errno_str("short write");
    }
}

ssize_t read_small_file(const char* path, void* buf, size_t n) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    ssize_t r = read_fully(fd, buf, n);
    close(fd);
    return r;
}

// A size of 0 copies to the end of input, and a negative size is a limit of -size bytes. With to
// below 0 the input is read and counted but not written.
int64_t copy_fd(int from, int to, int64_t size) {
    bool keep_counting = size < 0;  // on a write error, read on to the end of the range
    uint64_t left = size < 0 ? static_cast<uint64_t>(-size) : static_cast<uint64_t>(size);
    bool unlimited = size == 0;
    int64_t total = 0;
    bool write_failed = false;

    if (to >= 0) {
        for (;;) {
            size_t chunk = 16 * 1024 * 1024;
            if (!unlimited && left < chunk) chunk = static_cast<size_t>(left);
            if (!unlimited && chunk == 0) return total;
            ssize_t r = sendfile(to, from, nullptr, chunk);
            // The null offset made sendfile advance the position of from, so after a partial
            // transfer the loop below goes on where it stopped, with total and left still right.
            if (r < 0) break;  // not supported here: fall back to read/write
            if (r == 0) return total;
            total += r;
            if (!unlimited) left -= static_cast<uint64_t>(r);
        }
    }

    BlockReader in(from);
    for (;;) {
        size_t chunk = IO_BLOCK_SIZE;
        if (!unlimited) {
            if (left == 0) break;
            if (left < chunk) chunk = static_cast<size_t>(left);
        }
        ssize_t r = in.next(chunk);
        if (r == 0) break;
        if (r < 0) {
            warn_errno_str("read error");
            return -1;
        }
        if (to >= 0 && !write_failed) {
            if (write_fully(to, in.data(), static_cast<size_t>(r)) != r) {
                // With size -100 a failed write does not stop the reading: the rest of the 100
                // bytes is still taken from the input, and the failure is reported at the end.
                if (!keep_counting) {
                    warn_errno_str("write error");
                    return -1;
                }
                write_failed = true;
            }
        }
        total += r;
        if (!unlimited) left -= static_cast<uint64_t>(r);
    }
    if (write_failed) {
        warn_errno_str("write error");
        return -1;
    }
    return total;
}

int64_t copy_fd_all(int from, int to) { return copy_fd(from, to, 0); }

void copy_fd_exact(int from, int to, int64_t size) {
    int64_t r = copy_fd(from, to, size);
    if (r < 0) common_exit();
    // copy_fd returns a smaller total when the input ends early, which counts as a failure here.
    if (r != (size < 0 ? -size : size)) fail_msg("short read");
}

int poll_retry(struct pollfd* fds, nfds_t n, int timeout) {
    for (;;) {
        int r = poll(fds, n, timeout);
        if (r >= 0) return r;
        if (errno != EINTR && errno != ENOMEM) {
            warn_errno_str("poll");
            return r;
        }
        // Each retry shortens a positive timeout by one millisecond; 0 and negative values, which
        // wait forever, stay as they are.
        if (timeout > 0) timeout--;
    }
}
