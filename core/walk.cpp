// The directory walk shared by chmod, chown, du, find, grep -r, cp -r and ls
// -R, and the path joiners it uses.
#include "core/omnibin.h"

char* concat_path(const char* dir, const char* name) {
    if (!dir) dir = "";
    size_t n = strlen(dir);
    bool has_slash = n > 0 && dir[n - 1] == '/';
    while (*name == '/') name++;
    return asprintf_or_fail("%s%s%s", dir, has_slash ? "" : "/", name);
}

char* concat_subpath(const char* dir, const char* name) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return nullptr;
    return concat_path(dir, name);
}

static int call(WalkCallback cb, const char* path, const struct stat* st, DirWalk* walk) {
    return cb ? cb(path, st, walk) : 1;
}

static void walk_warn(const DirWalk* walk, const char* path) {
    if (!(walk->flags & WALK_QUIET)) warn_errno_str(path);
}

// The file type a directory entry names, when it is known and no directory.
static mode_t dirent_type(unsigned char t) {
    switch (t) {
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;  // a directory, or not known: stat it
    }
}

// Walks the entries of one directory; 1 when all of them succeeded.
static int walk_entries(DirWalk* walk, const char* path) {
    DIR* dir = opendir(path);
    if (!dir) {
        walk_warn(walk, path);
        return 0;
    }
    int ok = 1;
    walk->depth++;
    bool type_only = (walk->flags & WALK_TYPE_ONLY) && !(walk->flags & WALK_FOLLOW_LINKS);
    while (struct dirent* ent = readdir(dir)) {
        char* sub = concat_subpath(path, ent->d_name);
        if (!sub) continue;
        mode_t type = type_only ? dirent_type(ent->d_type) : 0;
        if (type) {
            // The listing already says this is no directory: no stat needed.
            struct stat st = {};
            st.st_mode = type;
            st.st_ino = ent->d_ino;
            walk->partial = true;
            if (!call(walk->file_cb, sub, &st, walk)) ok = 0;
            walk->partial = false;
        } else if (!walk_tree(walk, sub)) {
            ok = 0;
        }
        free(sub);
    }
    walk->depth--;
    closedir(dir);
    return ok;
}

int walk_tree(DirWalk* walk, const char* path) {
    unsigned follow = walk->depth == 0 ? WALK_FOLLOW_LINKS | WALK_FOLLOW_TOP : WALK_FOLLOW_LINKS;
    struct stat st;
    int r = (walk->flags & follow) ? stat(path, &st) : lstat(path, &st);
    if (r != 0) {
        int err = errno;
        if ((walk->flags & WALK_DANGLING_OK) && err == ENOENT && lstat(path, &st) == 0)
            return call(walk->file_cb, path, &st, walk);
        errno = err;
        walk_warn(walk, path);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return call(walk->file_cb, path, &st, walk);
    if (!(walk->flags & WALK_RECURSE)) return call(walk->dir_cb, path, &st, walk);

    if (!(walk->flags & WALK_DEPTH_FIRST)) {
        r = call(walk->dir_cb, path, &st, walk);
        if (r == 0) {
            walk_warn(walk, path);
            return 0;
        }
        if (r == 2) return 1;
    }
    int ok = walk_entries(walk, path);
    if (walk->flags & WALK_DEPTH_FIRST) {
        if (call(walk->dir_cb, path, &st, walk) == 0) {
            walk_warn(walk, path);
            return 0;
        }
    }
    return ok;
}
