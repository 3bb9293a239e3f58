// readlink: print a symbolic link's target, or with -f the canonical path.
#include <climits>

#include "core/omnibin.h"

constexpr char READLINK_OPTS[] = "^fnvsq\0=1";

enum : unsigned {
    OPT_F = opt_bit(READLINK_OPTS, 'f'),
    OPT_N = opt_bit(READLINK_OPTS, 'n'),
    OPT_V = opt_bit(READLINK_OPTS, 'v'),
};

// The canonical path of a name whose last component need not exist.
static char* canonical_path(const char* path, int links_left) {
    if (!*path) return nullptr;
    char* real = realpath(path, nullptr);
    if (real || errno != ENOENT) return real;
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISLNK(st.st_mode) || links_left == 0) return nullptr;
        // A dangling link: its target, read relative to the link's directory.
        char* target = read_link(path);
        if (!target) return nullptr;
        std::string next = target;
        free(target);
        const char* slash = strrchr(path, '/');
        if (next[0] != '/' && slash) next = std::string(path, static_cast<size_t>(slash - path + 1)) + next;
        return canonical_path(next.c_str(), links_left - 1);
    }
    if (errno != ENOENT) return nullptr;

    std::string s = path;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "." : s.substr(0, slash);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return concat_path("/", name.c_str());
    char* base = realpath(dir.c_str(), nullptr);
    if (!base) return nullptr;
    char* result = concat_path(base, name.c_str());
    free(base);
    return result;
}

int readlink_main(int, char** argv) {
    unsigned opts = opt_parse(argv, READLINK_OPTS);
    const char* file = argv[optind];
    if (!(opts & OPT_V)) msg_dest = 0;
    char* result;
    if (opts & OPT_F) {
        result = canonical_path(file, 40);
    } else {
        result = read_link_or_warn(file);
    }
    if (!result) return 1;
    // Quiet covers the link, not the output: a failed write is reported.
    msg_dest = MSG_STDERR;
    printf((opts & OPT_N) ? "%s" : "%s\n", result);
    free(result);
    flush_stdout_and_exit(0);
}
