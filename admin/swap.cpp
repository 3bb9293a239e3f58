// swapon and swapoff (one entry: the sixth letter of the name picks the
// action) and mkswap, which writes a version-1 swap header.
#include <mntent.h>
#include <sys/swap.h>

#include "core/omnibin.h"

#ifndef SWAP_FLAG_DISCARD_ONCE
// Stands in for headers that lack this flag.
#define SWAP_FLAG_DISCARD_ONCE 0x20000
#endif
#ifndef SWAP_FLAG_DISCARD_PAGES
#define SWAP_FLAG_DISCARD_PAGES 0x40000
#endif

// swapon's option string; swapoff takes its first two letters, so -a and
// -e have the same bits in both.
constexpr char SWAPON_OPTS[] = "aed::p:";
constexpr char SWAPOFF_OPTS[] = "ae";
enum : unsigned {
    SW_ALL = opt_bit(SWAPON_OPTS, 'a'),
    SW_IFEXISTS = opt_bit(SWAPON_OPTS, 'e'),
    SW_DISCARD = opt_bit(SWAPON_OPTS, 'd'),
    SW_PRIO = opt_bit(SWAPON_OPTS, 'p'),
};
// Both commands test their options with the same masks, so a change that moves these letters in
// one string alone must not compile.
static_assert(SW_ALL == opt_bit(SWAPOFF_OPTS, 'a') && SW_IFEXISTS == opt_bit(SWAPOFF_OPTS, 'e'));
enum : int { DISCARD_BITS = SWAP_FLAG_DISCARD | SWAP_FLAG_DISCARD_ONCE | SWAP_FLAG_DISCARD_PAGES };

namespace {

int discard_flags(int flags, const char* policy) {
    // Any earlier policy is cleared first, so an fstab entry replaces what -d chose. A policy
    // other than "once" or "pages" leaves plain discard.
    flags = (flags & ~DISCARD_BITS) | SWAP_FLAG_DISCARD;
    if (!policy) return flags;
    if (*policy == '=') policy++;
    // Text from fstab runs on into the next options: in "once,pri=5" only the first 4 characters
    // are the policy.
    size_t len = strcspn(policy, ",");
    if (len == 4 && strncmp(policy, "once", 4) == 0) flags |= SWAP_FLAG_DISCARD_ONCE;
    if (len == 5 && strncmp(policy, "pages", 5) == 0) flags |= SWAP_FLAG_DISCARD_PAGES;
    return flags;
}

int priority_flags(int flags, const char* text) {
    char* end;
    unsigned pri = strtou_errno(text, &end);
    // A number that can't be parsed leaves the flags as they were.
    if (errno) return flags;
    if (pri > SWAP_FLAG_PRIO_MASK) pri = SWAP_FLAG_PRIO_MASK;
    // The low 16 bits hold the priority and the flag that makes it count, so both are replaced
    // together: priority 5 gives 0x8005.
    return (flags & ~0xffff) | static_cast<int>(pri) | SWAP_FLAG_PREFER;
}

// One device; returns 1 for a failure.
int do_one(bool on, const char* path, int flags, unsigned opts) {
    if (!on) {
        // With -a a device may be listed in both /proc/swaps and fstab. The second attempt then
        // finds it already off, which is no failure.
        if (swapoff(path) == 0 || ((opts & SW_ALL) && (errno == EINVAL || errno == ENOENT))) return 0;
    } else {
        struct stat sb;
        if (stat(path, &sb) != 0 && errno == ENOENT && (opts & SW_IFEXISTS)) return 0;
        // With -a, a device that is already in use counts as done.
        if (swapon(path, flags) == 0 || ((opts & SW_ALL) && errno == EBUSY)) return 0;
    }
    warn_errno_str(path);
    return 1;
}

}  // namespace

