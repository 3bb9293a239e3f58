// The mode of mkfifo's and mknod's -m option.
#pragma once

#include <sys/types.h>

// The mode -m gives (exact: the umask is cleared), or 0666 under the umask
// when there is no -m. A bad mode text is fatal.
mode_t special_file_mode(const char* text);
