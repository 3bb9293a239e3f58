// copy_tree: copies one file or a whole tree for cp and mv, keeping what the
// flags ask for (links, special files, modes, owners, times). A failed copy
// never leaves a half-written file in place of a good one: new files are
// removed again, and an existing file is replaced only by a complete copy.
#include <csignal>

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "core/omnibin.h"
#include "files/copy_file.h"

namespace {

// Files and directories already copied in this run, keyed by the inode.
struct InodeItem {
    dev_t dev;
    ino_t ino;
    bool is_dir;
    std::string dest;
};
constexpr unsigned INODE_BUCKETS = 311;
// Internal flag: the destination's directory was made by this copy, so
// nothing can be in the way yet (an entry that appears anyway makes the
// exclusive create fail; it is never overwritten).
constexpr unsigned COPY_FRESH_DIR = 1u << 20;
struct CopyState {
    std::vector<InodeItem> buckets[INODE_BUCKETS];
    // Source directories being copied right now (the current branch): a
    // followed link back to one of them would recurse without end.
    std::vector<std::pair<dev_t, ino_t>> open_dirs;
};
CopyState* copy_state;

// The file being written while it is not yet complete: a file this copy
// created, or the temporary file that is to replace an existing one. An
// interrupting signal removes it before the process ends.
const char* volatile unfinished_file;

void remove_unfinished(int sig) {
    if (const char* p = unfinished_file) unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_interrupts() {
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals) {
        struct sigaction old;
        // A signal the caller ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            set_signals(uint64_t(1) << sig, remove_unfinished);
    }
}

const InodeItem* find_inode(dev_t dev, ino_t ino, bool is_dir) {
    for (const InodeItem& it : copy_state->buckets[ino % INODE_BUCKETS])
        if (it.dev == dev && it.ino == ino && it.is_dir == is_dir) return &it;
    return nullptr;
}

void record_inode(dev_t dev, ino_t ino, bool is_dir, const char* dest) {
    copy_state->buckets[ino % INODE_BUCKETS].push_back({dev, ino, is_dir, dest});
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool ask_overwrite(const char* dest) {
    fprintf(stderr, "%s: overwrite '%s'? ", current_applet, dest);
    return ask_yes(stdin);
}

// Removes an existing destination before it is made anew. Returns 1 when
// it is gone, 0 when the user declined (the file is skipped), -1 on failure
// (reported with the error of the earlier attempt, err).
int confirm_and_remove(const char* dest, unsigned flags, int err) {
    if ((flags & COPY_INTERACTIVE) && !ask_overwrite(dest)) return 0;
    if (unlink(dest) != 0 && errno != ENOENT) {
        errno = err;
        warn_errno("can't create '%s'", dest);
        return -1;
    }
    return 1;
}

void preserve_attributes(const char* dest, const struct stat& src) {
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (utimensat(AT_FDCWD, dest, times, 0) != 0) warn_errno("can't preserve %s of '%s'", "times", dest);
    mode_t mode = src.st_mode & 07777;
    if (chown(dest, src.st_uid, src.st_gid) != 0) {
        warn_errno("can't preserve %s of '%s'", "ownership", dest);
        mode &= ~(S_ISUID | S_ISGID);
    }
    if (chmod(dest, mode) != 0) warn_errno("can't preserve %s of '%s'", "permissions", dest);
}

// Copies the bytes of in to out and closes out; reports and returns false
// on any failure.
bool copy_bytes(int in, UniqueFd& out, const char* dest, bool trim) {
    int64_t n = copy_fd(in, out.get(), 0);
    if (n < 0) return false;
    if (trim && ftruncate(out.get(), n) != 0) {
        warn_errno("error writing to '%s'", dest);
        return false;
    }
    if (close(out.release()) != 0) {
        warn_errno("error writing to '%s'", dest);
        return false;
    }
    return true;
}

// Writes a complete copy into a new file beside dest and renames it over
// dest, so a failure leaves dest as it was. Returns 1 done, 0 failed,
// -1 when this way is not possible here (the caller writes in place).
int replace_by_copy(int in, const char* dest, const struct stat& old) {
    std::string tmp = temp_name_beside(dest);
    UniqueFd out(mkstemp(tmp.data()));
    if (!out) return -1;
    // The new file takes the old one's mode and owner; where the owner
    // cannot be given to it, the old file is overwritten in place instead.
    struct stat made;
    bool ok = fchmod(out.get(), old.st_mode & 07777) == 0 && fstat(out.get(), &made) == 0;
    if (ok && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
        ok = fchown(out.get(), old.st_uid, old.st_gid) == 0;
    if (!ok) {
        out.reset();
        unlink(tmp.c_str());
        return -1;
    }
    unfinished_file = tmp.c_str();
    ok = copy_bytes(in, out, dest, false);
    if (ok && rename(tmp.c_str(), dest) != 0) {
        warn_errno("can't create '%s'", dest);
        ok = false;
    }
    if (!ok) unlink(tmp.c_str());
    unfinished_file = nullptr;
    return ok ? 1 : 0;
}

// Free bytes for an unprivileged writer on the file system of path, or -1
// when unknown.
long long free_bytes(const char* path) {
    struct statvfs v;
    if (statvfs(path, &v) != 0) return -1;
    return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
}

// Overwrites dest where it is (a link to it, a file with other names, or
// no room for a second copy). Space is reserved first, or at least checked,
// so a full file system is found before any old byte is overwritten.
int overwrite_in_place(int in, const char* dest, const struct stat& src) {
    UniqueFd out(open(dest, O_WRONLY));
    struct stat old;
    if (!out || fstat(out.get(), &old) != 0) {
        warn_errno("can't create '%s'", dest);
        return 0;
    }
    if (S_ISREG(src.st_mode) && src.st_size > 0 && fallocate(out.get(), 0, 0, src.st_size) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) {
            warn_errno("error writing to '%s'", dest);
            return 0;
        }
        long long growth = static_cast<long long>(src.st_size) - static_cast<long long>(old.st_blocks) * 512;
        long long room = free_bytes(dest);
        if (growth > 0 && room >= 0 && room < growth) {
            errno = ENOSPC;
            warn_errno("error writing to '%s'", dest);
            return 0;
        }
    }
    return copy_bytes(in, out, dest, true) ? 1 : 0;
}

// Step of the copy that moves the bytes of a file. Returns 1 done, 0 failed.
int copy_data(const char* source, const char* dest, const struct stat& src, bool exists, unsigned flags) {
    UniqueFd in(open_or_warn(source, O_RDONLY));
    if (!in) return 0;
    if (exists) {
        struct stat old;
        bool is_dir = stat(dest, &old) == 0 && S_ISDIR(old.st_mode);
        if (is_dir || faccessat(AT_FDCWD, dest, W_OK, AT_EACCESS) != 0) {
            int err = is_dir ? EISDIR : errno;
            if (!(flags & COPY_FORCE)) {
                errno = err;
                warn_errno("can't create '%s'", dest);
                return 0;
            }
            int r = confirm_and_remove(dest, flags & ~COPY_INTERACTIVE, err);
            if (r <= 0) return r + 1;
            exists = false;
        } else {
            // A second copy beside the old one needs room for both; on a
            // small flash without it the old file is overwritten in place.
            struct stat link_st;
            bool plain = lstat(dest, &link_st) == 0 && S_ISREG(link_st.st_mode) && link_st.st_nlink == 1;
            long long room = free_bytes(dest);
            if (plain && (room < 0 || room > static_cast<long long>(src.st_size) + 65536)) {
                int r = replace_by_copy(in.get(), dest, link_st);
                if (r >= 0) return r;
            }
            return overwrite_in_place(in.get(), dest, src);
        }
    }
    mode_t mode = S_ISREG(src.st_mode) ? src.st_mode & 07777 : 0666;
    UniqueFd out(open(dest, O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!out) {
        warn_errno("can't create '%s'", dest);
        return 0;
    }
    unfinished_file = dest;
    bool ok = copy_bytes(in.get(), out, dest, false);
    if (!ok) unlink(dest);
    unfinished_file = nullptr;
    return ok ? 1 : 0;
}

// Makes dest a hard link to target (or a symbolic link holding target),
// removing an existing dest once when the first attempt fails.
int make_link(const char* target, const char* dest, bool symbolic, unsigned flags) {
    for (int attempt = 0;; attempt++) {
        int r = symbolic ? symlink(target, dest) : link(target, dest);
        if (r == 0) return 1;
        if (attempt == 0 && errno == EEXIST) {
            int removed = confirm_and_remove(dest, flags, errno);
            if (removed <= 0) return removed + 1;
            continue;
        }
        warn_errno("can't create link '%s'", dest);
        return 0;
    }
}

// Reads the names of a directory (without "." and ".."), so that it is
// closed again before its subtrees are copied.
bool read_names(const char* path, std::vector<std::string>& names) {
    DIR* d = opendir(path);
    if (!d) {
        warn_errno("can't open '%s'", path);
        return false;
    }
    while (struct dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        names.emplace_back(n);
    }
    closedir(d);
    return true;
}

int copy_one(const char* source, const char* dest, unsigned flags);

int copy_directory(const char* source, const char* dest, const struct stat& src, bool exists,
                   const struct stat& dst, unsigned flags) {
    if (!(flags & COPY_RECURSE)) {
        warn_msg("omitting directory '%s'", source);
        return 0;
    }
    for (const auto& d : copy_state->open_dirs) {
        if (d.first == src.st_dev && d.second == src.st_ino) {
            warn_msg("recursion detected, omitting directory '%s'", source);
            return 0;
        }
    }
    if (find_inode(src.st_dev, src.st_ino, true)) {
        warn_msg("recursion detected, omitting directory '%s'", source);
        return 0;
    }
    struct stat made = dst;
    bool created = false;
    mode_t mask = umask(0);
    umask(mask);
    if (exists) {
        if (!S_ISDIR(dst.st_mode)) {
            warn_msg("target '%s' is not a directory", dest);
            return 0;
        }
    } else {
        mode_t mode = src.st_mode & 07777;
        if (!(flags & COPY_PRESERVE)) mode &= ~mask;
        umask(0);
        int r = mkdir(dest, mode | S_IRWXU);
        int err = errno;
        umask(mask);
        if (r != 0) {
            errno = err;
            warn_errno("can't create directory '%s'", dest);
            return 0;
        }
        if (lstat(dest, &made) != 0) {
            warn_errno("can't stat '%s'", dest);
            return 0;
        }
        created = true;
    }
    record_inode(made.st_dev, made.st_ino, true, dest);

    std::vector<std::string> names;
    int ok = read_names(source, names) ? 1 : 0;
    copy_state->open_dirs.emplace_back(src.st_dev, src.st_ino);
    unsigned sub_flags = flags & ~(COPY_DEREFERENCE_TOP | COPY_FRESH_DIR);
    if (created) sub_flags |= COPY_FRESH_DIR;
    for (const std::string& name : names) {
        char* s = concat_path(source, name.c_str());
        char* d = concat_path(dest, name.c_str());
        if (!copy_one(s, d, sub_flags)) ok = 0;
        free(s);
        free(d);
    }
    copy_state->open_dirs.pop_back();

    if (flags & COPY_PRESERVE) {
        preserve_attributes(dest, src);
    } else if (created && chmod(dest, src.st_mode & 07777 & ~mask) != 0) {
        warn_errno("can't preserve %s of '%s'", "permissions", dest);
    }
    return ok;
}

// Makes a special file or a symbolic link like the source.
int recreate(const char* source, const char* dest, const struct stat& src, bool exists, unsigned flags) {
    if (exists) {
        int r = confirm_and_remove(dest, flags, EEXIST);
        if (r <= 0) return r + 1;
    }
    if (S_ISLNK(src.st_mode)) {
        char* target = read_link(source);
        if (!target) {
            warn_errno("can't read link '%s'", source);
            return 0;
        }
        if (symlink(target, dest) != 0) {
            warn_errno("can't create %slink '%s' to '%s'", "sym", dest, target);
            free(target);
            return 0;
        }
        free(target);
        if ((flags & COPY_PRESERVE) && lchown(dest, src.st_uid, src.st_gid) != 0)
            warn_errno("can't preserve %s of '%s'", "ownership", dest);
        return 1;
    }
    if (S_ISFIFO(src.st_mode) || S_ISSOCK(src.st_mode) || S_ISCHR(src.st_mode) || S_ISBLK(src.st_mode)) {
        if (mknod(dest, src.st_mode, src.st_rdev) != 0) {
            warn_errno("can't create '%s'", dest);
            return 0;
        }
        if (flags & COPY_PRESERVE) preserve_attributes(dest, src);
        return 1;
    }
    warn_msg("unrecognized file '%s' with mode %x", source, static_cast<unsigned>(src.st_mode));
    return 0;
}

int copy_one(const char* source, const char* dest, unsigned flags) {
    struct stat src;
    bool followed = flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP);
    bool make_links = flags & (COPY_HARD_LINKS | COPY_SYM_LINKS);
    bool have_src = (followed ? stat(source, &src) : lstat(source, &src)) == 0;
    if (!have_src && !make_links) {
        warn_errno("can't stat '%s'", source);
        return 0;
    }

    struct stat dst{};
    bool exists = !(flags & COPY_FRESH_DIR) && lstat(dest, &dst) == 0;
    if (!exists && !(flags & COPY_FRESH_DIR) && errno != ENOENT) {
        warn_errno("can't stat '%s'", dest);
        return 0;
    }
    if (exists && have_src) {
        // The destination may be a link to the source: compare with what it
        // resolves to as well, or opening it would empty the source.
        struct stat resolved;
        if (same_file(src, dst) || (S_ISLNK(dst.st_mode) && stat(dest, &resolved) == 0 && same_file(src, resolved))) {
            warn_msg("'%s' and '%s' are the same file", source, dest);
            return 0;
        }
    }
    if (exists && (flags & COPY_NO_CLOBBER)) return 1;

    if (have_src && S_ISDIR(src.st_mode)) return copy_directory(source, dest, src, exists, dst, flags);

    if (exists && have_src && (flags & COPY_UPDATE)) {
        struct stat cur = dst;
        if (S_ISLNK(dst.st_mode)) stat(dest, &cur);
        if (cur.st_mtim.tv_sec > src.st_mtim.tv_sec ||
            (cur.st_mtim.tv_sec == src.st_mtim.tv_sec && cur.st_mtim.tv_nsec >= src.st_mtim.tv_nsec))
            return 1;
    }
    if (exists && (flags & COPY_INTERACTIVE)) {
        if (!ask_overwrite(dest)) return 1;
        flags &= ~COPY_INTERACTIVE;
    }

    if (make_links) return make_link(source, dest, flags & COPY_SYM_LINKS, flags);

    bool as_data;
    bool check_links;
    if (!(flags & COPY_RECURSE)) {
        as_data = followed || !S_ISLNK(src.st_mode);
        check_links = !followed;
    } else {
        as_data = S_ISREG(src.st_mode);
        check_links = !followed;
    }
    if (!as_data) return recreate(source, dest, src, exists, flags);

    if (check_links && src.st_nlink > 1) {
        if (const InodeItem* earlier = find_inode(src.st_dev, src.st_ino, false))
            return make_link(earlier->dest.c_str(), dest, false, flags);
        record_inode(src.st_dev, src.st_ino, false, dest);
    }
    if (!copy_data(source, dest, src, exists, flags)) return 0;
    if (flags & COPY_PRESERVE) preserve_attributes(dest, src);
    return 1;
}

}  // namespace

void copy_reset() {
    delete copy_state;
    copy_state = nullptr;
}

int copy_tree(const char* source, const char* dest, unsigned flags) {
    if (!copy_state) {
        copy_state = new CopyState;
        catch_interrupts();
    }
    return copy_one(source, dest, flags);
}

char* last_component(const char* path) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    size_t start = n;
    while (start > 0 && path[start - 1] != '/') start--;
    if (start == n) return strdup_or_fail("/");
    return strndup_or_fail(path + start, n - start);
}

std::string temp_name_beside(const char* path) {
    std::string p(path);
    size_t slash = p.rfind('/');
    size_t at = slash == std::string::npos ? 0 : slash + 1;
    return p.substr(0, at) + "." + p.substr(at) + ".XXXXXX";
}

int split_copy_operands(char** operands, const char* target_dir, const char** dest) {
    int n = 0;
    while (operands[n]) n++;
    if (target_dir) {
        *dest = target_dir;
        return n;
    }
    if (n < 2) print_usage_and_exit();
    *dest = operands[n - 1];
    return n - 1;
}
