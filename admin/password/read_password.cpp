// The no-echo password prompt.
#include <csignal>
#include <poll.h>
#include <termios.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr size_t PASSWORD_MAX = 4095;

volatile sig_atomic_t interrupted;

void note_interrupt(int) { interrupted = 1; }

}  // namespace

char* read_password(int fd, const char* prompt) {
    // Ctrl-C ends the read. SIGINT stays blocked except while waiting for
    // input, so it can neither slip in before a read (which would then
    // wait on) nor strike before the terminal is restored.
    interrupted = 0;
    struct sigaction sa = {}, old_sa;
    sa.sa_handler = note_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_sa);
    sigset_t block, saved_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &saved_mask);
    sigset_t wait_mask = saved_mask;
    sigdelset(&wait_mask, SIGINT);

    // Echo goes off before the prompt shows: nothing typed after it echoes.
    tcflush(fd, TCIFLUSH);
    struct termios saved, quiet;
    bool have_term = tcgetattr(fd, &saved) == 0;
    if (have_term) {
        quiet = saved;
        quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSANOW, &quiet);
    }
    fputs(prompt, stdout);
    fflush(stdout);

    // One buffer of the full size: growing it would leave copies behind.
    char* buf = static_cast<char*>(zalloc_or_fail(PASSWORD_MAX + 1));
    size_t n = 0;
    bool ok = true;
    while (n < PASSWORD_MAX) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = ppoll(&p, 1, nullptr, &wait_mask);
        if (interrupted || (ready < 0 && errno != EINTR)) {
            ok = false;
            break;
        }
        if (ready <= 0) continue;
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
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
    if (have_term) tcsetattr(fd, TCSANOW, &saved);
    // A Ctrl-C still pending reaches the handler here, not the old action.
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGINT, &old_sa, nullptr);
    fputs("\n", stdout);
    fflush(stdout);
    return buf;
}
