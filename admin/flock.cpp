// flock: lock an open descriptor, or lock a file while a program runs.
#include <sys/file.h>

#include "core/omnibin.h"

// Applies a flock operation to a descriptor, either one inherited by number or a file opened here,
// then returns or runs a program with the descriptor still open. The exit status is then the
// program's.
constexpr char FLOCK_OPTS[] = "^+sxnu\0-1";

enum : unsigned {
    OPT_SHARED = opt_bit(FLOCK_OPTS, 's'),
    OPT_EXCLUSIVE = opt_bit(FLOCK_OPTS, 'x'),
    OPT_NONBLOCK = opt_bit(FLOCK_OPTS, 'n'),
    OPT_UNLOCK = opt_bit(FLOCK_OPTS, 'u'),
};

static const char flock_longopts[] =
    "shared\0" "\0" "s"
    "exclusive\0" "\0" "x"
    "unlock\0" "\0" "u"
    "nonblock\0" "\0" "n";

int flock_main(int, char** argv) {
    unsigned opts = opt_parse_long(argv, FLOCK_OPTS, flock_longopts);
    argv += optind;
    int fd;
    // With a single operand the number names a descriptor shared with the caller. The lock belongs
    // to the open file description, so it stays after this process exits.
    if (argv[1]) {
        fd = open(argv[0], O_RDONLY | O_NOCTTY | O_CREAT, 0666);
        // O_CREAT fails on a directory, so a second try without it lets directories be locked.
        if (fd < 0 && errno == EISDIR) fd = open(argv[0], O_RDONLY | O_NOCTTY);
        if (fd < 0) fail_errno("can't open '%s'", argv[0]);
    } else {
        fd = parse_nonneg_int(argv[0]);
    }
    char** prog = argv + 1;
    char* shell_argv[4];
    if (argv[1] && (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "--command") == 0)) {
        if (!argv[2] || argv[3]) fail_msg("-c takes only one argument");
        static char dash_c[] = "-c";
        shell_argv[0] = const_cast<char*>(get_shell());
        shell_argv[1] = dash_c;
        shell_argv[2] = argv[2];
        shell_argv[3] = nullptr;
        prog = shell_argv;
    }
    int op = 0;
    if (opts & OPT_SHARED) op |= LOCK_SH;
    if (opts & OPT_EXCLUSIVE) op |= LOCK_EX;
    if (opts & OPT_UNLOCK) op |= LOCK_UN;
    // Without an explicit operation the lock is exclusive.
    if (!(opts & (OPT_SHARED | OPT_EXCLUSIVE | OPT_UNLOCK))) op |= LOCK_EX;
    if (opts & OPT_NONBLOCK) op |= LOCK_NB;
    int r;
    // A signal can interrupt the wait for a lock, which then starts again.
    do r = flock(fd, op);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        // With -n, a lock held elsewhere gives a silent exit status of 1.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
        fail_errno_str("");
    }
    if (!*prog) return 0;
    int status = run_command(prog);
    if (status < 0) {
        // Saved because the warning may change errno, which decides between 127 for a command not
        // found and 126 for other failures.
        int err = errno;
        warn_errno_str(prog[0]);
        return err == ENOENT ? 127 : 126;
    }
    return status & 0xff;
}
