// System-call wrappers that end the applet with the standard message (or
// warn and return a failure value, for the _or_warn ones).
#include <csignal>
#include <sys/ioctl.h>

#include "core/omnibin.h"

// Wraps system and library calls so that callers need not write their own error handling. The
// _or_fail wrappers end the applet on an error, so their result can be used unchecked, while the
// _or_warn ones print a message and hand the failure value back for the caller to test. The
// descriptor flag and signal helpers at the end report no errors at all.
int open_or_warn(const char* path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd < 0) warn_errno("can't open '%s'", path);
    return fd;
}

int open_or_fail(const char* path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd < 0) fail_errno("can't open '%s'", path);
    return fd;
}

FILE* fopen_or_fail(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) fail_errno("can't open '%s'", path);
    return f;
}

FILE* fopen_read_or_fail(const char* path) { return fopen_or_fail(path, "r"); }

FILE* fopen_or_warn(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) warn_errno_str(path);
    return f;
}

DIR* opendir_or_fail(const char* path) {
    DIR* d = opendir(path);
    if (!d) fail_errno("can't open '%s'", path);
    return d;
}

void stat_or_fail(const char* path, struct stat* st) {
    if (stat(path, st) != 0) fail_errno("can't stat '%s'", path);
}

void rename_or_fail(const char* from, const char* to) {
    if (rename(from, to) != 0) fail_errno("can't move '%s' to '%s'", from, to);
}

off_t lseek_or_fail(int fd, off_t off, int whence) {
    off_t r = lseek(fd, off, whence);
    if (r == static_cast<off_t>(-1))
        fail_errno("lseek(%llu, %d)", static_cast<unsigned long long>(off), whence);
    return r;
}

int chdir_or_warn(const char* path) {
    int r = chdir(path);
    if (r != 0) warn_errno("can't change directory to '%s'", path);
    return r;
}

void chdir_or_fail(const char* path) {
    if (chdir(path) != 0) fail_errno("can't change directory to '%s'", path);
}

void chroot_or_fail(const char* path) {
    if (chroot(path) != 0) fail_errno("can't change root directory to '%s'", path);
    // chroot leaves the working directory where it was, so without this step relative paths would
    // still resolve outside the new root.
    chdir_or_fail("/");
}

int socket_or_fail(int family, int type, int proto) {
    int fd = socket(family, type, proto);
    if (fd < 0) {
        // The name serves only the message; a family not listed here is shown as INET.
        const char* name = family == AF_INET6     ? "INET6"
                           : family == AF_NETLINK ? "NETLINK"
                           : family == AF_PACKET  ? "PACKET"
                                                  : "INET";
        fail_errno("socket(AF_%s,%d,%d)", name, type, proto);
    }
    return fd;
}

void pipe_or_fail(int fds[2]) {
    if (pipe(fds) != 0) fail_errno_str("can't create pipe");
}

void dup2_or_fail(int from, int to) {
    if (dup2(from, to) != to) fail_errno_str("can't duplicate file descriptor");
}

void move_fd(int from, int to) {
    // With equal numbers dup2 would change nothing, and the close below would then shut the very
    // descriptor the caller wants to keep.
    if (from == to) return;
    dup2_or_fail(from, to);
    close(from);
}

void close_or_fail(int fd) {
    if (close(fd) != 0) fail_errno_str("close failed");
}

void setgid_or_fail(gid_t gid) {
    if (setgid(gid) != 0) fail_errno_str("setgid");
}

void setuid_or_fail(uid_t uid) {
    if (setuid(uid) != 0) fail_errno_str("setuid");
}

void bind_or_fail(int fd, const struct sockaddr* addr, socklen_t len) {
    if (bind(fd, addr, len) != 0) fail_errno_str("bind");
}

void sendto_or_fail(int fd, const void* buf, size_t n, const struct sockaddr* to, socklen_t len) {
    if (sendto(fd, buf, n, 0, to, len) < 0) fail_errno_str("sendto");
}

// Only a negative result is an error, since some requests answer with a positive value; name is
// the text of the message.
int ioctl_named_or_fail(int fd, unsigned long request, void* arg, const char* name) {
    int r = ioctl(fd, request, arg);
    if (r < 0) fail_errno_str(name);
    return r;
}

void regcomp_or_fail(regex_t* re, const char* pattern, int flags) {
    int r = regcomp(re, pattern, flags);
    if (r != 0) {
        char buf[256];
        // regerror cuts a long message to the buffer and ends it with a NUL.
        regerror(r, re, buf, sizeof(buf));
        fail_msg("bad regex '%s': %s", pattern, buf);
    }
}

// The name must not be empty or hold a '=': setenv refuses that too, and it would be reported as
// lack of memory.
void setenv_or_fail(const char* name, const char* value, int overwrite) {
    if (setenv(name, value, overwrite) != 0) out_of_memory();
}

// Returns the flags from before the change, so a caller can put them back with F_SETFL, or -1 when
// they could not be read. The mode belongs to the open file, so descriptors duplicated from this
// one, also in other processes, change with it.
int set_nonblock(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

// The flag belongs to one descriptor: a copy made by dup2, as in move_fd, starts without it.
void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Bit n of mask stands for signal n: SIGINT is 2, so its bit is 4. Bit 0 is ignored. No SA_RESTART
// is set, so a blocking call that a handler interrupts can fail with EINTR.
void set_signals(uint64_t mask, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < 64; sig++)
        if (mask & (uint64_t(1) << sig)) sigaction(sig, &sa, nullptr);
}
