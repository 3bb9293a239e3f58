// What the objects of ip share: the global options, the route netlink
// channel and its message checks, address and prefix parsing, the interface
// cache, the /etc/iproute2 name tables and the flush batch.
#pragma once

#include "core/omnibin.h"
#include "net/keyword.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

// ---- global options (reset by ip_main) ----
extern int family_choice;   // AF_UNSPEC, AF_INET, AF_INET6 or AF_PACKET
extern bool ip_oneline;
extern char ip_cont_char;   // '\\' with -oneline, else '\n'

// ---- command-line helpers ----
[[noreturn]] void ip_incomplete();
[[noreturn]] void ip_invalid_arg(const char* arg, const char* what);
[[noreturn]] void ip_duplicate(const char* key, const char* arg);
[[noreturn]] void ip_garbage(const char* key, const char* arg);
// Moves *argv to the next word; fails "command line is not complete" at the end.
char* ip_next_arg(char*** argv);
// A whole number (decimal, 0x hex, leading-0 octal; or fixed base); false when not.
bool ip_parse_u32(const char* text, uint32_t* out, int base = 0);
uint32_t ip_u32_or_invalid(const char* text, const char* what);
// "on" -> true, "off" -> false, else "argument of \"%s\" must be ..." fatal.
bool ip_on_off(const char* keyword, const char* value);

// ---- netlink message checks (nlparse.cpp: no system calls) ----
// The callback of a dump: negative stops the dump as failed.
using NlFilter = int (*)(const struct sockaddr_nl* who, struct nlmsghdr* n, void* arg);

enum NlWalkStatus {
    NLW_MORE = 0,     // all messages handled, the dump goes on
    NLW_DONE,         // the end marker came
    NLW_ERR_SHORT,    // an error message too short for its record
    NLW_ERR_CODE,     // the kernel's error; *err holds the positive errno
    NLW_CB_FAIL,      // the callback refused a message
    NLW_REMNANT,      // bytes left that do not form a message; *err the count
};
// Walks one datagram of a dump answer. Only messages from the kernel
// (sender_port 0) with our port and the dump sequence count.
int nl_walk_dump(char* buf, size_t len, uint32_t sender_port, uint32_t local_port, uint32_t seq,
                 NlFilter filter, void* arg, int* err);
// Fills tb[0..max] (cleared first) from an attribute run; a later attribute
// of the same type overwrites an earlier. Leftover bytes warn "deficit".
void nl_parse_attrs(struct rtattr** tb, int max, struct rtattr* rta, int len);
// Payload pointers that are null unless the attribute holds at least need bytes.
const void* nl_attr_data(const struct rtattr* a, size_t need);
uint32_t nl_attr_u32(const struct rtattr* a, uint32_t fallback = 0);
size_t nl_attr_len(const struct rtattr* a);
// The errno of an error message (long enough for its record): its code negated.
int nl_error_code(const struct nlmsghdr* h);
// A string attribute as text, bounded by its payload and by size.
const char* nl_attr_text(const struct rtattr* a, char* buf, size_t size);
// The attributes after a fixed record of hdrlen bytes, or -1 when the
// message is too short for the record.
int nl_payload_attrs(struct nlmsghdr* n, size_t hdrlen, struct rtattr** first);

// ---- netlink channel (netlink.cpp) ----
struct NetlinkChannel {
    int fd = -1;
    struct sockaddr_nl local {};
    uint32_t seq = 0;
    uint32_t dump_seq = 0;
};
void nl_open_channel(NetlinkChannel* ch);
void nl_close_channel(NetlinkChannel* ch);
void nl_request_dump(NetlinkChannel* ch, int family, int type);
// Sends a prepared dump request of any length (sequence filled in);
// returns -1 when it cannot be written.
int nl_send_dump_raw(NetlinkChannel* ch, struct nlmsghdr* req);
// Reads until the end marker; any failure ends ip with "dump terminated".
void nl_read_dump(NetlinkChannel* ch, NlFilter filter, void* arg);
// One request, one answer: 0 or -1 (the reason already reported).
int nl_transact(NetlinkChannel* ch, struct nlmsghdr* req, struct nlmsghdr* answer, size_t answer_cap);
void nl_put_attr(struct nlmsghdr* n, size_t cap, int type, const void* data, size_t len);
void nl_put_attr32(struct nlmsghdr* n, size_t cap, int type, uint32_t value);
// Nested attributes: begin returns the nest (null when it does not fit),
// end fixes its length.
struct rtattr* nl_nest_begin(struct nlmsghdr* n, size_t cap, int type);
void nl_nest_end(struct nlmsghdr* n, struct rtattr* nest);

