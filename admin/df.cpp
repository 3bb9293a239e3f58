// df: print the size, use and free space of mounted filesystems.
#include <mntent.h>
#include <sys/statvfs.h>

#include "core/omnibin.h"

// Reports space per mounted filesystem. Without operands it walks /proc/mounts in order; otherwise
// find_mount first turns each operand into its mount entry. Both ways fill the same entry and
// buffer, apply the -t filter and pass the entry to print_mount, which gets the figures from
// statvfs. DfState carries the options and unit down and the exit status back, so one failure does
// not stop the rest.
constexpr char DF_OPTS[] = "^kPTt:hHm\0k-m:m-k";

enum : unsigned {
    OPT_KILO = opt_bit(DF_OPTS, 'k'),
    OPT_POSIX = opt_bit(DF_OPTS, 'P'),
    OPT_TYPE_COL = opt_bit(DF_OPTS, 'T'),
    OPT_TYPE = opt_bit(DF_OPTS, 't'),
    OPT_HUMAN = opt_bit(DF_OPTS, 'h'),
    OPT_HUMAN_SI = opt_bit(DF_OPTS, 'H'),
    OPT_MEGA = opt_bit(DF_OPTS, 'm'),
};

struct DfState {
    unsigned opts;
    unsigned long unit;  // 0: human-readable sizes
    // Set to 1 by a failed operand or mount and not reset, so it ends up as the exit code.
    int status;
};

// The mount entry holding path, copied into ent (strings in buf), or false.
static bool find_mount(const char* path, struct mntent* ent, char* buf, int size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    bool device = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
    // A device node stands for the filesystem on it, hence st_rdev; for other files st_dev names
    // the filesystem they live on.
    dev_t dev = device ? st.st_rdev : st.st_dev;
    FILE* f = setmntent("/proc/mounts", "r");
    if (!f) fail_errno_str("/proc/mounts");
    bool found = false;
    while (getmntent_r(f, ent, buf, size)) {
        struct stat s;
        // The first entry that matches wins. Plain name matches come first and need no stat; then
        // the source is compared by block device number, and last the mount directory by the
        // device it sits on.
        if (strcmp(ent->mnt_dir, path) == 0 || strcmp(ent->mnt_fsname, path) == 0 ||
            (ent->mnt_fsname[0] == '/' && stat(ent->mnt_fsname, &s) == 0 && S_ISBLK(s.st_mode) && s.st_rdev == dev) ||
            (!device && stat(ent->mnt_dir, &s) == 0 && s.st_dev == dev)) {
            found = true;
            break;
        }
    }
    endmntent(f);
    return found;
}

// Share of used in used + avail, rounded to nearest by adding half the base: used 2 and avail 1
// give (200 + 1) / 3 = 67. An empty filesystem gives 0 instead of dividing by zero.
static unsigned use_percent(uint64_t used, uint64_t avail) {
    uint64_t base = used + avail;
    if (base == 0) return 0;
    // Halving both sides keeps the ratio almost unchanged and bounds the numerator below, which is
    // at most 2136852406 once the loop ends.
    while (base > 21262213) {
        base /= 2;
        used /= 2;
    }
    return static_cast<unsigned>((used * 100 + base / 2) / base);
}

static void print_mount(DfState* s, const struct mntent* ent, bool skip_empty) {
    struct statvfs vfs;
    if (statvfs(ent->mnt_dir, &vfs) != 0) {
        warn_errno_str(ent->mnt_dir);
        s->status = 1;
        return;
    }
    // The full listing hides filesystems without blocks; one named as an operand is still shown.
    if (skip_empty && vfs.f_blocks == 0) return;
    // statvfs counts blocks in f_frsize units; f_bsize only stands in when that is 0.
    unsigned long bsize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    bool posix = s->opts & OPT_POSIX;
    // printf returns the number of characters written, so a name wider than its column is followed
    // by a line break and padding. With -P an entry stays on one line.
    if (printf("%-20s", ent->mnt_fsname) > 20 && !posix) printf("\n%20s", "");
    if ((s->opts & OPT_TYPE_COL) && printf(" %-10s", ent->mnt_type) > 11 && !posix) printf("\n%30s", "");
    // This counts from f_bfree, while the available column uses f_bavail, which leaves out blocks
    // reserved for root, so used plus available can be less than the size.
    uint64_t used = vfs.f_blocks - vfs.f_bfree;
    printf(" %9s ", format_human_size(vfs.f_blocks, bsize, s->unit));
    printf("%9s ", format_human_size(used, bsize, s->unit));
    printf("%9s %3u%% %s\n", format_human_size(vfs.f_bavail, bsize, s->unit), use_percent(used, vfs.f_bavail),
           ent->mnt_dir);
}

int df_main(int, char** argv) {
    const char* type = nullptr;
    DfState s{};
    s.unit = getenv("POSIXLY_CORRECT") ? 512 : 1024;
    s.opts = opt_parse(argv, DF_OPTS, &type);
    argv += optind;
    // Later tests overwrite earlier ones: -k beats the environment's 512, -m beats -k, and the
    // human-readable options beat them all.
    if (s.opts & OPT_KILO) s.unit = 1024;
    if (s.opts & OPT_MEGA) s.unit = 1048576;
    if (s.opts & (OPT_HUMAN | OPT_HUMAN_SI)) s.unit = 0;

    std::string size_title = "     Size";
    if (s.unit) {
        size_title = (s.opts & OPT_POSIX) ? format_human_size(s.unit, 1, 1) : format_human_size(s.unit, 0, 0);
        size_title += "-blocks";
    }
    printf("Filesystem           %s%-15sUsed Available %s Mounted on\n", (s.opts & OPT_TYPE_COL) ? "Type       " : "",
           size_title.c_str(), (s.opts & OPT_POSIX) ? "Capacity" : "Use%");

    struct mntent ent;
    char buf[4096];
    if (!*argv) {
        FILE* f = setmntent("/proc/mounts", "r");
        if (!f) fail_errno_str("/proc/mounts");
        // The strings of ent lie in buf and the next read overwrites them, so each entry is
        // printed before going on.
        while (getmntent_r(f, &ent, buf, sizeof buf))
            if (!type || strcmp(ent.mnt_type, type) == 0) print_mount(&s, &ent, true);
        endmntent(f);
    }
    for (; *argv; argv++) {
        if (!find_mount(*argv, &ent, buf, sizeof buf)) {
            warn_msg("%s: can't find mount point", *argv);
            s.status = 1;
            continue;
        }
        if (!type || strcmp(ent.mnt_type, type) == 0) print_mount(&s, &ent, false);
    }
    flush_stdout_and_exit(s.status);
}
