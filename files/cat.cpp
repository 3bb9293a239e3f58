// cat: copy files (or standard input) to standard output.
#include "core/omnibin.h"

// Pipes, terminals and sockets cannot feed sendfile: such inputs are copied
// block by block, without trying it first.
static int64_t copy_blocks(int fd) {
    BlockReader in(fd);
    int64_t total = 0;
    for (;;) {
        ssize_t n = in.next();
        if (n == 0) return total;
        if (n < 0) {
            warn_errno_str("read error");
            return -1;
        }
        if (write_fully(1, in.data(), static_cast<size_t>(n)) != n) {
            warn_errno_str("write error");
            return -1;
        }
        total += n;
    }
}

// File to file: the kernel copies without a detour through any buffer.
// Returns false when it cannot (another filesystem, an appending output);
// what was copied so far is behind both offsets, so any other way goes on
// from there.
static bool copy_in_kernel(int fd) {
    for (;;) {
        ssize_t n = copy_file_range(fd, nullptr, 1, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// Copying a file onto its own end would never reach the end of input and
// fill the disk.
static bool input_is_output(int fd) {
    struct stat in, out;
    if (fstat(fd, &in) != 0 || fstat(1, &out) != 0 || !S_ISREG(in.st_mode) || in.st_dev != out.st_dev ||
        in.st_ino != out.st_ino)
        return false;
    int flags = fcntl(1, F_GETFL);
    off_t pos = lseek(fd, 0, SEEK_CUR);
    return (flags >= 0 && (flags & O_APPEND)) || pos < out.st_size;
}

static int64_t copy_to_stdout(int fd) {
    struct stat in, out;
    if (fstat(fd, &in) != 0) return copy_fd_all(fd, 1);
    if (!S_ISREG(in.st_mode) && !S_ISBLK(in.st_mode)) return copy_blocks(fd);
    if (S_ISREG(in.st_mode) && fstat(1, &out) == 0 && S_ISREG(out.st_mode) && copy_in_kernel(fd)) return 0;
    return copy_fd_all(fd, 1);
}

int cat_main(int, char** argv) {
    opt_parse(argv, "u");
    argv += optind;
    static char stdin_name[] = "-";
    static char* no_args[] = {stdin_name, nullptr};
    if (!*argv) argv = no_args;
    int status = 0;
    for (; *argv; argv++) {
        int fd = fd_or_stdin(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (input_is_output(fd)) {
            warn_msg("%s: input file is output file", *argv);
            status = 1;
        } else if (copy_to_stdout(fd) < 0) {
            status = 1;
        }
        if (fd != 0) close(fd);
    }
    return status;
}
