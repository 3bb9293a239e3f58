// The no-echo password prompt.
#include <csignal>
#include <termios.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr size_t PASSWORD_MAX = 4095;

void ignore_interrupt(int) {}

}  // namespace

char* read_password(int fd, const char* prompt) {
    tcflush(fd, TCIFLUSH);
    fputs(prompt, stdout);
    fflush(stdout);
    struct termios saved, quiet;
    bool have_term = tcgetattr(fd, &saved) == 0;
    if (have_term) {
        quiet = saved;
        quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSANOW, &quiet);
    }
    // No restart: Ctrl-C ends the read.
    struct sigaction sa = {}, old_sa;
    sa.sa_handler = ignore_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_sa);

    // One buffer of the full size: growing it would leave copies behind.
    char* buf = static_cast<char*>(zalloc_or_fail(PASSWORD_MAX + 1));
    size_t n = 0;
    bool ok = true;
    while (n < PASSWORD_MAX) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) {
            ok = n > 0;
            break;
        }
        if (c == '\r' || c == '\n') break;
        buf[n++] = c;
    }
    if (!ok) {
        explicit_bzero(buf, PASSWORD_MAX + 1);
        free(buf);
        buf = nullptr;
    }
    sigaction(SIGINT, &old_sa, nullptr);
    if (have_term) tcsetattr(fd, TCSANOW, &saved);
    fputs("\n", stdout);
    fflush(stdout);
    return buf;
}
