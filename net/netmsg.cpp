// netmsg: send one text message to the platform's message listener as a
// single UDP datagram of fixed size: the tag DE AD, the text, zero bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/omnibin.h"

enum : size_t { NETMSG_SIZE = 1001, NETMSG_TEXT_MAX = 998 };
enum : uint16_t { NETMSG_PORT = 4919, NETMSG_TAG = 0xDEAD };

// Messages of this applet carry no program prefix: text, ": ", error text.
static int netmsg_error(const char* what) {
    fprintf(stderr, "%s: %s\n", what, strerror(errno));
    return 1;
}

int netmsg_main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <ip> \"<message>\"\n", argv[0]);
        return 1;
    }
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock) return netmsg_error("Opening socket");

    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(NETMSG_PORT);
    // A dotted address only: the text is never looked up as a name.
    // A text that is no address is refused rather than sent to the
    // all-ones address.
    if (!inet_aton(argv[1], &to.sin_addr)) {
        warn_msg("bad address '%s'", argv[1]);
        return 1;
    }

    int on = 1;
    if (setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) return netmsg_error("setsockopt()");

    unsigned char msg[NETMSG_SIZE] = {};
    msg[0] = NETMSG_TAG >> 8;
    msg[1] = NETMSG_TAG & 0xff;
    memcpy(msg + 2, argv[2], strnlen(argv[2], NETMSG_TEXT_MAX));
    if (sendto(sock.get(), msg, sizeof msg, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) < 0)
        return netmsg_error("sendto()");
    return 0;
}
