// Detaching a daemon from its terminal, and its pid file.
#include "core/omnibin.h"

void daemonize(unsigned flags) {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) fd = open_or_fail("/", O_RDONLY);
    if (flags & DAEMON_NULL_STDIO) {
        dup2_or_fail(fd, 0);
        dup2_or_fail(fd, 1);
        dup2_or_fail(fd, 2);
    } else {
        // Whatever is missing of 0, 1 and 2 gets the descriptor.
        while (fd >= 0 && fd < 2) fd = dup(fd);
        if (fd < 0) fail_errno_str("dup");
    }
    if (!(flags & DAEMON_NO_FORK)) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) fail_errno_str("fork");
        if (pid > 0) _exit(0);
        setsid();
        dup2_or_fail(fd, 0);
        dup2_or_fail(fd, 1);
        dup2_or_fail(fd, 2);
    }
    if (fd > 2) close(fd);
    // Every descriptor above 2, not only those below the one just opened.
    if (flags & DAEMON_CLOSE_FDS) {
        long max = sysconf(_SC_OPEN_MAX);
        if (max < 0 || max > 65536) max = 65536;
        for (int i = static_cast<int>(max) - 1; i > 2; i--) close(i);
    }
}

bool create_pid_file(const char* path) {
    if (!path) return false;
    UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buf[24];
    int n = snprintf(buf, sizeof buf, "%d\n", static_cast<int>(getpid()));
    return write_fully(fd.get(), buf, static_cast<size_t>(n)) == n;
}
