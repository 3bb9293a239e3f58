// mkfifo: create named pipes.
#include "core/omnibin.h"

// The mode of -m (exact: the umask is cleared), or 0666 under the umask.
static mode_t special_file_mode(const char* text) {
    if (!text) return 0666;
    long mode = parse_mode(text, 0666);
    if (mode < 0) fail_msg("invalid mode '%s'", text);
    umask(0);
    return static_cast<mode_t>(mode);
}

int mkfifo_main(int, char** argv) {
    const char* mode_text = nullptr;
    opt_parse(argv, "m:", &mode_text);
    argv += optind;
    if (!*argv) print_usage_and_exit();
    mode_t mode = special_file_mode(mode_text);
    int status = 0;
    for (; *argv; argv++) {
        if (mkfifo(*argv, mode) != 0) {
            warn_errno_str(*argv);
            status = 1;
        }
    }
    return status;
}
