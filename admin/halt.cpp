// halt, poweroff, reboot: after an optional delay and a sync, ask init to
// act (its signal), or with -f ask the kernel directly.
#include <csignal>
#include <sys/reboot.h>

#include "core/omnibin.h"

// Chooses between halt, power off and reboot by the name it was called by, waits and syncs if
// asked, then signals process 1 or, with -f, calls the kernel itself.
constexpr char HALT_OPTS[] = "d:+nfwi";

enum : unsigned {
    OPT_DELAY = opt_bit(HALT_OPTS, 'd'),
    OPT_NO_SYNC = opt_bit(HALT_OPTS, 'n'),
    OPT_FORCE = opt_bit(HALT_OPTS, 'f'),
    OPT_RECORD_ONLY = opt_bit(HALT_OPTS, 'w'),
};

struct PowerAction {
    char first_letter;
    int init_signal;
    int kernel_command;
};

static const PowerAction power_actions[] = {
    {'h', SIGUSR1, static_cast<int>(RB_HALT_SYSTEM)},
    {'p', SIGUSR2, static_cast<int>(RB_POWER_OFF)},
    {'r', SIGTERM, static_cast<int>(RB_AUTOBOOT)},
};

int halt_main(int, char** argv) {
    const char* base = strrchr(current_applet, '/');
    base = base ? base + 1 : current_applet;
    // Only the first letter of the base name counts: "/sbin/reboot" gives 'r' and so SIGTERM. A
    // letter not in the table leaves the halt row chosen.
    const PowerAction* action = &power_actions[0];
    for (const PowerAction& a : power_actions)
        if (a.first_letter == base[0]) action = &a;
    int delay = 0;
    unsigned opts = opt_parse(argv, HALT_OPTS, &delay);
    if (delay > 0) {
        struct timespec left = {delay, 0};
        // nanosleep stores the time left, so an interrupted delay resumes instead of starting
        // over.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    }
    if (opts & OPT_RECORD_ONLY) return 0;
    // Must come before reboot(), which does not flush buffered data itself.
    if (!(opts & OPT_NO_SYNC)) sync();
    int r = (opts & OPT_FORCE) ? reboot(action->kernel_command) : kill(1, action->init_signal);
    if (r != 0) fail_errno_str("");
    return 0;
}
