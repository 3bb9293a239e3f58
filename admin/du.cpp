// du: sum the disk space used by files and directory trees.
#include <climits>
#include <set>
#include <utility>

#include "core/omnibin.h"

// Sums disk use with a recursive walk: du_path returns the size of a whole subtree and prints it
// on the way back up, so children appear before their parent. One DuState serves all operands, so
// a file with several links counts once even across operands, and an error is noted in the status
// while the walk goes on. The unit and depth limits must be set before the first du_path call.
constexpr char DU_OPTS[] = "^aHkLsxd:+lcbhm\0h-km:k-hm:m-hk:H-L:L-H:s-d:d-s";

enum : unsigned {
    OPT_ALL = opt_bit(DU_OPTS, 'a'),
    OPT_FOLLOW_ARGS = opt_bit(DU_OPTS, 'H'),
    OPT_KILO = opt_bit(DU_OPTS, 'k'),
    OPT_FOLLOW_ALL = opt_bit(DU_OPTS, 'L'),
    OPT_SUMMARY = opt_bit(DU_OPTS, 's'),
    OPT_ONE_FS = opt_bit(DU_OPTS, 'x'),
    OPT_DEPTH = opt_bit(DU_OPTS, 'd'),
    OPT_COUNT_LINKS = opt_bit(DU_OPTS, 'l'),
    OPT_TOTAL = opt_bit(DU_OPTS, 'c'),
    OPT_BYTES = opt_bit(DU_OPTS, 'b'),
    OPT_HUMAN = opt_bit(DU_OPTS, 'h'),
    OPT_MEGA = opt_bit(DU_OPTS, 'm'),
};

struct DuState {
    unsigned opts;
    unsigned long unit;
    // Deepest level that is printed; deeper levels are still counted.
    int print_depth;
    int follow_depth;  // links are followed at depths below this
    // Device of the current operand, set at depth 0 and used only with -x.
    dev_t top_dev;
    // Needs the device too, since inode numbers are unique only within one filesystem.
    std::set<std::pair<dev_t, ino_t>> seen;
    int status;
};

static void print_size(const DuState* s, uint64_t size, const char* path) {
    // Without -b the size is in st_blocks units of 512 bytes.
    printf("%s\t%s\n", format_human_size(size, (s->opts & OPT_BYTES) ? 1 : 512, s->unit), path);
}

static uint64_t du_path(DuState* s, const char* path, int depth) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        warn_errno_str(path);
        s->status = 1;
        return 0;
    }
    // stat replaces the link's own data with its target's, but only above the follow depth; deeper
    // links are sized as links. A dangling link is reported and counts 0.
    if (S_ISLNK(st.st_mode) && depth < s->follow_depth && stat(path, &st) != 0) {
        warn_errno_str(path);
        s->status = 1;
        return 0;
    }
    if (s->opts & OPT_ONE_FS) {
        if (depth == 0) s->top_dev = st.st_dev;
        else if (st.st_dev != s->top_dev) return 0;
    }
    uint64_t size = (s->opts & OPT_BYTES) ? static_cast<uint64_t>(st.st_size) : static_cast<uint64_t>(st.st_blocks);
    // insert reports false for a pair already present, so later links add 0. This also ends the
    // descent into a directory met again, if its link count is above 1.
    if (!(s->opts & OPT_COUNT_LINKS) && st.st_nlink > 1 && !s->seen.insert({st.st_dev, st.st_ino}).second) return 0;

    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path);
        if (!dir) {
            warn_errno("can't open '%s'", path);
            s->status = 1;
            // An unreadable directory still adds its own size to its parent, but gets no line.
            return size;
        }
        while (struct dirent* ent = readdir(dir)) {
            char* sub = concat_subpath(path, ent->d_name);
            if (!sub) continue;
            size += du_path(s, sub, depth + 1);
            free(sub);
        }
        closedir(dir);
    } else if (depth > 0 && !(s->opts & OPT_ALL)) {
        // Files below an operand are counted silently unless -a is given; a file that is itself an
        // operand goes on to be printed.
        return size;
    }
    if (depth <= s->print_depth) print_size(s, size, path);
    return size;
}

int du_main(int, char** argv) {
    DuState s{};
    int depth_limit = INT_MAX;
    s.opts = opt_parse(argv, DU_OPTS, &depth_limit);
    argv += optind;
    s.unit = getenv("POSIXLY_CORRECT") ? 512 : 1024;
    // The last matching test wins, so -k has the final say over -m, -h and -b.
    if (s.opts & OPT_BYTES) s.unit = 1;
    if (s.opts & OPT_HUMAN) s.unit = 0;
    if (s.opts & OPT_MEGA) s.unit = 1048576;
    if (s.opts & OPT_KILO) s.unit = 1024;
    s.print_depth = (s.opts & OPT_SUMMARY) ? 0 : (s.opts & OPT_DEPTH) ? depth_limit : INT_MAX;
    // -H follows the links named as operands, and no link below them.
    s.follow_depth = (s.opts & OPT_FOLLOW_ALL) ? INT_MAX : (s.opts & OPT_FOLLOW_ARGS) ? 1 : 0;

    static char dot[] = ".";
    static char* no_args[] = {dot, nullptr};
    if (!*argv) {
        argv = no_args;
        if (!(s.opts & OPT_FOLLOW_ALL)) s.follow_depth = 0;
    }
    uint64_t total = 0;
    for (; *argv; argv++) total += du_path(&s, *argv, 0);
    if (s.opts & OPT_TOTAL) print_size(&s, total, "total");
    flush_stdout_and_exit(s.status);
}
