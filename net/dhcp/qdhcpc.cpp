// qdhcpc: obtains and keeps an IPv4 lease on one interface and runs the
// event script at every change. One main loop polls the signal pipe and the
// receive socket; the phase says what a timeout and a reply mean.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <csignal>
#include <climits>

#include "net/dhcp/dhcp.h"

namespace {

// Runs the lease as a state machine. qdhcpc_main parses the options, then loops: poll waits for a
// signal byte, a packet or the timeout, and the result goes to a signal action, receive_message or
// timed_action. These change dhcp_client.phase and the counters in L, and a timeout of 0 makes the
// next action follow at once. Functions that return int for the loop use -1 to go on and other
// values as the exit status. Lease changes are passed to the script through run_script.
constexpr char option_string[] = "^CV:F:i:np:qRr:s:T:+t:+SA:+O:*ox:*fBbv\0";
constexpr char long_options[] =
    "clientid-none\0\0C"
    "vendorclass\0\1V"
    "fqdn\0\1F"
    "interface\0\1i"
    "now\0\0n"
    "pidfile\0\1p"
    "quit\0\0q"
    "release\0\0R"
    "request\0\1r"
    "script\0\1s"
    "timeout\0\1T"
    "retries\0\1t"
    "syslog\0\0S"
    "tryagain\0\1A"
    "request-option\0\1O"
    "no-default-options\0\0o"
    "foreground\0\0f"
    "broadcast\0\0B"
    "background\0\0b";

// Masks for L.opts, computed from the letters of option_string so that the two stay in step when
// the string changes.
enum : uint32_t {
    OPT_C = opt_bit(option_string, 'C'),
    OPT_V = opt_bit(option_string, 'V'),
    OPT_F = opt_bit(option_string, 'F'),
    OPT_i = opt_bit(option_string, 'i'),
    OPT_n = opt_bit(option_string, 'n'),
    OPT_p = opt_bit(option_string, 'p'),
    OPT_q = opt_bit(option_string, 'q'),
    OPT_R = opt_bit(option_string, 'R'),
    OPT_r = opt_bit(option_string, 'r'),
    OPT_s = opt_bit(option_string, 's'),
    OPT_T = opt_bit(option_string, 'T'),
    OPT_t = opt_bit(option_string, 't'),
    OPT_S = opt_bit(option_string, 'S'),
    OPT_A = opt_bit(option_string, 'A'),
    OPT_O = opt_bit(option_string, 'O'),
    OPT_o = opt_bit(option_string, 'o'),
    OPT_x = opt_bit(option_string, 'x'),
    OPT_f = opt_bit(option_string, 'f'),
    OPT_B = opt_bit(option_string, 'B'),
    OPT_b = opt_bit(option_string, 'b'),
};

// Fixed numbers let the signal handler find the pipe without reading a variable.
constexpr int WAKEUP_READ = 3;
constexpr int WAKEUP_WRITE = 4;
// In seconds. The main loop cuts it down before poll, and the Released phase sets it again when it
// runs out.
constexpr unsigned FOREVER = 2147483647;

// The main loop's variables; addresses in network order.
struct ClientLoop {
    uint32_t opts;
    // Seconds until timed_action runs; 0 runs it without polling.
    unsigned timeout;
    // Seconds left of the lease, counted down by the main loop after a poll.
    unsigned lease_remaining;
    // Messages sent in the current phase. It must go back to 0 on a phase change, because 0 also
    // marks the first step of Init and of a renew.
    unsigned packet_count;
    // The address to ask for, taken from -r or an offer, and the leased address after an ACK; 0
    // asks for none.
    uint32_t requested;
    // Taken from the offer; 0 when it named no server, and renew and release are then broadcast.
    uint32_t server_id;
    unsigned pause;
    // Discovers sent before giving up; 0 means no limit.
    unsigned retries;
    unsigned tryagain;
    unsigned discovers_reported;
    bool pidfile_written;
    // Points into the option list, which owns the record. Null with -C or when the user gave a
    // client ID.
    DhcpOptionRecord* client_id;  // the record built from the hardware address
};
ClientLoop L;

// Passes the signal number on as one byte, so the real work happens in the main loop. The write
// end is non-blocking, so a full pipe cannot hang the handler, and errno is restored for the code
// it interrupted.
void on_signal(int sig) {
    int saved = errno;
    uint8_t b = static_cast<uint8_t>(sig);
    if (write(WAKEUP_WRITE, &b, 1) != 1) warn_errno_str("can't send signal");
    errno = saved;
}

// The pipe the signal handlers write to, at descriptors 3 (read) and 4.
void make_wakeup_pipe() {
    int p[2];
    pipe_or_fail(p);
    // Above 4 first, so that neither end is closed by the other's move.
    int r = fcntl(p[0], F_DUPFD, 5), w = fcntl(p[1], F_DUPFD, 5);
    if (r < 0 || w < 0) fail_errno_str("fcntl");
    close(p[0]);
    close(p[1]);
    move_fd(r, WAKEUP_READ);
    move_fd(w, WAKEUP_WRITE);
    for (int fd : {WAKEUP_READ, WAKEUP_WRITE}) {
        // Close-on-exec keeps the pipe out of the scripts that are run.
        set_cloexec(fd);
        set_nonblock(fd);
    }
    // The handlers go in last, since they write to a descriptor that must already be the pipe. Bit
    // n of the mask stands for signal n.
    set_signals(uint64_t(1) << SIGTERM | uint64_t(1) << SIGUSR1 | uint64_t(1) << SIGUSR2, on_signal);
}

const char* version_text() {
    // The banner is "Omnibin vVERSION (BUILD TIME)".
    static std::string v;
    const char* p = strstr(build_banner, " v");
    // A banner "Omnibin v1.2 (x)" gives "1.2"; without " v" the first word is used. The static
    // string keeps the returned pointer valid after the return.
    p = p ? p + 2 : build_banner;
    v.assign(p, strcspn(p, " "));
    return v.c_str();
}

// Reads the interface index and hardware address again on each call, so a replaced interface is
// noticed. False means that it could not be queried.
bool load_interface_identity() {
    UniqueFd fd(socket(AF_INET, SOCK_RAW, IPPROTO_RAW));
    if (!fd) {
        warn_errno_str("socket");
        return false;
    }
    struct ifreq ifr = {};
    // A longer name would overflow ifr_name in the strcpy below, so it is reported as a missing
    // device.
    if (strlen(dhcp_client.interface) >= sizeof ifr.ifr_name) {
        errno = ENODEV;
        warn_errno_str("SIOCGIFINDEX");
        return false;
    }
    strcpy(ifr.ifr_name, dhcp_client.interface);
    if (ioctl(fd.get(), SIOCGIFINDEX, &ifr) < 0) {
        warn_errno_str("SIOCGIFINDEX");
        return false;
    }
    // The index must be saved now, because the next ioctl writes its answer into the same union.
    // The name stays in place for it.
    dhcp_client.ifindex = ifr.ifr_ifindex;
    if (ioctl(fd.get(), SIOCGIFHWADDR, &ifr) < 0) {
        warn_errno_str("SIOCGIFHWADDR");
        return false;
    }
    memcpy(dhcp_client.hwaddr, ifr.ifr_hwaddr.sa_data, 6);
    return true;
}

// Closes the old socket in any case, so calling it with the current mode reopens the socket. With
// recv_none, sock stays -1 and the main loop polls the signal pipe alone.
void switch_receive_socket(ReceiveMode mode) {
    if (dhcp_client.sock >= 0) close(dhcp_client.sock);
    dhcp_client.sock = -1;
    dhcp_client.mode = mode;
    int one = 1;
    if (mode == recv_udp) {
        int fd = socket_or_fail(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0) fail_errno_str("SO_BROADCAST");
        if (dhcp_bind_to_device(fd, dhcp_client.interface) < 0) common_exit();
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(DHCP_CLIENT_PORT);
        bind_or_fail(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
        dhcp_client.sock = fd;
    } else if (mode == recv_raw) {
        // The raw socket also receives while the interface has no address, as during discover and
        // request.
        int fd = socket_or_fail(PF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        struct sockaddr_ll sll = {};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_IP);
        sll.sll_ifindex = dhcp_client.ifindex;
        bind_or_fail(fd, reinterpret_cast<struct sockaddr*>(&sll), sizeof sll);
        // The auxiliary data tells dhcp_recv_raw_frame which checksums are not filled in yet.
        // Without it the client still runs, but such packets fail the checksum test.
        if (setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) < 0) warn_errno_str("PACKET_AUXDATA");
        dhcp_client.sock = fd;
    }
    if (dhcp_client.sock >= 0) set_cloexec(dhcp_client.sock);
}

// The script gets the event as its argument and the lease only through its
// environment; every variable set for it is removed again afterwards.
void run_script(const char* event, const DhcpMessage* m) {
    ListNode** env = &dhcp_client.script_env;
    list_append(env, asprintf_or_fail("interface=%s", dhcp_client.interface));
    if (m) dhcp_message_env(m, env);
    // putenv keeps the pointer and does not copy, so the strings must live until their variables
    // are removed.
    for (ListNode* n = *env; n; n = n->next) putenv(n->str);
    char* argv[] = {const_cast<char*>(dhcp_client.script), const_cast<char*>(event), nullptr};
    run_command(argv);
    while (char* s = list_pop(env)) {
        std::string name(s, strcspn(s, "="));
        // The variable goes before its string is freed; otherwise the environment would point to
        // freed memory. "interface=eth0" is removed as "interface".
        unsetenv(name.c_str());
        free(s);
    }
}

void detach() {
    daemonize(0);
    msg_dest &= static_cast<unsigned char>(~MSG_STDERR);
    // Setting -f stops a second detach at the next ACK; clearing -b and -n makes a later failure
    // wait and try again instead of forking or exiting.
    L.opts = (L.opts | OPT_f) & ~(OPT_b | OPT_n);
    // The pid file is written again because the background process has its own process ID.
    L.pidfile_written = create_pid_file(dhcp_client.pidfile);
}

// ---- messages ----

void send_discover() {
    DhcpMessage m;
    dhcp_new_packet(&m, DHCPDISCOVER);
    // Stored in network order, while the append function takes host order.
    if (L.requested) dhcp_append_value_option(&m, DHCP_REQUESTED_IP, ntohl(L.requested));
    dhcp_add_request_extras(&m);
    if (L.discovers_reported < 3) {
        L.discovers_reported++;
        warn_msg("broadcasting discover");
    }
    dhcp_send_raw_broadcast(&m, 0, dhcp_client.ifindex);
}

// Answers an offer: it names the offered address and the chosen server, and uses the transaction
// ID of the discover, as dhcp_client.xid is not changed in between.
void send_select() {
    DhcpMessage m;
    dhcp_new_packet(&m, DHCPREQUEST);
    dhcp_append_value_option(&m, DHCP_REQUESTED_IP, ntohl(L.requested));
    dhcp_append_value_option(&m, DHCP_SERVER_ID, ntohl(L.server_id));
    dhcp_add_request_extras(&m);
    warn_msg("broadcasting select for %s, server %s", dhcp_ip_text(L.requested), dhcp_ip_text(L.server_id, 1));
    dhcp_send_raw_broadcast(&m, 0, dhcp_client.ifindex);
}

// A renew from the leased address: to the server, or broadcast.
int send_renew(bool to_server) {
    DhcpMessage m;
    dhcp_new_packet(&m, DHCPREQUEST);
    // Must come before the extras, which leave out the broadcast flag when ciaddr is set.
    m.ciaddr = L.requested;
    dhcp_add_request_extras(&m);
    if (to_server) {
        warn_msg("sending renew to server %s", dhcp_ip_text(L.server_id));
        return dhcp_send_udp(&m, L.requested, L.server_id);
    }
    warn_msg("broadcasting renew");
    return dhcp_send_raw_broadcast(&m, L.requested, dhcp_client.ifindex);
}

void send_release() {
    DhcpMessage m;
    dhcp_new_packet(&m, DHCPRELEASE);
    m.ciaddr = L.requested;
    dhcp_append_value_option(&m, DHCP_SERVER_ID, ntohl(L.server_id));
    // The client ID goes along so that the server can match the lease; the other request extras
    // are not sent with a release.
    if (DhcpOptionRecord* id = dhcp_find_record(DHCP_CLIENT_ID)) dhcp_append_option(&m, id->bytes);
    if (L.server_id) dhcp_send_udp(&m, L.requested, L.server_id);
    else dhcp_send_raw_broadcast(&m, L.requested, dhcp_client.ifindex);
}

// Sends a release in the phases that hold a lease; in the others it still runs "deconfig" and
// enters Released. The client stays there until a signal arrives.
void give_back_lease() {
    switch_receive_socket(recv_none);
    ClientPhase p = dhcp_client.phase;
    if (p == Bound || p == Renewing || p == Rebinding || p == ManualRenew) {
        warn_msg("unicasting a release of %s to %s", dhcp_ip_text(L.requested), dhcp_ip_text(L.server_id, 1));
        // A release is an exchange of its own, so it gets a new transaction ID.
        dhcp_client.xid = static_cast<uint32_t>(rand());
        warn_msg("sending %s", "release");
        send_release();
    }
    warn_msg("entering released state");
    run_script("deconfig", nullptr);
    dhcp_client.phase = Released;
}

int leave(int status) {
    if (L.opts & OPT_R) give_back_lease();
    if (L.pidfile_written) unlink(dhcp_client.pidfile);
    return status;
}

// ---- phase changes ----

// -1 to go on, else the exit status.
int lease_failure() {
    switch_receive_socket(recv_none);
    run_script("leasefail", nullptr);
    if (L.opts & OPT_b) {
        warn_msg("no lease, forking to background");
        detach();
    } else if (L.opts & OPT_n) {
        warn_msg("no lease, failing");
        if (L.pidfile_written) unlink(dhcp_client.pidfile);
        return 1;
    }
    L.timeout = L.tryagain;
    L.packet_count = 0;
    return -1;
}

void lease_lost() {
    switch_receive_socket(recv_none);
    warn_msg("lease lost, entering init state");
    run_script("deconfig", nullptr);
    dhcp_client.phase = Init;
    // Restarts the seconds field. L.requested is kept, so the next discover asks for the lost
    // address again.
    dhcp_client.first_time = 0;
    L.timeout = 0;
    L.packet_count = 0;
}

void on_renew_signal() {
    ClientPhase p = dhcp_client.phase;
    // These phases are already asking for a lease, so the signal changes nothing.
    if (p == Init || p == Requesting || p == Rebinding) return;
    // With at most 30 seconds left, an unanswered renew moves on to rebinding in timed_action
    // instead of going back to Bound.
    if (L.lease_remaining > 30) L.lease_remaining = 30;
    dhcp_client.first_time = 0;
    if (p == Bound || p == Renewing) {
        dhcp_client.phase = ManualRenew;
        L.packet_count = 0;
        switch_receive_socket(recv_udp);
        L.timeout = 0;  // the renew goes out at once
        return;
    }
    // A second signal during a manual renew gives up the address and starts over from Init.
    // Released comes here too, but skips this step.
    if (p == ManualRenew) {
        switch_receive_socket(recv_none);
        run_script("deconfig", nullptr);
    }
    switch_receive_socket(recv_none);
    dhcp_client.phase = Init;
    L.timeout = 0;
    L.packet_count = 0;
}

uint32_t get_addr(const uint8_t* p) {
    uint32_t a;
    // Options may lie at odd offsets, so the bytes are copied; the result stays in network order.
    memcpy(&a, p, 4);
    return a;
}

// -1 to go on, else the exit status (-q).
int on_ack(const DhcpMessage* m) {
    switch_receive_socket(recv_none);
    const uint8_t* lt = dhcp_find_option4(m, DHCP_LEASE_TIME);
    // Without a lease time the lease counts as one hour.
    uint32_t lease = lt ? ntohl(get_addr(lt)) : 3600;
    warn_msg("lease of %s obtained from %s, lease time %u%s", dhcp_ip_text(m->yiaddr), dhcp_ip_text(L.server_id, 1),
             lease, lt ? "" : " (default)");
    // Keeps the time within 31 bits, and the next line sets a floor of 30 seconds, so the timers
    // have sensible limits.
    if (lease >= 0x80000000u) lease = 0x7fffffff;
    if (lease < 30) lease = 30;
    L.requested = m->yiaddr;
    unsigned start = clock_mono_sec();
    // The phase must still be the old one here, as it chooses between "bound" and "renew".
    run_script(dhcp_client.phase == Requesting ? "bound" : "renew", m);
    unsigned took = clock_mono_sec() - start;
    // The script's running time is part of the lease: 3600 seconds less 2 for the script leaves
    // 3598, and the renew starts after 1799.
    L.lease_remaining = lease > took ? lease - took : 0;
    if (L.opts & OPT_q) {
        // Bound first, so that -R gives the new lease back.
        dhcp_client.phase = Bound;
        return leave(0);
    }
    if (!(L.opts & OPT_f)) detach();
    else L.opts &= ~OPT_n;
    L.timeout = L.lease_remaining / 2;
    dhcp_client.phase = Bound;
    L.packet_count = 0;
    return -1;
}

void on_nak(const DhcpMessage* m) {
    const uint8_t* sid = dhcp_find_option4(m, DHCP_SERVER_ID);
    // A NAK without a server ID counts as coming from server 0, so it matches just when the offer
    // named none.
    if ((sid ? get_addr(sid) : 0) != L.server_id) return;
    switch_receive_socket(recv_none);
    warn_msg("received %s", "DHCP NAK");
    run_script("nak", m);
    // In Requesting the address was not configured yet, so there is nothing to undo.
    if (dhcp_client.phase != Requesting) run_script("deconfig", nullptr);
    // The pause keeps a server that refuses again and again from causing a fast loop.
    sleep(3);
    dhcp_client.phase = Init;
    dhcp_client.first_time = 0;
    // The refused address must not be asked for again in the next discover.
    L.requested = 0;
    L.timeout = 0;
    L.packet_count = 0;
}

// -1 to go on, else the exit status.
int receive_message() {
    DhcpMessage m;
    int len;
    if (dhcp_client.mode == recv_udp) {
        // Clears the message so that the options behind a short datagram read as padding.
        memset(&m, 0, sizeof m);
        len = static_cast<int>(read(dhcp_client.sock, &m, sizeof m));
        if (len >= 0 && (len < DHCP_HEADER_SIZE || m.cookie != htonl(DHCP_COOKIE))) {
            warn_msg("packet with bad magic, ignoring");
            return -1;
        }
    } else {
        len = dhcp_recv_raw_frame(dhcp_client.sock, &m);
        if (len == -2) return -1;
    }
    if (len < 0) {
        warn_msg("read error: %s, reopening socket", strerror(errno));
        sleep(L.pause);
        // An interface that went away ends the client, not a failed bind.
        if (!load_interface_identity()) return leave(0);
        switch_receive_socket(dhcp_client.mode);
        return -1;
    }
    // Broadcast replies to other clients arrive here too; the transaction ID and hardware address
    // pick out our own.
    if (ntohl(m.xid) != dhcp_client.xid || m.hlen != 6 || memcmp(m.chaddr, dhcp_client.hwaddr, 6) != 0) return -1;
    const uint8_t* type = dhcp_find_option(&m, DHCP_MESSAGE_TYPE);
    if (!type) return -1;

    switch (dhcp_client.phase) {
    case Init:
        // The first matching offer is taken; the change of phase makes later ones fall through as
        // unexpected types.
        if (type[0] != DHCPOFFER) return -1;
        if (const uint8_t* sid = dhcp_find_option4(&m, DHCP_SERVER_ID)) {
            L.server_id = get_addr(sid);
        } else {
            warn_msg("no server ID, using 0.0.0.0");
            L.server_id = 0;
        }
        L.requested = m.yiaddr;
        dhcp_client.phase = Requesting;
        // Lets the main loop send the request at once instead of waiting out the discover timeout.
        L.timeout = 0;
        L.packet_count = 0;
        return -1;
    case Requesting:
    case Renewing:
    case Rebinding:
    case ManualRenew:
        if (type[0] == DHCPACK) return on_ack(&m);
        if (type[0] == DHCPNAK) on_nak(&m);
        return -1;
    default:
        return -1;
    }
}

// The action when the timeout ran out; -1 to go on, else the exit status.
int timed_action() {
    if (!load_interface_identity()) return leave(0);
    // Bytes 0 to 2 are the code, the length and the hardware type; the address follows. Copying it
    // here fills in the zeros from build_client_options before the first send and follows later
    // address changes.
    if (L.client_id) memcpy(L.client_id->bytes + 3, dhcp_client.hwaddr, 6);
    switch (dhcp_client.phase) {
    case Init:
        if (L.retries && L.packet_count >= L.retries) return lease_failure();
        // One round of discovers shares a socket and a transaction ID, so a late answer to an
        // earlier one still matches.
        if (L.packet_count == 0) {
            switch_receive_socket(recv_raw);
            dhcp_client.xid = static_cast<uint32_t>(rand());
        }
        send_discover();
        L.timeout = L.pause;
        L.packet_count++;
        return -1;
    case Requesting:
        // Three requests for the offer, then the phase returns to Init and the failure is handled
        // like a missing offer.
        if (L.packet_count < 3) {
            send_select();
            L.timeout = L.pause;
            L.packet_count++;
            return -1;
        }
        dhcp_client.phase = Init;
        return lease_failure();
    case Bound:
        // Half of the remaining lease has passed. The interface has its address now, so a plain
        // UDP socket can receive the answer.
        dhcp_client.phase = Renewing;
        dhcp_client.first_time = 0;
        switch_receive_socket(recv_udp);
        [[fallthrough]];
    case Renewing:
    case ManualRenew:
        // One renew is sent, then the client waits. When the timeout comes back with the count at
        // 1, or the send failed, control goes on below.
        if (L.packet_count == 0 && send_renew(L.server_id != 0) >= 0) {
            L.timeout = L.pause;
            L.packet_count = 1;
            return -1;
        }
        // The renew could not be sent or went unanswered.
        if (L.lease_remaining > 30) {
            switch_receive_socket(recv_none);
            dhcp_client.phase = Bound;
            L.timeout = L.lease_remaining / 2;
            L.packet_count = 0;
            return -1;
        }
        dhcp_client.phase = Rebinding;
        // Rebinding broadcasts to whichever server answers, so it listens on the raw socket.
        switch_receive_socket(recv_raw);
        if (L.lease_remaining == 0) {
            lease_lost();
            return -1;
        }
        // The count still includes the renew; rebinding starts its own three tries.
        L.packet_count = 0;
        [[fallthrough]];
    case Rebinding:
        // Also reached on later timeouts, so the lease can run out between two broadcasts.
        if (L.lease_remaining == 0 || L.packet_count >= 3) {
            lease_lost();
            return -1;
        }
        send_renew(false);
        L.timeout = L.pause;
        L.packet_count++;
        return -1;
    case Released:
        L.timeout = FOREVER;
        return -1;
    }
    return -1;
}

// Stops at 0, as an unsigned 3 - 5 would wrap to a huge timeout.
unsigned sub_floor(unsigned a, unsigned b) { return a > b ? a - b : 0; }

void build_client_options(const char* fqdn, const char* request, ListNode* request_opts, ListNode* extra,
                          const char* vendor) {
    if (L.opts & OPT_F) {
        size_t n = strlen(fqdn);
        // Three leading bytes plus 252 make 255, the largest value the length byte can hold.
        if (n > 252) fail_msg("name '%s' is too long", fqdn);
        uint8_t data[255] = {1, 0, 0};
        memcpy(data + 3, fqdn, n);
        dhcp_insert_record(DHCP_FQDN, data, 3 + n);
    }
    if (L.opts & OPT_r) {
        struct in_addr a;
        if (inet_pton(AF_INET, request, &a) != 1) print_usage_and_exit();
        L.requested = a.s_addr;
    }
    auto request_code = [](unsigned code) {
        // Codes 0 and 255 are padding and END and have no place in a request list. Duplicates just
        // set the same bit.
        if (code >= 1 && code <= 254) dhcp_client.request_mask[code / 8] |= static_cast<uint8_t>(1u << (code % 8));
    };
    for (ListNode* n = request_opts; n; n = n->next) request_code(dhcp_code_or_name_or_fail(n->str));
    // -o drops the default codes; those given with -O are requested either way.
    if (!(L.opts & OPT_o))
        for (const DhcpOptionDesc* d = dhcp_option_table; d->code; d++)
            if (d->flags & DHCP_REQUEST_BY_DEFAULT) request_code(d->code);
    // Must run before the client ID test below, so that an ID given with -x replaces the automatic
    // one.
    for (ListNode* n = extra; n; n = n->next) dhcp_parse_option_arg(n->str);
    if (vendor[0]) dhcp_insert_record(DHCP_VENDOR, vendor, std::min<size_t>(strlen(vendor), 254));
    if (!(L.opts & OPT_C) && !dhcp_find_record(DHCP_CLIENT_ID)) {
        // Hardware type 1 is Ethernet; the six zeros are replaced by the address in timed_action.
        uint8_t id[7] = {1};
        L.client_id = dhcp_insert_record(DHCP_CLIENT_ID, id, sizeof id);
    }
}

// Frees the nodes but not their strings.
void free_list(ListNode* n) {
    while (n) {
        ListNode* next = n->next;
        free(n);
        n = next;
    }
}

}  // namespace

