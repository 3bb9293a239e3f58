// nc: connect standard input and output to one TCP connection. Input goes
// to the peer until it ends (then the sending side is shut down); the run
// ends when the peer stops sending.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/omnibin.h"

static int nc_port(const char* text) {
    char* end;
    unsigned v = strtou_errno(text, &end);
    if (!errno && v <= 65535) return static_cast<int>(v);
    struct servent* se = getservbyname(text, "tcp");
    if (!se) fail_msg("bad port '%s'", text);
    return ntohs(static_cast<uint16_t>(se->s_port));
}

int nc_main(int, char** argv) {
    opt_parse(argv, "^\0=2");
    argv += optind;
    int port = nc_port(argv[1]);
    UniqueFd sock(connect_tcp_or_fail(argv[0], port));

    struct pollfd fds[2] = {{sock.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t nfds = 2;
    char buf[1024];
    for (;;) {
        if (poll(fds, nfds, -1) < 0) {
            if (errno == EINTR) continue;
            fail_errno_str("poll");
        }
        if (fds[0].revents) {
            ssize_t n = read_retry(sock.get(), buf, sizeof buf);
            if (n < 0) fail_errno_str("read error");
            if (n == 0) return 0;
            write_or_fail(STDOUT_FILENO, buf, static_cast<size_t>(n));
        }
        if (nfds == 2 && fds[1].revents) {
            ssize_t n = read_retry(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                shutdown(sock.get(), SHUT_WR);
                nfds = 1;
            } else {
                write_or_fail(sock.get(), buf, static_cast<size_t>(n));
            }
        }
    }
}
