// mkdir, with parents made usable whatever the umask. May run inside the
// calling process: the umask is always restored and nothing is kept.
#include "core/omnibin.h"

namespace {

constexpr char mkdir_longopts[] =
    "mode\0\1m"
    "parents\0\0p";

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates path (and with parents every missing leading directory); mode,
// when not -1, is applied to the last component after creating it.
int make_dir(const char* path, long mode, bool parents) {
    if ((path[0] == '.' || path[0] == '/') && path[1] == '\0') return 1;
    std::string p(path);
    mode_t mask = umask(0);
    umask(mask);
    if (parents) {
        // Every leading component, each made writable and searchable for
        // the owner so the next one can be made inside it.
        umask(mask & ~(S_IWUSR | S_IXUSR));
        size_t end = p.size();
        while (end > 1 && p[end - 1] == '/') end--;
        for (size_t i = 1; i < end; i++) {
            if (p[i] != '/' || p[i - 1] == '/') continue;
            std::string part = p.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && !(errno == EEXIST && is_directory(part.c_str()))) {
                int err = errno;
                umask(mask);
                if (err == EEXIST) err = ENOTDIR;
                errno = err;
                warn_errno("can't %s directory '%s'", "create", part.c_str());
                return 0;
            }
        }
        umask(mask);
    }
    if (mkdir(path, 0777) != 0) {
        if (parents && errno == EEXIST && is_directory(path)) return 1;
        warn_errno("can't %s directory '%s'", "create", path);
        return 0;
    }
    if (mode != -1 && chmod(path, static_cast<mode_t>(mode)) != 0) {
        warn_errno("can't %s directory '%s'", "set permissions of", path);
        return 0;
    }
    return 1;
}

}  // namespace

constexpr char MKDIR_OPTS[] = "^m:pv\0-1";

int mkdir_main(int, char** argv) {
    const char* mode_text = nullptr;
    uint32_t o = opt_parse_long(argv, MKDIR_OPTS, mkdir_longopts, &mode_text);
    long mode = -1;
    if (mode_text) {
        mode = parse_mode(mode_text, 0777);
        if (mode < 0) fail_msg("invalid mode '%s'", mode_text);
    }
    int status = 0;
    for (argv += optind; *argv; argv++)
        if (!make_dir(*argv, mode, o & opt_bit(MKDIR_OPTS, 'p'))) status = 1;
    return status;
}
