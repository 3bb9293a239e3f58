// lock: the lock utility of the device's scripts. Takes a flock on a file
// and leaves a child holding it (its pid written into the file) until
// "lock -u FILE" ends that child; -w only waits until the lock is free.
#include <csignal>
#include <sys/file.h>

#include "core/omnibin.h"

enum : unsigned { LOCK_OPT_NOWAIT = 1, LOCK_OPT_SHARED = 2, LOCK_OPT_UNLOCK = 4, LOCK_OPT_WAIT_ONLY = 8 };

static int held_fd = -1;

static void release_and_exit(int) {
    flock(held_fd, LOCK_UN);
    _exit(0);
}

static int lock_usage(const char* argv0) {
    fprintf(stderr,
            "Usage: %s [-suw] <filename>\n"
            "\t-s\tUse shared locking\n"
            "\t-u\tUnlock\n"
            "\t-w\tWait for the lock to become free, don't acquire lock\n"
            "\t-n\tDon't wait for the lock to become free. Fail with exit code\n\n",
            argv0);
    return 1;
}

// -u: end the holder whose pid the file names.
static int unlock_file(const char* file) {
    char buf[32];
    ssize_t n = read_small_file(file, buf, sizeof buf - 1);
    if (n <= 0) return 0;
    buf[n] = '\0';
    long pid = strtol(buf, nullptr, 10);
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    return 0;
}

int lock_main(int, char** argv) {
    unsigned flags = 0;
    char** arg = argv + 1;
    for (; *arg && (*arg)[0] == '-'; arg++)
        for (const char* c = *arg + 1; *c; c++) {
            if (*c == 'n') flags |= LOCK_OPT_NOWAIT;
            else if (*c == 's') flags |= LOCK_OPT_SHARED;
            else if (*c == 'u') flags |= LOCK_OPT_UNLOCK;
            else if (*c == 'w') flags |= LOCK_OPT_WAIT_ONLY;
        }
    if (!arg[0] || arg[1]) return lock_usage(argv[0]);
    const char* file = arg[0];
    if (flags & LOCK_OPT_UNLOCK) return unlock_file(file);

    int fd = open(file, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) fd = open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "Can't open %s\n", file);
        return 1;
    }
    int op = ((flags & LOCK_OPT_SHARED) ? LOCK_SH : LOCK_EX) | ((flags & LOCK_OPT_NOWAIT) ? LOCK_NB : 0);
    int r;
    do r = flock(fd, op);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        fprintf(stderr, "Can't lock %s\n", file);
        return 1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return 255;
    if (pid == 0) {
        held_fd = fd;
        signal(SIGTERM, release_and_exit);
        signal(SIGINT, release_and_exit);
        signal(SIGKILL, release_and_exit);  // refused by the kernel; harmless
        if (flags & LOCK_OPT_WAIT_ONLY) release_and_exit(0);
        for (;;) sleep(1);
    }
    if (flags & LOCK_OPT_WAIT_ONLY) return 0;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {}
    char text[24];
    int n = snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
    (void)!write(fd, text, static_cast<size_t>(n));
    close(fd);
    return 0;
}
