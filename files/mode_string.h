// The ten-character mode text of long listings ("drwxr-xr-x"), shared by
// ls and tar.
#pragma once

#include <sys/types.h>

// Writes the type letter and the nine permission letters of mode, and a
// terminating NUL, to out; returns out.
char* format_mode_string(mode_t mode, char out[11]);
