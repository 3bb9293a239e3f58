// The monotonic clock readers and the terminal size.
#include <sys/ioctl.h>

#include "core/omnibin.h"

// Reads the monotonic clock in microseconds, milliseconds or seconds, and finds the terminal size.
// The clock readers share one helper that ends the applet when the clock cannot be read, so their
// callers have no failure to check. The size lookup asks the tty first, then lets LINES and
// COLUMNS override its figures.
static struct timespec mono_now() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) fail_msg("clock_gettime(MONOTONIC) failed");
    return ts;
}

uint64_t clock_mono_us() {
    struct timespec ts = mono_now();
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t clock_mono_ms() {
    struct timespec ts = mono_now();
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

unsigned clock_mono_sec() { return static_cast<unsigned>(mono_now().tv_sec); }

// The range check also covers the environment's value, which has replaced the tty's by then:
// COLUMNS=1 gives 80 even on a 120-column terminal.
static unsigned size_or_default(const char* env, unsigned from_tty, unsigned fallback, bool* known) {
    long v = from_tty;
    if (env) {
        v = atoi(env);
        *known = true;
    }
    if (v < 2 || v > 29999) v = fallback;
    return static_cast<unsigned>(v);
}

int get_terminal_size(int fd, unsigned* width, unsigned* height) {
    int opened = -1;
    if (fd == -1) {
        if (isatty(1)) fd = 1;
        else if (isatty(2)) fd = 2;
        else if (isatty(0)) fd = 0;
        else fd = opened = open("/dev/tty", O_RDONLY);
    }
    struct winsize ws = {};
    // A terminal that reports 0 rows leaves the size unknown, but its
    // column count still counts.
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = {};
    bool known = ws.ws_row != 0;
    if (opened >= 0) close(opened);
    if (height) *height = size_or_default(getenv("LINES"), ws.ws_row, 24, &known);
    // Done even for a null width, as a set COLUMNS also makes the size known.
    unsigned w = size_or_default(getenv("COLUMNS"), ws.ws_col, 80, &known);
    if (width) *width = w;
    return known ? 0 : 1;
}
