// libFuzzer target: the DHCP client's reading of received data. The input is
// taken as a whole IPv4/UDP frame (the packet-socket check), as a message
// (options walk with overload, the script's environment) and as option data
// of every type. Nothing may read outside its buffer; every string made for
// the script must be "NAME=...".
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/dhcp/dhcp.h"

// The few core helpers the parser files use, without the applet machinery.
const char* current_applet = "qdhcpc";
unsigned char msg_dest = 0;
void warn_msg(const char*, ...) {}
void warn_errno(const char*, ...) {}
void warn_errno_str(const char*) {}
void fail_msg(const char*, ...) { abort(); }
void out_of_memory() { abort(); }
unsigned clock_mono_sec() { return 1; }
HostAddress* resolve_host(const char*, int, int, int) { return nullptr; }

namespace {

void check_env(char* s) {
    if (!s) abort();
    const char* eq = strchr(s, '=');
    if (!eq || eq == s) abort();
    free(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DhcpMessage m;
    (void)dhcp_check_frame(data, size, size & 1, &m);

    memset(&m, 0, sizeof m);
    memcpy(&m, data, size < sizeof m ? size : sizeof m);
    ListNode* env = nullptr;
    dhcp_message_env(&m, &env);
    while (char* s = list_pop(&env)) check_env(s);
    const uint8_t* p = dhcp_find_option4(&m, DHCP_SERVER_ID);
    if (p && p[-1] != 4) abort();
    (void)dhcp_find_option(&m, DHCP_MESSAGE_TYPE);

    // The same bytes as the value of each option code.
    size_t n = size < 255 * 3 ? size : 255 * 3;
    for (unsigned code = 1; code < 255; code++) check_env(dhcp_code_env_string(code, data, n));
    free(domain_list_decode(data, n, ""));
    return 0;
}