int swap_on_off_main(int, char** argv) {
    // Index 5 is 'n' in "swapon" and 'f' in "swapoff".
    bool on = current_applet[5] == 'n';
    const char *discard = nullptr, *prio = nullptr;
    unsigned opts = on ? opt_parse(argv, SWAPON_OPTS, &discard, &prio) : opt_parse(argv, SWAPOFF_OPTS);
    argv += optind;
    int flags = 0;
    if (opts & SW_DISCARD) flags = discard_flags(flags, discard);
    if (opts & SW_PRIO) flags = priority_flags(flags, prio);
    int failed = 0;
    if (opts & SW_ALL) {
        if (!on) {
            if (FILE* f = fopen("/proc/swaps", "r")) {
                while (char* line = fetch_line_chomp(f)) {
                    // The heading line of /proc/swaps does not start with '/', so it is skipped.
                    if (line[0] == '/') {
                        line[strcspn(line, " \t")] = '\0';
                        failed |= do_one(false, line, 0, opts);
                    }
                    free(line);
                }
                fclose(f);
            }
        }
        FILE* f = setmntent("/etc/fstab", "r");
        if (!f) fail_errno("can't open '%s'", "/etc/fstab");
        struct mntent ent;
        char buf[4096];
        while (getmntent_r(f, &ent, buf, sizeof buf)) {
            if (strcmp(ent.mnt_type, "swap") != 0) continue;
            if (on && hasmntopt(&ent, "noauto")) continue;
            // Each entry starts from the command-line flags, so its own options don't carry over
            // to the next one.
            int eflags = flags;
            if (char* d = hasmntopt(&ent, "discard")) {
                // Steps over the 7 letters of "discard" to see whether a policy follows.
                d += 7;
                eflags = discard_flags(eflags, *d == '=' ? d : nullptr);
            }
            if (char* p = hasmntopt(&ent, "pri")) {
                if (p[3] == '=') {
                    // The number is copied out because more options may follow it after a comma.
                    std::string num(p + 4, strcspn(p + 4, ","));
                    eflags = priority_flags(eflags, num.c_str());
                }
            }
            failed |= do_one(on, ent.mnt_fsname, eflags, opts);
        }
        endmntent(f);
        return failed;
    }
    if (!*argv) print_usage_and_exit();
    for (; *argv; argv++) failed |= do_one(on, *argv, flags, opts);
    return failed;
}

int mkswap_main(int, char** argv) {
    const char* label = nullptr;
    opt_parse(argv, "^L:\0-1", &label);
    argv += optind;
    int fd = open_or_fail(argv[0], O_WRONLY);
    off_t size;
    if (argv[1]) {
        char* end;
        errno = 0;
        unsigned long long kb = strtoull(argv[1], &end, 10);
        if (errno || *end || !(argv[1][0] >= '0' && argv[1][0] <= '9')) fail_msg("invalid number '%s'", argv[1]);
        // The limit keeps the product below within a signed 64-bit offset: 2^53 KiB would be 2^63
        // bytes.
        if (kb >= (1ULL << 53) - 1) fail_msg("image size is too big");
        size = static_cast<off_t>(kb * 1024);
        // Writing one byte at the last offset makes a shorter regular file reach the requested
        // size.
        if (size > 0 && lseek(fd, size - 1, SEEK_SET) == size - 1) write_or_fail(fd, "", 1);
    } else {
        size = lseek(fd, 0, SEEK_END);
    }
    lseek_or_fail(fd, 0, SEEK_SET);
    if (size < 16384) fail_msg("image is too small");
    long page = sysconf(_SC_PAGESIZE);
    // The first page holds the header and is not usable swap. With 4096-byte pages, 1 MiB leaves
    // 1044480 bytes, and dividing by the page size gives 255, the index of the last page.
    size -= page;
    printf("Setting up swapspace version 1, size = %llu bytes\n", static_cast<unsigned long long>(size));
    fflush(stdout);

    // 1024 zero bytes, then the header block: version, last page, number
    // of bad pages, UUID, label; the signature ends the first page.
    unsigned char block[1024 + 516] = {};
    uint32_t fields[3] = {1, static_cast<uint32_t>(size / page), 0};
    memcpy(block + 1024, fields, sizeof fields);
    // Offset 1052 is 1024 plus 12 bytes of fields and 16 of UUID. Copying at most 15 characters
    // into the zeroed block keeps the label terminated.
    if (label) strncpy(reinterpret_cast<char*>(block) + 1052, label, 15);
    if (write_fully(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) fail_errno_str("write error");
    // The signature takes the last 10 bytes of the page, so its offset depends on the page size:
    // 4086 for 4096 bytes.
    lseek_or_fail(fd, page - 10, SEEK_SET);
    ssize_t n = write_fully(fd, "SWAPSPACE2", 10);
    if (n < 0) fail_errno_str("write error");
    if (n != 10) fail_msg("short write");
    fsync(fd);
    return 0;
}
