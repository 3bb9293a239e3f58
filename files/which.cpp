// which: find commands along PATH.
#include "core/omnibin.h"

constexpr char WHICH_OPTS[] = "^a\0-1";

enum : unsigned { OPT_ALL = opt_bit(WHICH_OPTS, 'a') };

// Directories also pass the X_OK test, so the regular-file check is what keeps a directory with
// the command's name from matching.
static bool is_executable_file(const char* path) {
    struct stat st;
    return access(path, X_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int which_main(int, char** argv) {
    unsigned opts = opt_parse(argv, WHICH_OPTS);
    argv += optind;
    const char* path = getenv("PATH");
    if (!path) path = "/sbin:/usr/sbin:/bin:/usr/bin";

    int status = 0;
    for (; *argv; argv++) {
        const char* cmd = *argv;
        bool found = false;
        if (strchr(cmd, '/')) {
            found = is_executable_file(cmd);
            if (found) printf("%s\n", cmd);
        } else {
            std::string_view rest(path);
            for (;;) {
                size_t colon = rest.find(':');
                // With no colon left, substr takes the whole remainder. An empty element, as in
                // "/bin::/usr/bin", stands for the current directory.
                std::string dir(rest.substr(0, colon));
                char* full = concat_path(dir.empty() ? "." : dir.c_str(), cmd);
                if (is_executable_file(full)) {
                    printf("%s\n", full);
                    found = true;
                }
                free(full);
                // The element with no colon behind it must end the loop: npos + 1 wraps to 0, so
                // going on would search it forever.
                if ((found && !(opts & OPT_ALL)) || colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        if (!found) status = 1;
    }
    return status;
}
