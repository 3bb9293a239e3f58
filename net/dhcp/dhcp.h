// What the files of the DHCP client share: the message as held in memory,
// the option table with its names and value types, the options the client
// sends, the client's state record and the functions between the files.
#pragma once

#include "core/omnibin.h"

// ---- the message ----
constexpr uint32_t DHCP_COOKIE = 0x63825363;
constexpr int DHCP_OPTIONS_SIZE = 388;  // 308 standard bytes plus slack
constexpr int DHCP_OPTIONS_SENT = 308;  // what the client ever fills
constexpr int DHCP_HEADER_SIZE = 240;   // everything before the options
constexpr int DHCP_IP_UDP_SIZE = 28;
constexpr int DHCP_FRAME_SIZE = DHCP_IP_UDP_SIZE + DHCP_HEADER_SIZE + DHCP_OPTIONS_SIZE;
constexpr int DHCP_CLIENT_PORT = 68;
constexpr int DHCP_SERVER_PORT = 67;

// Every multi-byte field in network byte order.
struct DhcpMessage {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];
    uint8_t sname[64];
    uint8_t file[128];
    uint32_t cookie;
    uint8_t options[DHCP_OPTIONS_SIZE];
};
static_assert(sizeof(DhcpMessage) == 628, "DhcpMessage must match the wire layout");

enum : uint8_t {
    DHCP_PAD = 0,
    DHCP_SUBNET = 1,
    DHCP_HOSTNAME = 12,
    DHCP_LEASE_TIME = 51,
    DHCP_REQUESTED_IP = 50,
    DHCP_OVERLOAD = 52,
    DHCP_MESSAGE_TYPE = 53,
    DHCP_SERVER_ID = 54,
    DHCP_PARAM_REQUEST = 55,
    DHCP_MAX_SIZE = 57,
    DHCP_VENDOR = 60,
    DHCP_CLIENT_ID = 61,
    DHCP_FQDN = 81,
    DHCP_END = 255,
};

enum : uint8_t {
    DHCPDISCOVER = 1,
    DHCPOFFER = 2,
    DHCPREQUEST = 3,
    DHCPACK = 5,
    DHCPNAK = 6,
    DHCPRELEASE = 7,
};

// ---- the option table ----
enum DhcpValueType : uint8_t {
    DHCP_ADDR = 0,
    DHCP_ADDR_PAIR = 1,
    DHCP_TEXT = 2,
    DHCP_HOST_TEXT = 3,
    DHCP_UINT8 = 4,
    DHCP_UINT16 = 5,
    DHCP_UINT32 = 6,
    DHCP_INT32 = 7,
    DHCP_BYTES = 8,
    DHCP_ROUTE_LIST = 9,
    DHCP_SIXRD = 10,
    DHCP_DOMAIN_LIST = 11,
    DHCP_SIP_LIST = 12,
};
enum : uint8_t {
    DHCP_TYPE_MASK = 0x0f,
    DHCP_REQUEST_BY_DEFAULT = 0x10,
    DHCP_REPEATABLE = 0x20,
};

struct DhcpOptionDesc {
    uint8_t flags;
    uint8_t code;
};

constexpr int DHCP_NAMED_OPTIONS = 35;
extern const DhcpOptionDesc dhcp_option_table[];  // 38 rows and a row of code 0
extern const char dhcp_option_names[];           // NUL-separated, empty name last
// Indexed by DhcpValueType: element length and text width per element.
extern const uint8_t dhcp_value_length[];
extern const uint8_t dhcp_value_text_width[];

// The row of code among every row (named or not), or null.
const DhcpOptionDesc* dhcp_desc_by_code(unsigned code);
// The name of the named row at index i.
const char* dhcp_option_name(int i);
// Index of the named row called name, or -1.
int dhcp_name_index(const char* name);
// A number (decimal, 0x hexadecimal, leading-0 octal) of at most 254 that
// names an option code, else -1.
int dhcp_code_number(const char* text);
// The code an -O argument names; an unknown name ends the program.
unsigned dhcp_code_or_name_or_fail(const char* text);

