// How DHCP messages leave and enter the host: whole IPv4/UDP frames on a
// packet socket (built and checked here, with both checksums), and plain
// UDP sockets for renew and release to a known server.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "net/dhcp/dhcp.h"

namespace {

// Builds, sends, receives and checks DHCP messages at two levels. Without a usable address the
// client needs raw frames, so dhcp_build_frame writes the IPv4 and UDP headers itself for
// dhcp_send_raw_broadcast, and dhcp_recv_raw_frame passes what it reads to dhcp_check_frame.
// dhcp_send_udp leaves the headers to the kernel. Both send paths cut the unused tail of the
// options by dhcp_padding. Addresses are passed in network order, while put16 and get16 convert
// the other header fields.
void put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

unsigned get16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// The sum of the UDP pseudo-header: addresses, protocol and UDP length.
uint32_t pseudo_header_sum(const uint8_t* ip, unsigned udp_length) {
    uint32_t sum = 0;
    for (int i = 12; i < 20; i += 2) sum += get16(ip + i);
    return sum + IPPROTO_UDP + udp_length;
}

}  // namespace

// RFC 1071 over bytes in network order; sum carries a partial sum in.
uint16_t inet_checksum(const void* data, size_t length, uint32_t sum) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t s = sum;
    for (; length > 1; p += 2, length -= 2) s += get16(p);
    // An odd last byte counts as the high half of a 16-bit word whose low half is zero.
    if (length) s += static_cast<unsigned>(p[0]) << 8;
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    // The fold above has to loop: 0x1ffff becomes 0x10000 and then 1, which gives 0xfffe here.
    // Over data that already holds its correct checksum the result is 0, the test dhcp_check_frame
    // uses.
    return static_cast<uint16_t>(~s & 0xffff);
}

int dhcp_build_frame(uint8_t* frame, const DhcpMessage* m, uint32_t source) {
    int padding = dhcp_padding(m);
    int dhcp_length = DHCP_HEADER_SIZE + DHCP_OPTIONS_SENT - padding;
    int total = DHCP_IP_UDP_SIZE + dhcp_length;
    // Both checksum fields must be zero while their sums are computed, and this clears them.
    memset(frame, 0, DHCP_IP_UDP_SIZE);
    uint8_t* ip = frame;
    uint8_t* udp = frame + 20;
    memcpy(frame + DHCP_IP_UDP_SIZE, m, static_cast<size_t>(dhcp_length));

    // Version 4 with a header of five 32-bit words, the 20 bytes that the fixed UDP offset relies
    // on.
    ip[0] = 0x45;
    put16(ip + 2, static_cast<unsigned>(total));
    ip[8] = 64;
    ip[9] = IPPROTO_UDP;
    memcpy(ip + 12, &source, 4);
    memset(ip + 16, 0xff, 4);
    put16(ip + 10, inet_checksum(ip, 20));

    unsigned udp_length = static_cast<unsigned>(total - 20);
    put16(udp, DHCP_CLIENT_PORT);
    put16(udp + 2, DHCP_SERVER_PORT);
    put16(udp + 4, udp_length);
    uint16_t sum = inet_checksum(udp, udp_length, pseudo_header_sum(ip, udp_length));
    // Zero in this field means that no checksum was sent, so a computed zero goes out as 0xffff,
    // its equal in ones' complement.
    put16(udp + 6, sum ? sum : 0xffff);
    return total;
}

// Returns the DHCP length, or -2 for a frame to ignore. *m is written once the headers and lengths
// have passed, but the cookie is tested after the copy, so *m may be filled even when the result
// is -2.
int dhcp_check_frame(const uint8_t* frame, size_t length, bool csum_unready, DhcpMessage* m) {
    if (length < DHCP_IP_UDP_SIZE) return -2;
    const uint8_t* ip = frame;
    const uint8_t* udp = frame + 20;
    unsigned total = get16(ip + 2);
    // A frame may be longer than its IP length, as with link-layer padding; the extra bytes are
    // ignored. A shorter one was cut off and is refused.
    if (total < DHCP_IP_UDP_SIZE || length < total) return -2;
    if (ip[9] != IPPROTO_UDP || ip[0] != 0x45) return -2;
    if (get16(udp + 2) != DHCP_CLIENT_PORT) return -2;
    unsigned udp_length = get16(udp + 4);
    if (udp_length != total - 20) return -2;
    if (inet_checksum(ip, 20) != 0) return -2;
    // Packets from the same host may arrive before their checksum is filled in, which the caller
    // reports as csum_unready. A zero field means the sender computed none.
    if (!csum_unready && get16(udp + 6) != 0 && inet_checksum(udp, udp_length, pseudo_header_sum(ip, udp_length)) != 0)
        return -2;
    size_t dhcp_length = total - DHCP_IP_UDP_SIZE;
    if (dhcp_length < DHCP_HEADER_SIZE || dhcp_length > sizeof(DhcpMessage)) return -2;
    // Clearing first makes the options behind a short message read as padding.
    memset(m, 0, sizeof *m);
    memcpy(m, frame + DHCP_IP_UDP_SIZE, dhcp_length);
    if (m->cookie != htonl(DHCP_COOKIE)) return -2;
    return static_cast<int>(dhcp_length);
}

