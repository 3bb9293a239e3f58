// ln: hard and symbolic links, with backups and forced replacement. A
// forced link is made under a temporary name and renamed over the old
// name, so the old name is never lost when the new link cannot be made.
#include "core/omnibin.h"
#include "files/copy_file.h"

namespace {

constexpr char LN_OPTS[] = "^sfnbS:vT\0-1";

enum : uint32_t {
    OPT_s = opt_bit(LN_OPTS, 's'),
    OPT_f = opt_bit(LN_OPTS, 'f'),
    OPT_n = opt_bit(LN_OPTS, 'n'),
    OPT_b = opt_bit(LN_OPTS, 'b'),
    OPT_S = opt_bit(LN_OPTS, 'S'),
    OPT_v = opt_bit(LN_OPTS, 'v'),
    OPT_T = opt_bit(LN_OPTS, 'T'),
};

int make(const char* target, const char* name, bool symbolic) {
    return symbolic ? symlink(target, name) : link(target, name);
}

// Would the new link name the file it points to? Replacing it would lose
// that file.
bool links_to_itself(const char* target, const char* name, bool symbolic) {
    struct stat n, t;
    // A name that does not exist yet holds nothing to lose, so the check ends here.
    if (lstat(name, &n) != 0) return false;
    std::string resolved(target);
    if (symbolic && target[0] != '/') {
        // A relative symbolic target is read from the directory of the link, not the current one:
        // target "a" for name "d/x" is looked up as "d/a".
        const char* slash = strrchr(name, '/');
        if (slash) resolved = std::string(name, slash + 1) + target;
    }
    int r = symbolic ? stat(resolved.c_str(), &t) : lstat(resolved.c_str(), &t);
    if (r != 0) return false;
    return n.st_dev == t.st_dev && n.st_ino == t.st_ino;
}

// Replaces name by the new link in one rename.
int replace_link(const char* target, const char* name, bool symbolic) {
    std::string tmp = temp_name_beside(name);
    int fd = mkstemp(tmp.data());
    // Neither link nor symlink overwrites an existing name, so this fallback leaves name as it
    // was.
    if (fd < 0) return make(target, name, symbolic);
    close(fd);
    // Only the unique name is wanted: link and symlink fail with EEXIST while the file made by
    // mkstemp is there.
    unlink(tmp.c_str());
    if (make(target, tmp.c_str(), symbolic) != 0) return -1;
    if (rename(tmp.c_str(), name) != 0) {
        // unlink can change errno, and the caller reports the error of rename.
        int err = errno;
        unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace

int ln_main(int, char** argv) {
    const char* suffix = "~";
    uint32_t o = opt_parse(argv, LN_OPTS, &suffix);
    argv += optind;
    int n = 0;
    while (argv[n]) n++;
    if ((o & OPT_T) && n > 2) fail_msg("-T accepts 2 args max");
    bool symbolic = o & OPT_s;

    int targets = n == 1 ? 1 : n - 1;
    const char* last = n == 1 ? nullptr : argv[n - 1];
    int status = 0;
    for (int i = 0; i < targets; i++) {
        const char* target = argv[i];
        char* base = last_component(target);
        std::string name = last ? last : base;
        struct stat st;
        // With -n or -T a link to a directory is examined as a link, so it can be replaced itself
        // instead of having the new link made inside the directory.
        int r = (o & (OPT_n | OPT_T)) ? lstat(name.c_str(), &st) : stat(name.c_str(), &st);
        if (last && r == 0 && S_ISDIR(st.st_mode)) {
            if (o & OPT_T) {
                warn_msg("'%s' is a directory", name.c_str());
                free(base);
                status = 1;
                continue;
            }
            // A directory as last operand receives the links: target "a/b" and directory "d" give
            // "d/b".
            char* inside = concat_path(name.c_str(), base);
            name = inside;
            free(inside);
        }
        free(base);
        // A hard link needs an existing target, though a dangling symbolic link will do because
        // lstat still finds it. A symbolic link may point to nothing.
        if (!symbolic && stat(target, &st) != 0 && !(lstat(target, &st) == 0 && S_ISLNK(st.st_mode))) {
            warn_errno("%s", target);
            status = 1;
            continue;
        }
        // This has to come before the backup and the replacement, since both take the existing
        // file away from its name.
        if ((o & (OPT_f | OPT_b)) && links_to_itself(target, name.c_str(), symbolic)) {
            warn_msg("'%s' and '%s' are the same file", target, name.c_str());
            status = 1;
            continue;
        }
        if (o & OPT_b) {
            // Name "x" with the default suffix is moved to "x~". ENOENT only means that there was
            // nothing to save.
            std::string backup = name + suffix;
            if (rename(name.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
                warn_errno("%s", name.c_str());
                status = 1;
                continue;
            }
        }
        if (o & OPT_v) printf("'%s' -> '%s'\n", name.c_str(), target);
        struct stat old;
        // A directory is not replaced even with -f: make then fails on the existing name and the
        // error is reported below.
        bool replace = (o & OPT_f) && lstat(name.c_str(), &old) == 0 && !S_ISDIR(old.st_mode);
        r = replace ? replace_link(target, name.c_str(), symbolic) : make(target, name.c_str(), symbolic);
        if (r != 0) {
            warn_errno("%s", name.c_str());
            status = 1;
        }
    }
    return status;
}