// ---- received messages ----
struct DhcpOptionCursor {
    const uint8_t* pos = nullptr;
    int left = DHCP_OPTIONS_SIZE;
    unsigned overload = 0;
    unsigned walked = 0;  // bit 0 file field, bit 1 sname field
    bool done = false;
};
// The next option (its code byte) or null at the end or on a malformed area.
const uint8_t* dhcp_next_option(const DhcpMessage* m, DhcpOptionCursor* c);
// Data of the first option of code (its length is the byte before), or null.
const uint8_t* dhcp_find_option(const DhcpMessage* m, unsigned code);
const uint8_t* dhcp_find_option4(const DhcpMessage* m, unsigned code);
// "NAME=VALUE" (or "optN=HEX" for an option without a name) in new memory.
char* dhcp_option_env_string(const DhcpOptionDesc* desc, const uint8_t* data, size_t length, const char* name);
// The env string of a code as the script sees it: the name looked up in the table.
char* dhcp_code_env_string(unsigned code, const uint8_t* data, size_t length);
// Domain names of RFC 1035 form (with compression) as one space-separated
// text behind prefix, in new memory; null when the data is malformed.
char* domain_list_decode(const uint8_t* data, size_t length, const char* prefix);
// Every "NAME=VALUE" of a received message (without "interface="), each in
// new memory, appended to the list env.
void dhcp_message_env(const DhcpMessage* m, ListNode** env);

// ---- options the client sends ----
struct DhcpOptionRecord {
    DhcpOptionRecord* next;
    uint8_t bytes[2 + 255];  // code, length, data
};

// Labels of RFC 1035 form; an empty string for a name that breaks the rules.
std::string domain_name_encode(std::string_view name);
void dhcp_parse_option_arg(const char* arg);
void dhcp_store_option_value(const DhcpOptionDesc* desc, const uint8_t* value, size_t length);
// Inserts a new record of code before the first record of equal or greater code.
DhcpOptionRecord* dhcp_insert_record(unsigned code, const void* data, size_t length);
DhcpOptionRecord* dhcp_find_record(unsigned code);
void dhcp_free_records();

// ---- the client's state ----
enum ReceiveMode : uint8_t { recv_none = 0, recv_udp = 1, recv_raw = 2 };
enum ClientPhase : uint8_t { Init = 0, Requesting = 1, Bound = 2, Renewing = 3, Rebinding = 4, ManualRenew = 5, Released = 6 };

struct DhcpClientState {
    uint8_t request_mask[32];
    uint8_t hwaddr[6];
    int ifindex;
    uint32_t xid;
    const char* interface;
    const char* pidfile;
    const char* script;
    DhcpOptionRecord* client_option_list;
    ListNode* script_env;  // the strings set for the script, removed afterwards
    unsigned first_time;
    unsigned last_time;
    int sock;
    ReceiveMode mode;
    ClientPhase phase;
    bool broadcast_flag;  // -B
};
extern DhcpClientState dhcp_client;
void dhcp_client_reset();

// ---- building messages ----
int dhcp_end_offset(const uint8_t* options);
void dhcp_append_option(DhcpMessage* m, const uint8_t* option);
// value is a number in host order; its low 1, 2 or 4 bytes go out big-endian.
void dhcp_append_value_option(DhcpMessage* m, unsigned code, uint32_t value);
void dhcp_new_packet(DhcpMessage* m, uint8_t type);
void dhcp_add_request_extras(DhcpMessage* m);
// Padding bytes a message is sent without (bytes behind END, at most 248).
int dhcp_padding(const DhcpMessage* m);

// ---- frames and sockets (addresses in network order) ----
uint16_t inet_checksum(const void* data, size_t length, uint32_t sum = 0);
// Builds the IPv4/UDP frame of a message into frame; returns its length.
int dhcp_build_frame(uint8_t* frame, const DhcpMessage* m, uint32_t source);
// Checks one received frame; the message length, or -2 for a frame to ignore.
int dhcp_check_frame(const uint8_t* frame, size_t length, bool csum_unready, DhcpMessage* m);
int dhcp_recv_raw_frame(int sock, DhcpMessage* m);
int dhcp_send_raw_broadcast(const DhcpMessage* m, uint32_t source, int ifindex);
int dhcp_send_udp(const DhcpMessage* m, uint32_t source, uint32_t server);
// SO_BINDTODEVICE on the name without an alias suffix; reports "can't bind
// to interface %s" on failure and returns -1.
int dhcp_bind_to_device(int fd, const char* interface);

// A dotted quad of an address in network order, in a static buffer per slot.
const char* dhcp_ip_text(uint32_t addr, int slot = 0);
