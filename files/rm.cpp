// rm, and remove_tree (also used by mv after a copy across file systems).
// Symbolic links are removed, never followed, so a removal stays inside
// the tree it was given.
#include "core/omnibin.h"
#include "files/copy_file.h"

namespace {

bool ask(const char* fmt, const char* path) {
    fprintf(stderr, fmt, current_applet, path);
    return ask_yes(stdin);
}

bool writable(const char* path) { return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0; }

int remove_directory(const char* path, unsigned flags) {
    if (!(flags & REMOVE_RECURSE)) {
        warn_msg("'%s' is a directory", path);
        return 0;
    }
    if ((flags & REMOVE_INTERACTIVE) || (!(flags & REMOVE_FORCE) && isatty(0) && !writable(path))) {
        if (!ask("%s: descend into directory '%s'? ", path)) return 1;
    }
    DIR* d = opendir(path);
    if (!d) {
        warn_errno("can't remove '%s'", path);
        return 0;
    }
    // The names are read first; entries known not to be directories that
    // need no question are then removed relative to the open directory,
    // the rest by name after it is closed (no descriptor stays open per
    // level of the tree).
    bool no_questions = !(flags & REMOVE_INTERACTIVE) && ((flags & REMOVE_FORCE) || !isatty(0));
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (struct dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        entries.emplace_back(n, e->d_type);
    }
    std::vector<std::string> names;
    for (auto& [name, type] : entries) {
        if (no_questions && type != DT_DIR && type != DT_UNKNOWN && unlinkat(dirfd(d), name.c_str(), 0) == 0)
            continue;
        names.push_back(std::move(name));
    }
    closedir(d);
    int ok = 1;
    for (const std::string& name : names) {
        char* sub = concat_path(path, name.c_str());
        if (!remove_tree(sub, flags)) ok = 0;
        free(sub);
    }
    if ((flags & REMOVE_INTERACTIVE) && !ask("%s: remove directory '%s'? ", path)) return 1;
    if (!ok) return 0;
    if (rmdir(path) != 0) {
        warn_errno("can't remove '%s'", path);
        return 0;
    }
    return 1;
}

bool is_dot_or_dotdot(const char* path) {
    char* last = last_component(path);
    bool dots = strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
    free(last);
    return dots;
}

}  // namespace

int remove_tree(const char* path, unsigned flags) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT && (flags & REMOVE_FORCE)) return 1;
        warn_errno("can't stat '%s'", path);
        return 0;
    }
    if (S_ISDIR(st.st_mode)) return remove_directory(path, flags);
    bool prompt = (flags & REMOVE_INTERACTIVE) ||
                  (!(flags & REMOVE_FORCE) && !S_ISLNK(st.st_mode) && isatty(0) && !writable(path));
    if (prompt && !ask("%s: remove '%s'? ", path)) return 1;
    if (unlink(path) != 0) {
        warn_errno("can't remove '%s'", path);
        return 0;
    }
    return 1;
}

constexpr char RM_OPTS[] = "^fiRrv\0f-i:i-f";

enum : uint32_t {
    OPT_f = opt_bit(RM_OPTS, 'f'),
    OPT_i = opt_bit(RM_OPTS, 'i'),
    OPT_R = opt_bit(RM_OPTS, 'R'),
    OPT_r = opt_bit(RM_OPTS, 'r'),
};

int rm_main(int, char** argv) {
    uint32_t opts = opt_parse(argv, RM_OPTS);
    argv += optind;
    if (!*argv) {
        if (opts & OPT_f) return 0;
        print_usage_and_exit();
    }
    unsigned flags = 0;
    if (opts & OPT_f) flags |= REMOVE_FORCE;
    if (opts & OPT_i) flags |= REMOVE_INTERACTIVE;
    if (opts & (OPT_R | OPT_r)) flags |= REMOVE_RECURSE;
    int status = 0;
    for (; *argv; argv++) {
        if (is_dot_or_dotdot(*argv)) {
            warn_msg("can't remove '.' or '..'");
            status = 1;
            continue;
        }
        if (!remove_tree(*argv, flags)) status = 1;
    }
    return status;
}