int qdhcpc_main(int, char** argv) {
    dhcp_client_reset();
    // Zeroes the loop state, so a further call in the same process starts without old counters or
    // pointers.
    L = ClientLoop{};
    std::string default_vendor = std::string("qdhcp ") + version_text();
    const char* vendor = default_vendor.c_str();
    const char *fqdn = nullptr, *iface = "", *pidfile = nullptr, *request = nullptr;
    const char* script = dhcp_client.script;
    int pause = 3, retries = 3, tryagain = 20;
    ListNode *request_opts = nullptr, *extra = nullptr;

    daemonize(DAEMON_NO_FORK);
    make_wakeup_pipe();
    // The pointers must follow the order of the letters that take a value in option_string: V F i
    // p r s T t A O x.
    L.opts = opt_parse_long(argv, option_string, long_options, &vendor, &fqdn, &iface, &pidfile, &request, &script,
                            &pause, &retries, &tryagain, &request_opts, &extra);
    dhcp_client.interface = iface;
    dhcp_client.pidfile = pidfile;
    dhcp_client.script = script;
    dhcp_client.broadcast_flag = L.opts & OPT_B;
    L.pause = static_cast<unsigned>(pause);
    L.retries = static_cast<unsigned>(retries);
    L.tryagain = static_cast<unsigned>(tryagain);
    build_client_options(fqdn, request, request_opts, extra, vendor);
    free_list(request_opts);
    free_list(extra);

    if (!load_interface_identity()) return 1;
    if (L.opts & OPT_S) {
        openlog(current_applet, LOG_PID, LOG_DAEMON);
        msg_dest |= MSG_SYSLOG;
    }
    L.pidfile_written = create_pid_file(pidfile);
    warn_msg("started, v%s", version_text());
    // Seeds the rand calls that choose transaction IDs.
    srand(static_cast<unsigned>(clock_mono_us()));

    dhcp_client.phase = Init;
    run_script("deconfig", nullptr);
    L.timeout = 0;
    L.lease_remaining = 0;

    for (;;) {
        // The result is ignored here; a missing interface ends the client in timed_action or after
        // a read error.
        load_interface_identity();
        struct pollfd pfd[2] = {{WAKEUP_READ, POLLIN, 0}, {dhcp_client.sock, POLLIN, 0}};
        // Without a receive socket the second entry holds -1 and is left out.
        nfds_t nfds = dhcp_client.sock >= 0 ? 2 : 1;
        int ready = 0;
        if (L.timeout > 0) {
            // poll takes milliseconds in an int: 2147483 seconds are 2147483000, just below the
            // limit of 2147483647.
            if (L.timeout > 2147483) L.timeout = 2147483;
            unsigned start = clock_mono_sec();
            ready = poll(pfd, nfds, static_cast<int>(L.timeout * 1000));
            // Saved because the clock call may change errno.
            int err = errno;
            unsigned elapsed = clock_mono_sec() - start;
            // The time is charged before the error test, so a wait broken off by a signal also
            // counts against the lease.
            L.lease_remaining = sub_floor(L.lease_remaining, elapsed);
            L.timeout = sub_floor(L.timeout, elapsed);
            if (ready < 0) {
                // The handler has put its byte into the pipe, so the next poll reports it.
                if (err == EINTR) continue;
                errno = err;
                fail_errno_str("poll");
            }
        }
        if (ready > 0) {
            uint8_t sig;
            // One byte per pass; further ones keep the pipe readable for the next poll.
            if ((pfd[0].revents & POLLIN) && read(WAKEUP_READ, &sig, 1) == 1) {
                if (sig == SIGTERM) {
                    warn_msg("received %s", "SIGTERM");
                    return leave(0);
                }
                if (sig == SIGUSR2) {
                    give_back_lease();
                    L.timeout = FOREVER;
                    // The signal actions may close or replace the receive socket, so the poll
                    // result for the old one must not be used after them.
                    continue;
                }
                if (sig == SIGUSR1) {
                    on_renew_signal();
                    continue;
                }
            }
            // Errors count as well as data: the failed read in receive_message reopens the socket.
            if (nfds == 2 && pfd[1].revents) {
                int status = receive_message();
                if (status >= 0) return status;
            }
            continue;
        }
        // Reached when the timeout was 0 or poll ended without an event.
        int status = timed_action();
        if (status >= 0) return status;
    }
}
