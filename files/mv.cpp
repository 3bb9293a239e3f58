// mv: renames, or across file systems copies to a temporary name beside
// the target, renames that over the target and removes the source only
// after the whole copy succeeded.
#include <sys/statvfs.h>

#include "core/omnibin.h"
#include "files/copy_file.h"

namespace {

constexpr char MV_OPTS[] = "^finTt:v\0-1:f-in:i-fn:n-fi:t--T:T--t";

enum : uint32_t {
    OPT_f = opt_bit(MV_OPTS, 'f'),
    OPT_i = opt_bit(MV_OPTS, 'i'),
    OPT_n = opt_bit(MV_OPTS, 'n'),
    OPT_T = opt_bit(MV_OPTS, 'T'),
    OPT_t = opt_bit(MV_OPTS, 't'),
};

constexpr char mv_longopts[] =
    "interactive\0\0i"
    "force\0\0f"
    "no-clobber\0\0n"
    "no-target-directory\0\0T"
    "target-directory\0\1t";

// A name beside target that did not exist (reserved as an empty directory).
std::string reserve_temp_name(const char* target) {
    std::string tmp = temp_name_beside(target);
    if (!mkdtemp(tmp.data())) return std::string();
    return tmp;
}

int move_across(const char* source, const char* target) {
    struct stat s, t;
    if (lstat(source, &s) != 0) {
        warn_errno("can't rename '%s'", source);
        return 0;
    }
    if (lstat(target, &t) == 0) {
        bool sd = S_ISDIR(s.st_mode), td = S_ISDIR(t.st_mode);
        if (sd != td) {
            warn_msg("can't overwrite %sdirectory with %sdirectory", td ? "" : "non-", sd ? "" : "non-");
            return 0;
        }
        // A directory is only replaced when it is empty; find that out
        // before copying anything.
        if (td && rmdir(target) != 0) {
            warn_errno("can't remove '%s'", target);
            return 0;
        }
        // Without room for the copy beside the old file, but with room once
        // it is gone, the old file goes first (the source keeps the data if
        // the copy fails all the same).
        struct statvfs v;
        if (!td && statvfs(target, &v) == 0) {
            long long room = static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
            long long need = static_cast<long long>(s.st_size) + 65536;
            long long freed = static_cast<long long>(t.st_blocks) * 512;
            if (room < need && room + freed >= need && unlink(target) != 0) {
                warn_errno("can't remove '%s'", target);
                return 0;
            }
        }
    }
    std::string tmp = reserve_temp_name(target);
    if (tmp.empty()) {
        warn_errno("can't create '%s'", target);
        return 0;
    }
    if (!S_ISDIR(s.st_mode)) rmdir(tmp.c_str());
    if (!copy_tree(source, tmp.c_str(), COPY_PRESERVE | COPY_RECURSE)) {
        remove_tree(tmp.c_str(), REMOVE_RECURSE | REMOVE_FORCE);
        return 0;
    }
    if (rename(tmp.c_str(), target) != 0) {
        warn_errno("can't rename '%s'", source);
        remove_tree(tmp.c_str(), REMOVE_RECURSE | REMOVE_FORCE);
        return 0;
    }
    return remove_tree(source, REMOVE_RECURSE | REMOVE_FORCE);
}

int move_one(const char* source, const char* target, uint32_t o) {
    struct stat t;
    if (lstat(target, &t) == 0) {
        if (o & OPT_n) return 1;
        if (!(o & OPT_f) &&
            ((o & OPT_i) || (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0 && isatty(0)))) {
            fprintf(stderr, "%s: overwrite '%s'? ", current_applet, target);
            if (!ask_yes(stdin)) return 1;
        }
    }
    if (rename(source, target) == 0) return 1;
    if (errno != EXDEV) {
        warn_errno("can't rename '%s'", source);
        return 0;
    }
    return move_across(source, target);
}

int move_into(const char* source, const char* dir, uint32_t o) {
    char* name = last_component(source);
    char* target = concat_path(dir, name);
    int ok = move_one(source, target, o);
    free(target);
    free(name);
    return ok;
}

}  // namespace

int mv_main(int, char** argv) {
    const char* target_dir = nullptr;
    uint32_t o = opt_parse_long(argv, MV_OPTS, mv_longopts, &target_dir);
    copy_reset();
    argv += optind;
    const char* dest;
    int sources = split_copy_operands(argv, target_dir, &dest);

    int ok = 1;
    struct stat d;
    bool d_dir = stat(dest, &d) == 0 && S_ISDIR(d.st_mode);
    if (sources == 1 && !target_dir) {
        const char* source = argv[0];
        if (o & OPT_T) {
            struct stat s;
            if (d_dir && !(lstat(source, &s) == 0 && S_ISDIR(s.st_mode))) {
                warn_msg("'%s' is a directory", dest);
                return 1;
            }
            ok = move_one(source, dest, o);
        } else {
            ok = d_dir ? move_into(source, dest, o) : move_one(source, dest, o);
        }
    } else {
        if (o & OPT_T) print_usage_and_exit();
        if (!d_dir) {
            warn_msg("target '%s' is not a directory", dest);
            return 1;
        }
        for (int i = 0; i < sources; i++)
            if (!move_into(argv[i], dest, o)) ok = 0;
    }
    copy_reset();
    return ok ? 0 : 1;
}
