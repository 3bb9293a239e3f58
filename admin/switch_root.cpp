// switch_root: from an initramfs (pid 1, root on ramfs or tmpfs), delete
// the old root's files, move NEW_ROOT onto / and run NEW_INIT there.
#include <sys/mount.h>
#include <sys/vfs.h>

#include "core/omnibin.h"

enum : unsigned long { RAMFS_MAGIC_NUMBER = 0x858458f6, TMPFS_MAGIC_NUMBER = 0x01021994 };

// Unlinks everything below dir that is on the device root_dev; folders
// are emptied but kept, other file systems left alone.
static void delete_contents(const char* dir, dev_t root_dev) {
    struct stat st;
    if (lstat(dir, &st) != 0 || st.st_dev != root_dev) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(dir);
        return;
    }
    DIR* d = opendir(dir);
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        char* sub = concat_subpath(dir, e->d_name);
        if (!sub) continue;
        delete_contents(sub, root_dev);
        free(sub);
    }
    closedir(d);
}

constexpr char SWITCH_ROOT_OPTS[] = "^+c:\0-2";

int switch_root_main(int, char** argv) {
    const char* console = nullptr;
    unsigned opts = opt_parse(argv, SWITCH_ROOT_OPTS, &console);
    argv += optind;
    chdir_or_fail(argv[0]);
    struct stat root_st, new_st;
    stat_or_fail("/", &root_st);
    stat_or_fail(".", &new_st);
    if (root_st.st_dev == new_st.st_dev || getpid() != 1) print_usage_and_exit();

    struct stat init_st;
    if (stat("/init", &init_st) != 0 || !S_ISREG(init_st.st_mode)) fail_msg("'%s' is not a regular file", "/init");
    struct statfs fs;
    if (statfs("/", &fs) != 0 ||
        (static_cast<unsigned long>(fs.f_type) != RAMFS_MAGIC_NUMBER &&
         static_cast<unsigned long>(fs.f_type) != TMPFS_MAGIC_NUMBER))
        fail_msg("root filesystem is not ramfs/tmpfs");

    delete_contents("/", root_st.st_dev);

    if (mount(".", "/", nullptr, MS_MOVE, nullptr) != 0) fail_errno_str("error moving root");
    chroot_or_fail(".");

    if (opts & opt_bit(SWITCH_ROOT_OPTS, 'c')) {
        int fd = open(console, O_RDWR);
        if (fd < 0) {
            warn_errno("can't open '%s'", console);
        } else {
            for (int i = 0; i < 3; i++)
                if (fd != i) dup2(fd, i);
            if (fd > 2) close(fd);
        }
    }
    execv(argv[1], argv + 1);
    fail_errno("can't execute '%s'", argv[1]);
}
