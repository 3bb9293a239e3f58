// The mode of mkfifo's and mknod's -m option.
#include "admin/node_mode.h"
#include "core/omnibin.h"

mode_t special_file_mode(const char* text) {
    if (!text) return 0666;
    long mode = parse_mode(text, 0666);
    if (mode < 0) fail_msg("invalid mode '%s'", text);
    umask(0);
    return static_cast<mode_t>(mode);
}
