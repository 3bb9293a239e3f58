// The option codes the DHCP client knows: type and flags per code, the names
// of the named rows (the script's variable names) and the value sizes.
#include "net/dhcp/dhcp.h"

namespace {

constexpr uint8_t DEF = DHCP_REQUEST_BY_DEFAULT;
constexpr uint8_t REP = DHCP_REPEATABLE;

}  // namespace

// The first DHCP_NAMED_OPTIONS rows are sorted by code and named, in order,
// by dhcp_option_names; the three rows behind them only encode what the
// client sends.
constexpr DhcpOptionDesc dhcp_option_table[] = {
    {DHCP_ADDR | DEF, 1},           // subnet
    {DHCP_INT32, 2},                // timezone
    {DHCP_ADDR | DEF | REP, 3},     // router
    {DHCP_ADDR | DEF | REP, 6},     // dns
    {DHCP_ADDR | REP, 9},           // lprsrv
    {DHCP_HOST_TEXT | DEF, 12},     // hostname
    {DHCP_UINT16, 13},              // bootsize
    {DHCP_HOST_TEXT | DEF, 15},     // domain
    {DHCP_ADDR, 16},                // swapsrv
    {DHCP_TEXT, 17},                // rootpath
    {DHCP_UINT8, 23},               // ipttl
    {DHCP_UINT16, 26},              // mtu
    {DHCP_ADDR | DEF, 28},          // broadcast
    {DHCP_ADDR_PAIR | REP, 33},     // routes
    {DHCP_HOST_TEXT, 40},           // nisdomain
    {DHCP_ADDR | REP, 41},          // nissrv
    {DHCP_ADDR | DEF | REP, 42},    // ntpsrv
    {DHCP_ADDR | REP, 44},          // wins
    {DHCP_UINT32, 51},              // lease
    {DHCP_ADDR, 54},                // serverid
    {DHCP_TEXT, 56},                // message
    {DHCP_TEXT, 60},                // vendor
    {DHCP_HOST_TEXT, 66},           // tftp
    {DHCP_TEXT, 67},                // bootfile
    {DHCP_TEXT, 100},               // tzstr
    {DHCP_TEXT, 101},               // tzdbstr
    {DHCP_DOMAIN_LIST | REP, 119},  // search
    {DHCP_SIP_LIST, 120},           // sipsrv
    {DHCP_ROUTE_LIST | REP, 121},   // staticroutes
    {DHCP_TEXT, 209},               // pxeconffile
    {DHCP_TEXT, 210},               // pxepathprefix
    {DHCP_UINT32, 211},             // reboottime
    {DHCP_SIXRD, 212},              // ip6rd
    {DHCP_ROUTE_LIST | REP, 249},   // msstaticroutes
    {DHCP_TEXT, 252},               // wpad
    {DHCP_ADDR, 50},                // requested address
    {DHCP_UINT8, 53},               // message type
    {DHCP_UINT16, 57},              // maximum message size
    {0, 0},
};

static_assert(sizeof dhcp_option_table / sizeof dhcp_option_table[0] == 39, "38 rows and the end row");

constexpr bool named_rows_sorted() {
    for (int i = 1; i < DHCP_NAMED_OPTIONS; i++)
        if (dhcp_option_table[i - 1].code >= dhcp_option_table[i].code) return false;
    return true;
}
static_assert(named_rows_sorted(), "the named rows must be sorted by code");

constexpr char dhcp_option_names[] =
    "subnet\0timezone\0router\0dns\0lprsrv\0hostname\0bootsize\0domain\0swapsrv\0rootpath\0"
    "ipttl\0mtu\0broadcast\0routes\0nisdomain\0nissrv\0ntpsrv\0wins\0lease\0serverid\0"
    "message\0vendor\0tftp\0bootfile\0tzstr\0tzdbstr\0search\0sipsrv\0staticroutes\0"
    "pxeconffile\0pxepathprefix\0reboottime\0ip6rd\0msstaticroutes\0wpad\0";

constexpr int count_names() {
    int n = 0;
    for (size_t i = 0; i + 1 < sizeof dhcp_option_names; i++)
        if (dhcp_option_names[i] == '\0') n++;
    return n;
}
static_assert(count_names() == DHCP_NAMED_OPTIONS, "one name per named row");

const uint8_t dhcp_value_length[] = {4, 8, 1, 1, 1, 2, 4, 4, 0, 5, 12, 1, 1, 0, 0, 0};
const uint8_t dhcp_value_text_width[] = {17, 34, 1, 1, 5, 7, 12, 13, 0, 36, 65, 1, 17, 0, 0, 0};

const DhcpOptionDesc* dhcp_desc_by_code(unsigned code) {
    for (const DhcpOptionDesc* d = dhcp_option_table; d->code; d++)
        if (d->code == code) return d;
    return nullptr;
}

const char* dhcp_option_name(int i) {
    const char* p = dhcp_option_names;
    while (i-- > 0) p += strlen(p) + 1;
    return p;
}

int dhcp_name_index(const char* name) {
    const char* p = dhcp_option_names;
    for (int i = 0; *p; i++, p += strlen(p) + 1)
        if (strcmp(p, name) == 0) return i;
    return -1;
}

int dhcp_code_number(const char* text) {
    if (!*text) return -1;
    char* end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno || *end || text[0] == '-' || text[0] == '+' || v > 254) return -1;
    return static_cast<int>(v);
}

[[noreturn]] static void unknown_option(const char* text) {
    std::string known;
    for (const char* p = dhcp_option_names; *p; p += strlen(p) + 1) {
        if (!known.empty()) known += ' ';
        known += p;
    }
    fail_msg("unknown option '%s', known options: %s", text, known.c_str());
}

unsigned dhcp_code_or_name_or_fail(const char* text) {
    int code = dhcp_code_number(text);
    if (code >= 0) return static_cast<unsigned>(code);
    int i = dhcp_name_index(text);
    if (i < 0) unknown_option(text);
    return dhcp_option_table[i].code;
}