int dhcp_recv_raw_frame(int sock, DhcpMessage* m) {
    uint8_t frame[DHCP_FRAME_SIZE];
    // The union gives the control buffer the alignment that cmsghdr needs.
    union {
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
    } control;
    struct iovec iov = {frame, sizeof frame};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    memset(frame, 0, sizeof frame);
    ssize_t n;
    // A signal during the read just repeats it; other errors return -1 with errno set for the
    // caller's message.
    do n = recvmsg(sock, &msg, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;

    bool csum_unready = false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
            struct tpacket_auxdata aux;
            memcpy(&aux, CMSG_DATA(c), sizeof aux);
            if (aux.tp_status & TP_STATUS_CSUMNOTREADY) csum_unready = true;
        }
    }
    return dhcp_check_frame(frame, static_cast<size_t>(n), csum_unready, m);
}

int dhcp_send_raw_broadcast(const DhcpMessage* m, uint32_t source, int ifindex) {
    // With SOCK_DGRAM the kernel adds the link-layer header, so the frame starts at the IP header.
    UniqueFd fd(socket(PF_PACKET, SOCK_DGRAM, htons(ETH_P_IP)));
    if (!fd) {
        warn_errno("socket(%s)", "PACKET");
        return -1;
    }
    struct sockaddr_ll dest = {};
    dest.sll_family = AF_PACKET;
    dest.sll_protocol = htons(ETH_P_IP);
    dest.sll_ifindex = ifindex;
    dest.sll_halen = 6;
    memset(dest.sll_addr, 0xff, 6);
    if (bind(fd.get(), reinterpret_cast<struct sockaddr*>(&dest), sizeof dest) < 0) {
        warn_errno("bind(%s)", "PACKET");
        return -1;
    }
    uint8_t frame[DHCP_FRAME_SIZE];
    int length = dhcp_build_frame(frame, m, source);
    ssize_t n = sendto(fd.get(), frame, static_cast<size_t>(length), 0, reinterpret_cast<struct sockaddr*>(&dest),
                       sizeof dest);
    if (n < 0) {
        warn_errno_str("sendto");
        return -1;
    }
    return static_cast<int>(n);
}

int dhcp_bind_to_device(int fd, const char* interface) {
    // An alias ("eth0:1") is bound as its device.
    std::string dev(interface);
    size_t colon = dev.rfind(':');
    if (colon != std::string::npos) dev.resize(colon);
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev.c_str(), static_cast<socklen_t>(dev.size() + 1)) < 0) {
        // The warning may change errno, and dhcp_send_udp reports it again after this returns.
        int err = errno;
        warn_errno("can't bind to interface %s", dev.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

int dhcp_send_udp(const DhcpMessage* m, uint32_t source, uint32_t server) {
    UniqueFd fd(socket(PF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!fd) {
        warn_errno("socket(%s)", "UDP");
        return -1;
    }
    int one = 1;
    // While renewing, the receive socket already holds the client port, and this bind needs the
    // same one.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (dhcp_bind_to_device(fd.get(), dhcp_client.interface) < 0) {
        warn_errno_str("bindtodevice");
        return -1;
    }
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(DHCP_CLIENT_PORT);
    sa.sin_addr.s_addr = source;
    if (bind(fd.get(), reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0) {
        warn_errno("bind(%s)", "UDP");
        return -1;
    }
    sa.sin_port = htons(DHCP_SERVER_PORT);
    sa.sin_addr.s_addr = server;
    // Connecting fixes the destination, so a plain write sends the datagram.
    if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0) {
        warn_errno_str("connect");
        return -1;
    }
    size_t length = static_cast<size_t>(DHCP_HEADER_SIZE + DHCP_OPTIONS_SENT - dhcp_padding(m));
    ssize_t n = write(fd.get(), m, length);
    if (n < 0) {
        warn_errno_str("write");
        return -1;
    }
    return static_cast<int>(n);
}