// ---- flushing (netlink.cpp) ----
struct FlushBatch {
    char buf[3584];
    int len = 0;
    int count = 0;
};
// Set while a dump is read in flush mode; the object filters then copy each
// object into the batch with flush_collect instead of printing it.
extern FlushBatch* flush_batch;
extern NetlinkChannel* flush_channel;
// Copies n into the batch as a delete request; 0, or -1 when a full batch
// could not be sent.
int flush_collect(struct nlmsghdr* n, int delete_type);
int nl_send_flush_batch(NetlinkChannel* ch);
// Dumps TYPE of FAMILY in flush mode and deletes what FILTER collects, pass
// after pass until a pass finds nothing; 0, or 1 after "can't send flush
// request".
int nl_flush_passes(NetlinkChannel* ch, int family, int type, NlFilter filter, void* arg);

// ---- addresses (address.cpp) ----
struct IpPrefix {
    uint8_t family;
    uint8_t bytelen;
    int16_t bitlen;     // -1: a host address
    uint32_t data[4];
};
// Parse into *out; 0 or -1 (no message).
int ip_address_try(IpPrefix* out, const char* text, int family);
int ip_prefix_try(IpPrefix* out, char* text, int family);
// The same, failing with the standard messages.
void parse_ip_address(IpPrefix* out, const char* text, int family);
void parse_ip_prefix(IpPrefix* out, char* text, int family);
// Number of address bytes parsed into out, or -1 after "\"%s\" is invalid lladdr".
int parse_link_address(const char* text, uint8_t* out, int max);
// Text forms written into buf (128 bytes hold any of them) and returned.
const char* format_ip_address(int family, const void* bytes, char* buf, size_t size);
const char* format_link_address(const uint8_t* bytes, int len, int hwtype, char* buf, size_t size);
// Does the address (family-sized bytes) lie in the first bits of prefix?
bool prefix_matches(const uint32_t* addr, const IpPrefix* prefix, int bits);
int family_bits(int family);

// ---- interface cache (linkcache.cpp) ----
void link_cache_fill(NetlinkChannel* ch);
// Adds or refreshes one entry from a link message (used by the fill and by
// address listing).
void link_cache_remember(struct nlmsghdr* n);
const char* link_index_to_name(int index);
unsigned link_index_to_flags(int index);
bool link_index_known(int index);
int link_name_to_index(const char* name);

// ---- name tables (rtnames.cpp) ----
enum RtTable { RT_PROTOS, RT_SCOPES, RT_REALMS, RT_DSFIELD, RT_TABLES, RT_TABLE_COUNT };
// The slot's name or the decimal number, in buf.
const char* rt_name(RtTable table, unsigned id, char* buf, size_t size);
// 0 and *id set, or -1. base 0 accepts decimal/hex/octal; 16 for TOS.
int rt_lookup(RtTable table, const char* name, uint32_t* id, int base = 0);
// The rate of the kernel's clock_t values (route cache expiry, neighbour ages).
unsigned kernel_clock_hz();
// Test hook: read the tables again from DIR (null: /etc/iproute2).
void rt_names_reset(const char* dir);

// ---- objects ----
int do_ipaddr(char** argv);
int do_iplink(char** argv);
int do_iproute(char** argv);
int do_iprule(char** argv);
int do_ipneigh(char** argv);

// Shared by link listing and address listing.
int print_link_line(const struct sockaddr_nl* who, struct nlmsghdr* n, void* arg);
// The hardware type's name ("ether"), or "[%d]" in buf.
const char* link_type_name(unsigned type, char* buf, size_t size);
// Route type names ("unicast", ... ; 0 "none"); lookup accepts a number to 255.
const char* route_type_name(unsigned type, char* buf, size_t size);
int route_type_lookup(const char* word, uint32_t* type);
