// brctl: Ethernet bridges through the bridge ioctls (create, delete, add and
// remove ports) and the bridge files under /sys/class/net (listing,
// forwarding database, spanning-tree state and settings).
#include <algorithm>
#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>

#include "core/omnibin.h"
#include "net/keyword.h"

namespace {

// One record of BRIDGE/brforward as the kernel writes it.
struct FdbEntry {
    unsigned char mac[6];
    unsigned char port_no;
    unsigned char is_local;
    uint32_t ageing_timer;  // hundredths of a second, host order
    unsigned char unused[4];
};
// show_macs reads the file straight into arrays of this struct, so a different size would misplace
// every record after the first.
static_assert(sizeof(FdbEntry) == 16, "brforward records are 16 bytes");

// The order must match command_names, because the index found there is used directly as a Command.
enum Command {
    CMD_ADDBR, CMD_DELBR, CMD_ADDIF, CMD_DELIF, CMD_STP, CMD_SHOWSTP, CMD_SETAGEING, CMD_SETFD,
    CMD_SETHELLO, CMD_SETMAXAGE, CMD_SETPATHCOST, CMD_SETPORTPRIO, CMD_SETBRIDGEPRIO, CMD_SHOWMACS, CMD_SHOW,
};
const char* const command_names[] = {
    "addbr", "delbr", "addif", "delif", "stp", "showstp", "setageing", "setfd",
    "sethello", "setmaxage", "setpathcost", "setportprio", "setbridgeprio", "showmacs", "show", nullptr,
};
// The position carries the meaning: the first four words switch off, and those from index 4 on
// switch on. A new word must go into the right half, and the test in brctl_main must follow the
// split.
const char* const stp_words[] = {"0", "off", "n", "no", "1", "on", "y", "yes", nullptr};

// Bridge files of the time settings, by command.
const char* time_setting_file(int cmd) {
    switch (cmd) {
    case CMD_SETAGEING: return "bridge/ageing_time";
    case CMD_SETFD: return "bridge/forward_delay";
    case CMD_SETHELLO: return "bridge/hello_time";
    // Reached for CMD_SETMAXAGE, the last of the four commands brctl_main passes here.
    default: return "bridge/max_age";
    }
}

// Indexed by the number in a port's state file; show_port_stp checks the range before using it.
const char* const port_states[] = {"disabled", "listening", "learning", "forwarding", "blocking"};

[[noreturn]] void invalid_argument(const char* arg, const char* to) {
    fail_msg("invalid argument '%s' to '%s'", arg, to);
}

// The text of a sysfs file: at most 1023 bytes, one trailing newline
// removed; an unreadable file reads as empty.
std::string read_sysfs_value(const char* path) {
    char buf[1024];
    ssize_t n = read_small_file(path, buf, sizeof buf - 1);
    if (n < 0) n = 0;
    if (n > 0 && buf[n - 1] == '\n') n--;
    return std::string(buf, static_cast<size_t>(n));
}

// The paths are relative, such as "br0/bridge/bridge_id", and resolve only because brctl_main has
// changed to /sys/class/net first.
std::string read_in(const char* dir, const char* file) {
    std::string path = std::string(dir) + "/" + file;
    return read_sysfs_value(path.c_str());
}

// Sysfs numbers come in decimal or as 0x-prefixed hex.
unsigned sysfs_number(const char* dir, const char* file) {
    std::string v = read_in(dir, file);
    // Base 0 takes the base from the prefix: "0x8001" gives 32769 and "100" gives 100. An empty
    // value, which is also what an unreadable file yields, gives 0.
    return static_cast<unsigned>(strtoul(v.c_str(), nullptr, 0));
}

void print_time(const char* label, const char* dir, const char* file) {
    // The value is in hundredths of a second: 1500 prints as 15.00, and 5 as 0.05 because the
    // fraction is padded to two digits.
    unsigned v = sysfs_number(dir, file);
    printf("%s%4u.%.2u", label, v / 100, v % 100);
}

// The bridge_id file tells a bridge from the other network interfaces that share this directory.
bool is_bridge(const char* name) {
    std::string p = std::string(name) + "/bridge/bridge_id";
    return access(p.c_str(), F_OK) == 0;
}

// Entries of a directory except "." and "..", in directory order.
std::vector<std::string> list_dir(const char* path) {
    std::vector<std::string> names;
    DIR* d = opendir(path);
    // A directory that cannot be opened counts as empty, so callers print no entries and do not
    // fail.
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

// header_done belongs to the caller and spans its calls, so the heading appears once, before the
// first bridge, and not at all when there is none.
void show_bridge(const char* name, bool* header_done) {
    if (!*header_done) {
        printf("bridge name\tbridge id\t\tSTP enabled\tinterfaces\n");
        *header_done = true;
    }
    std::string id = read_in(name, "bridge/bridge_id");
    std::string stp = read_in(name, "bridge/stp_state");
    // A state other than 0 or 1 is printed as the kernel gives it. The pointer may lead into stp,
    // which therefore has to outlive the printf.
    const char* stp_text = stp == "0" ? "no" : stp == "1" ? "yes" : stp.c_str();
    printf("%s\t\t%s\t%s", name, id.c_str(), stp_text);
    std::string brif = std::string(name) + "/brif";
    std::vector<std::string> ports = list_dir(brif.c_str());
    if (ports.empty()) printf("\t\t\n");
    // The first port shares the line of the bridge; later ones get five more tabs to stay in the
    // same column. Without ports the line was already ended above.
    for (size_t i = 0; i < ports.size(); i++) {
        if (i) printf("\t\t\t\t\t");
        printf("\t\t%s\n", ports[i].c_str());
    }
}

int show(char** names) {
    bool header_done = false;
    if (!*names) {
        for (const std::string& n : list_dir("."))
            if (is_bridge(n.c_str())) show_bridge(n.c_str(), &header_done);
        return 0;
    }
    int status = 0;
    // A name that is no bridge costs only a warning and exit status 1; the remaining names are
    // still shown.
    for (; *names; names++) {
        if (!is_bridge(*names)) {
            warn_msg("bridge %s does not exist", *names);
            status = 1;
            continue;
        }
        show_bridge(*names, &header_done);
    }
    return status;
}

void show_macs(const char* br) {
    std::string path = std::string(br) + "/brforward";
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    if (!fd) fail_msg("bridge %s does not exist", br);
    std::vector<FdbEntry> entries;
    FdbEntry chunk[64];
    for (;;) {
        ssize_t n = read_retry(fd.get(), chunk, sizeof chunk);
        if (n < 0) fail_errno("bridge %s", br);
        if (n == 0) break;
        // Records are not joined across reads, so each read must end on a record boundary: 48
        // bytes are three entries, while 40 would leave half of one and end the program.
        if (n % sizeof(FdbEntry)) fail_msg("can't read bridge %s forward db", br);
        entries.insert(entries.end(), chunk, chunk + n / sizeof(FdbEntry));
    }
    // Orders the entries by address, compared as unsigned bytes from the first one on, whatever
    // order the kernel listed them in.
    std::sort(entries.begin(), entries.end(),
              [](const FdbEntry& a, const FdbEntry& b) { return memcmp(a.mac, b.mac, 6) < 0; });
    printf("port no\tmac addr\t\tis local?\tageing timer\n");
    for (const FdbEntry& e : entries) {
        const unsigned char* m = e.mac;
        printf("%3u\t%.2x:%.2x:%.2x:%.2x:%.2x:%.2x\t%s\t\t%4u.%.2u\n", e.port_no, m[0], m[1], m[2], m[3], m[4],
               m[5], e.is_local ? "yes" : "no", e.ageing_timer / 100, e.ageing_timer % 100);
    }
}

void show_port_stp(const char* br, const char* port) {
    std::string dir = std::string(br) + "/brif/" + port;
    const char* d = dir.c_str();
    printf("%s (%u)\n", port, sysfs_number(d, "port_no"));
    // Port ids are shown as at least four hex digits, so 32769 appears as 8001.
    printf(" port id\t\t%.4x", sysfs_number(d, "port_id"));
    unsigned state = sysfs_number(d, "state");
    // A number beyond the table is shown as the raw text of the file instead of indexing past the
    // end.
    std::string state_text = state < 5 ? port_states[state] : read_in(d, "state");
    printf("\t\t\tstate\t\t%15s\n", state_text.c_str());
    printf(" designated root\t%s", read_in(d, "designated_root").c_str());
    printf("\tpath cost\t\t%4u\n", sysfs_number(d, "path_cost"));
    printf(" designated bridge\t%s", read_in(d, "designated_bridge").c_str());
    print_time("\tmessage age timer\t", d, "message_age_timer");
    printf("\n designated port\t%.4x", sysfs_number(d, "designated_port"));
    print_time("\t\t\tforward delay timer\t", d, "forward_delay_timer");
    printf("\n designated cost\t%4u", sysfs_number(d, "designated_cost"));
    print_time("\t\t\thold timer\t\t", d, "hold_timer");
    printf("\n flags\t\t\t");
    if (read_in(d, "config_pending") != "0") printf("CONFIG_PENDING ");
    if (read_in(d, "change_ack") != "0") printf("TOPOLOGY_CHANGE_ACK ");
    std::string hairpin = read_in(d, "hairpin_mode");
    if (hairpin != "0") printf("\n hairpin mode\t\t%4u", static_cast<unsigned>(strtoul(hairpin.c_str(), nullptr, 0)));
    printf("\n\n");
}

void show_stp(const char* br) {
    // Checked first because missing files read as empty or 0, so an unknown name would otherwise
    // print a page of blanks and zeros.
    if (!is_bridge(br)) fail_msg("bridge %s does not exist", br);
    std::string dir = std::string(br) + "/bridge";
    const char* d = dir.c_str();
    printf("%s\n bridge id\t\t%s", br, read_in(d, "bridge_id").c_str());
    printf("\n designated root\t%s", read_in(d, "root_id").c_str());
    printf("\n root port\t\t%4u\t\t\t", sysfs_number(d, "root_port"));
    printf("path cost\t\t%4u\n", sysfs_number(d, "root_path_cost"));
    print_time(" max age\t\t", d, "max_age");
    print_time("\t\t\tbridge max age\t\t", d, "max_age");
    print_time("\n hello time\t\t", d, "hello_time");
    print_time("\t\t\tbridge hello time\t", d, "hello_time");
    print_time("\n forward delay\t\t", d, "forward_delay");
    print_time("\t\t\tbridge forward delay\t", d, "forward_delay");
    print_time("\n ageing time\t\t", d, "ageing_time");
    print_time("\n hello timer\t\t", d, "hello_timer");
    print_time("\t\t\ttcn timer\t\t", d, "tcn_timer");
    print_time("\n topology change timer\t", d, "topology_change_timer");
    print_time("\t\t\tgc timer\t\t", d, "gc_timer");
    printf("\n flags\t\t\t");
    if (read_in(d, "topology_change") != "0") printf("TOPOLOGY_CHANGE ");
    if (read_in(d, "topology_change_detected") != "0") printf("TOPOLOGY_CHANGE_DETECTED ");
    printf("\n\n\n");
    std::string brif = std::string(br) + "/brif";
    for (const std::string& p : list_dir(brif.c_str())) show_port_stp(br, p.c_str());
}

// name is a bridge or, for port settings, the port's interface; file is the path below it. The
// precision of 16 bounds the name, so with the file names used here the path stays well within its
// 80 bytes.
void write_bridge_setting(const char* name, const char* file, unsigned value) {
    char path[64 + 16];
    snprintf(path, sizeof path, "%.16s/%s", name, file);
    UniqueFd fd(open_or_fail(path, O_WRONLY));
    // The longest text, "4294967295" with newline and NUL, takes 12 of the 16 bytes.
    char text[16];
    int n = snprintf(text, sizeof text, "%u\n", value);
    if (write_fully(fd.get(), text, static_cast<size_t>(n)) != n) fail_errno_str(name);
}

// SECONDS: digits with an optional fraction, as hundredths of a second
// (digits beyond the second decimal are dropped), at most 2147483647.
unsigned parse_timespec(const char* text) {
    const char* p = text;
    uint64_t v = 0;
    bool digits = false;
    // Digits past the cap are consumed but no longer added. That keeps v below 21474836470, so the
    // multiplication by 100 fits in 64 bits, and the final min brings it down to the limit.
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        if (v < 2147483647u) v = v * 10 + static_cast<unsigned>(*p - '0');
    v *= 100;
    if (*p == '.') {
        p++;
        // The scale runs 10, 1, 0, so further digits add nothing: "1.259" becomes 100 + 20 + 5 =
        // 125.
        unsigned scale = 10;
        for (; *p >= '0' && *p <= '9'; p++, digits = true) {
            v += static_cast<unsigned>(*p - '0') * scale;
            scale /= 10;
        }
    }
    // At least one digit is needed on either side of the point: ".5" gives 50 and "5." gives 500,
    // but "." and "5s" are refused.
    if (!digits || *p) invalid_argument(text, "timespec");
    return static_cast<unsigned>(std::min<uint64_t>(v, 2147483647u));
}

// The request decides the argument form: creating and deleting a bridge take the bare name, while
// adding and removing a port take an ifreq with the port's index. Interface indexes start at 1,
// which leaves 0 free to select the first form.
void bridge_ioctl(unsigned long request, const char* br, int ifindex) {
    UniqueFd sock(socket_or_fail(AF_INET, SOCK_STREAM, 0));
    int rc;
    if (ifindex) {
        struct ifreq ifr {};
        // ifr starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
        // NUL-terminated.
        strncpy(ifr.ifr_name, br, IFNAMSIZ - 1);
        ifr.ifr_ifindex = ifindex;
        rc = ioctl(sock.get(), request, &ifr);
    } else {
        rc = ioctl(sock.get(), request, const_cast<char*>(br));
    }
    if (rc < 0) fail_errno("bridge %s", br);
}

}  // namespace

// No options: arguments such as "-1" are values and go to the command.
int brctl_main(int argc, char** argv) {
    if (argc < 2) print_usage_and_exit();
    argv++;
    // Every sysfs path used below is relative to this directory, so this must come before any
    // command runs.
    chdir_or_fail("/sys/class/net");
    int cmd = keyword_lookup_exact(command_names, argv[0]);
    if (cmd < 0) invalid_argument(argv[0], current_applet);
    // Handled before the bridge name is demanded, since show alone works without one.
    if (cmd == CMD_SHOW) return show(argv + 1);
    const char* br = argv[1];
    // Must precede the read of argv[2]: when the name is missing, argv[1] is the closing null and
    // argv[2] lies beyond the array.
    if (!br) print_usage_and_exit();
    const char* arg = argv[2];
    bool needs_arg = cmd != CMD_ADDBR && cmd != CMD_DELBR && cmd != CMD_SHOWSTP && cmd != CMD_SHOWMACS;
    if (needs_arg && !arg) print_usage_and_exit();
    bool port_setting = cmd == CMD_SETPATHCOST || cmd == CMD_SETPORTPRIO;
    if (port_setting && !argv[3]) print_usage_and_exit();

    switch (cmd) {
    case CMD_ADDBR: bridge_ioctl(SIOCBRADDBR, br, 0); break;
    case CMD_DELBR: bridge_ioctl(SIOCBRDELBR, br, 0); break;
    case CMD_ADDIF:
    case CMD_DELIF: {
        // The kernel wants the port's index, not its name; 0 means no such interface.
        int index = static_cast<int>(if_nametoindex(arg));
        if (!index) fail_errno("iface %s", arg);
        bridge_ioctl(cmd == CMD_ADDIF ? SIOCBRADDIF : SIOCBRDELIF, br, index);
        break;
    }
    case CMD_STP: {
        int w = keyword_lookup_exact(stp_words, arg);
        if (w < 0) invalid_argument(arg, "stp");
        write_bridge_setting(br, "bridge/stp_state", w >= 4 ? 1 : 0);
        break;
    }
    case CMD_SHOWSTP: show_stp(br); break;
    case CMD_SHOWMACS: show_macs(br); break;
    case CMD_SETAGEING:
    case CMD_SETFD:
    case CMD_SETHELLO:
    // The time is parsed before the file is opened, so a bad value ends the program with nothing
    // written. "15" is written as 1500.
    case CMD_SETMAXAGE: write_bridge_setting(br, time_setting_file(cmd), parse_timespec(arg)); break;
    case CMD_SETBRIDGEPRIO: write_bridge_setting(br, "bridge/priority", parse_dec_range(arg, 0, UINT32_MAX)); break;
    // Left for setpathcost and setportprio. "setpathcost br0 eth0 100" writes 100 to
    // eth0/brport/path_cost; the path is built from the port name alone.
    default:
        // Port settings live under the port's own directory.
        write_bridge_setting(arg, cmd == CMD_SETPATHCOST ? "brport/path_cost" : "brport/priority",
                             parse_dec_range(argv[3], 0, UINT32_MAX));
        break;
    }
    return 0;
}
