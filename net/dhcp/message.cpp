// Building the messages the DHCP client sends: the fixed header, options
// appended in front of the END byte, the request extras (maximum size,
// parameter request list, the command line's records), and the client's
// state record they read.
#include <arpa/inet.h>

#include "net/dhcp/dhcp.h"

// Holds the client's shared state and builds messages from it. dhcp_new_packet comes first, since
// it writes the header and the END byte that the append functions look for; the caller then adds
// its own options, and dhcp_add_request_extras adds the common ones. Appending overwrites END and
// writes it again behind the new option. dhcp_padding finally tells the senders how much of the
// tail to leave out.
DhcpClientState dhcp_client;

void dhcp_client_reset() {
    dhcp_free_records();
    while (char* s = list_pop(&dhcp_client.script_env)) free(s);
    memset(dhcp_client.request_mask, 0, sizeof dhcp_client.request_mask);
    memset(dhcp_client.hwaddr, 0, sizeof dhcp_client.hwaddr);
    dhcp_client.ifindex = 0;
    dhcp_client.xid = 0;
    dhcp_client.interface = "";
    dhcp_client.pidfile = nullptr;
    dhcp_client.script = "/usr/share/qdhcpc/default.script";
    dhcp_client.first_time = 0;
    dhcp_client.last_time = 0;
    // The descriptor is forgotten, not closed, so an open socket must be closed before a reset.
    dhcp_client.sock = -1;
    dhcp_client.mode = recv_none;
    dhcp_client.phase = Init;
    dhcp_client.broadcast_flag = false;
}

// Steps over one byte for padding and over 2 plus the length for other options: a three-byte
// option followed by END gives 3. Without an END in the array the last index is returned, so the
// result can be used as an index.
int dhcp_end_offset(const uint8_t* options) {
    int i = 0;
    while (i < DHCP_OPTIONS_SIZE && options[i] != DHCP_END) {
        if (options[i] == DHCP_PAD) i++;
        else if (i + 1 < DHCP_OPTIONS_SIZE) i += 2 + options[i + 1];
        else break;
    }
    return i < DHCP_OPTIONS_SIZE ? i : DHCP_OPTIONS_SIZE - 1;
}

void dhcp_append_option(DhcpMessage* m, const uint8_t* option) {
    int end = dhcp_end_offset(m->options);
    int size = 2 + option[1];
    // The extra 1 reserves room for the new END; an option that does not fit leaves the message
    // unchanged.
    if (end + size + 1 >= DHCP_OPTIONS_SENT) {
        warn_msg("option 0x%02x did not fit into the packet", option[0]);
        return;
    }
    memcpy(m->options + end, option, static_cast<size_t>(size));
    m->options[end + size] = DHCP_END;
}

// Takes the value in host order, so callers convert stored addresses with ntohl. The table gives
// the width: 576 in two bytes becomes 02 40.
void dhcp_append_value_option(DhcpMessage* m, unsigned code, uint32_t value) {
    const DhcpOptionDesc* d = dhcp_desc_by_code(code);
    if (!d) {
        warn_msg("can't add option 0x%02x", code);
        return;
    }
    int len = dhcp_value_length[d->flags & DHCP_TYPE_MASK];
    uint8_t opt[6] = {static_cast<uint8_t>(code), static_cast<uint8_t>(len)};
    for (int i = len - 1; i >= 0; i--, value >>= 8) opt[2 + i] = static_cast<uint8_t>(value);
    dhcp_append_option(m, opt);
}

void dhcp_new_packet(DhcpMessage* m, uint8_t type) {
    memset(m, 0, sizeof *m);
    m->op = 1;
    m->htype = 1;
    m->hlen = 6;
    m->cookie = htonl(DHCP_COOKIE);
    m->options[0] = DHCP_END;
    dhcp_append_value_option(m, DHCP_MESSAGE_TYPE, type);
    m->xid = htonl(dhcp_client.xid);
    dhcp_client.last_time = clock_mono_sec();
    // Zero means that no exchange has begun, so the first packet after a reset of first_time
    // reports 0 seconds.
    if (dhcp_client.first_time == 0) dhcp_client.first_time = dhcp_client.last_time;
    unsigned secs = dhcp_client.last_time - dhcp_client.first_time;
    m->secs = htons(static_cast<uint16_t>(secs > 65534 ? 65535 : secs));
    memcpy(m->chaddr, dhcp_client.hwaddr, 6);
}

void dhcp_add_request_extras(DhcpMessage* m) {
    dhcp_append_value_option(m, DHCP_MAX_SIZE, 576);

    // Codes 1 to 254 fit exactly; code 53, for instance, is bit 5 of mask byte 6.
    uint8_t list[2 + 254];
    int n = 0;
    for (unsigned code = 1; code <= 254; code++)
        if (dhcp_client.request_mask[code / 8] & (1u << (code % 8))) list[2 + n++] = static_cast<uint8_t>(code);
    if (n > 0) {
        // Straight behind the last option: the list is never dropped.
        list[0] = DHCP_PARAM_REQUEST;
        list[1] = static_cast<uint8_t>(n);
        int end = dhcp_end_offset(m->options);
        if (end + 2 + n < DHCP_OPTIONS_SIZE) {
            memcpy(m->options + end, list, static_cast<size_t>(2 + n));
            m->options[end + 2 + n] = DHCP_END;
        }
    }
    // This reads ciaddr, so a renew must set it before calling here; a client that already has its
    // address does not ask for broadcast replies.
    if (dhcp_client.broadcast_flag && m->ciaddr == 0) m->flags |= htons(0x8000);
    for (DhcpOptionRecord* r = dhcp_client.client_option_list; r; r = r->next) dhcp_append_option(m, r->bytes);
}

int dhcp_padding(const DhcpMessage* m) {
    // Counts the bytes behind END in the part that is sent. The cap of 248 keeps a minimum message
    // size, and an END beyond that part counts as no padding.
    int padding = DHCP_OPTIONS_SENT - 1 - dhcp_end_offset(m->options);
    if (padding > 248) padding = 248;
    return padding < 0 ? 0 : padding;
}
