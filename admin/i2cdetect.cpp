// i2cdetect: list the I2C buses (-l), the functions of one bus (-F), or
// probe the addresses of a bus and print a map of the chips that answer.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include "core/omnibin.h"

// Talks to I2C buses through their device nodes in one of three ways: listing the buses found in
// sysfs, printing what one bus supports, or probing its addresses. The last two open the bus and
// read its function mask first. The mask also decides which probe commands the scan may use, so it
// has to be known before the address loop. Each probe selects an address on the shared descriptor
// and then sends one SMBus transaction to it.
constexpr char I2CDETECT_OPTS[] = "^yaqrFl\0q--r:r--q:?3";

enum : unsigned {
    OPT_YES = opt_bit(I2CDETECT_OPTS, 'y'),
    OPT_ALL = opt_bit(I2CDETECT_OPTS, 'a'),
    OPT_QUICK = opt_bit(I2CDETECT_OPTS, 'q'),
    OPT_READ = opt_bit(I2CDETECT_OPTS, 'r'),
    OPT_FUNCS = opt_bit(I2CDETECT_OPTS, 'F'),
    OPT_LIST = opt_bit(I2CDETECT_OPTS, 'l'),
};

struct I2cFunction {
    unsigned long bit;
    const char* name;
};

// The -F report prints one line per row in this order, with "yes" when the row's bit is set in the
// bus mask.
static const I2cFunction i2c_functions[] = {
    {I2C_FUNC_I2C, "I2C"},
    {I2C_FUNC_SMBUS_QUICK, "SMBus quick command"},
    {I2C_FUNC_SMBUS_WRITE_BYTE, "SMBus send byte"},
    {I2C_FUNC_SMBUS_READ_BYTE, "SMBus receive byte"},
    {I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "SMBus write byte"},
    {I2C_FUNC_SMBUS_READ_BYTE_DATA, "SMBus read byte"},
    {I2C_FUNC_SMBUS_WRITE_WORD_DATA, "SMBus write word"},
    {I2C_FUNC_SMBUS_READ_WORD_DATA, "SMBus read word"},
    {I2C_FUNC_SMBUS_PROC_CALL, "SMBus process call"},
    {I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, "SMBus block write"},
    {I2C_FUNC_SMBUS_READ_BLOCK_DATA, "SMBus block read"},
    {I2C_FUNC_SMBUS_BLOCK_PROC_CALL, "SMBus block process call"},
    {I2C_FUNC_SMBUS_PEC, "SMBus PEC"},
    {I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "I2C block write"},
    {I2C_FUNC_SMBUS_READ_I2C_BLOCK, "I2C block read"},
};

// Short name and description of each type; the enum below indexes the rows, so both must keep the
// same order.
static const char* const adapter_types[][2] = {
    {"dummy", "Dummy bus"}, {"isa", "ISA bus"}, {"i2c", "I2C adapter"}, {"smbus", "SMBus adapter"}};
enum { ADAPTER_DUMMY, ADAPTER_ISA, ADAPTER_I2C, ADAPTER_SMBUS };

// The bus device: /dev/i2c-N, or /dev/i2c/N where devices live in folders.
static int open_bus(unsigned bus) {
    char path[32];
    snprintf(path, sizeof path, "/dev/i2c-%u", bus);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Index 8 is the '-' after "/dev/i2c", so "/dev/i2c-1" becomes "/dev/i2c/1". Only a
        // missing node leads to this second try; another error is reported for the first path.
        path[8] = '/';
        fd = open(path, O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) fail_errno("can't open '%s'", path);
    return fd;
}

static unsigned long bus_functions(int fd) {
    unsigned long funcs = 0;
    if (ioctl(fd, I2C_FUNCS, &funcs) < 0) fail_errno_str("can't get adapter functionality matrix");
    return funcs;
}

// First line of a file, or empty.
static std::string first_line(const std::string& path) {
    char buf[256];
    ssize_t n = read_small_file(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    // Cutting at the newline lets callers test for an empty name and print it inside a table row.
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

// Looks in three places and stops at the first name that is not empty: the entry itself, its
// device directory, and then the first "i2c-" entry inside that directory. The result is empty if
// none has one.
static std::string adapter_name(const char* dir, const char* entry) {
    std::string base = std::string(dir) + "/" + entry;
    std::string name = first_line(base + "/name");
    if (name.empty()) name = first_line(base + "/device/name");
    if (name.empty()) {
        DIR* d = opendir((base + "/device").c_str());
        if (d) {
            while (struct dirent* e = readdir(d))
                if (strncmp(e->d_name, "i2c-", 4) == 0) {
                    name = first_line(base + "/device/" + e->d_name + "/name");
                    break;
                }
            closedir(d);
        }
    }
    return name;
}

static int list_buses() {
    static const char dir[] = "/sys/class/i2c-dev";
    DIR* d = opendir_or_fail(dir);
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        unsigned bus;
        // Takes the bus number from the entry name, so "i2c-3" gives 3; entries of another form
        // are skipped.
        if (sscanf(e->d_name, "i2c-%u", &bus) != 1) continue;
        std::string name = adapter_name(dir, e->d_name);
        // Stays in effect for a bus whose mask has none of the bits tested below.
        int type = ADAPTER_DUMMY;
        // An ISA bus is recognised by its name alone and is not opened.
        if (strncmp(name.c_str(), "ISA", 3) == 0) {
            type = ADAPTER_ISA;
        } else {
            UniqueFd fd(open_bus(bus));
            unsigned long funcs = bus_functions(fd.get());
            // Tested first, so an adapter with both plain I2C and SMBus bits is listed as I2C.
            if (funcs & I2C_FUNC_I2C) type = ADAPTER_I2C;
            else if (funcs & 0x7e0000) type = ADAPTER_SMBUS;
        }
        printf("i2c-%u\t%-10s\t%-32s\t%s\n", bus, adapter_types[type][0], name.c_str(), adapter_types[type][1]);
    }
    closedir(d);
    return 0;
}

// Runs one SMBus transaction at the address last set with I2C_SLAVE, so that ioctl must come
// first. data only gives the kernel room for a received byte; callers look just at whether the
// result is negative.
static int smbus_access(int fd, char read_write, int size) {
    union i2c_smbus_data data;
    struct i2c_smbus_ioctl_data args;
    args.read_write = read_write;
    args.command = 0;
    args.size = static_cast<__u32>(size);
    args.data = &data;
    return ioctl(fd, I2C_SMBUS, &args);
}

// PROBE_AUTO picks the command per address, while the other two force one command for the whole
// scan.
enum ProbeMode { PROBE_AUTO, PROBE_QUICK, PROBE_READ };

int i2cdetect_main(int, char** argv) {
    unsigned opts = opt_parse(argv, I2CDETECT_OPTS);
    argv += optind;
    if (opts & OPT_LIST) return list_buses();
    if (!argv[0]) print_usage_and_exit();
    unsigned bus = parse_u32(argv[0], 10, 0, 0xfffff, nullptr);
    UniqueFd fd(open_bus(bus));
    unsigned long funcs = bus_functions(fd.get());

    if (opts & OPT_FUNCS) {
        printf("Functionalities implemented by bus #%u\n", bus);
        for (const I2cFunction& f : i2c_functions) printf("%-32s %s\n", f.name, (funcs & f.bit) ? "yes" : "no");
        return 0;
    }

    // The read probe wins if both option bits are set.
    ProbeMode mode = (opts & OPT_READ) ? PROBE_READ : (opts & OPT_QUICK) ? PROBE_QUICK : PROBE_AUTO;
    // The default range leaves out both ends of the 7-bit address space; -a opens all of it, 0x00
    // to 0x7f.
    unsigned first = 0x03, last = 0x77;
    if (opts & OPT_ALL) {
        first = 0x00;
        last = 0x7f;
    }
    if (argv[1]) {
        // Operands are hexadecimal and limited by the range chosen above, and the second also by
        // the first: "20 2f" scans 0x20 to 0x2f, while 0x00 is only within the limits with -a.
        first = parse_u32(argv[1], 16, first, last, nullptr);
        if (argv[2]) last = parse_u32(argv[2], 16, first, last, nullptr);
    }

    bool quick = funcs & I2C_FUNC_SMBUS_QUICK;
    bool receive = funcs & I2C_FUNC_SMBUS_READ_BYTE;
    // A scan needs at least one of the two commands, and a forced mode needs its own. The
    // automatic mode makes do with either, warning that some cells will stay blank.
    if (!quick && !receive) fail_msg("bus doesn't support %s", "detection commands");
    if (mode == PROBE_QUICK && !quick) fail_msg("bus doesn't support %s", "SMBus quick write");
    if (mode == PROBE_READ && !receive) fail_msg("bus doesn't support %s", "SMBus receive byte");
    if (mode == PROBE_AUTO && !quick) warn_msg("warning: can't use %s command, will skip some addresses", "SMBus quick write");
    if (mode == PROBE_AUTO && !receive) warn_msg("warning: can't use %s command, will skip some addresses", "SMBus receive byte");

    // The question comes before the first probe, since a probe is real traffic that chips may
    // react to. Prompt and warning go to stderr and so stay out of the map on stdout.
    if (!(opts & OPT_YES)) {
        warn_msg("WARNING! This program can confuse your I2C bus");
        fputs("Continue? [y/N] ", stderr);
        fflush(stderr);
        if (!ask_yes(stdin)) fail_msg("aborting");
    }

    printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n");
    // Eight rows of sixteen cells; row label plus column gives the address, so row 40 and column 8
    // is 0x48.
    for (unsigned row = 0; row < 128; row += 16) {
        printf("%02x: ", row);
        for (unsigned addr = row; addr < row + 16; addr++) {
            // In automatic mode 0x30 to 0x37 and 0x50 to 0x5f get a receive byte and the others a
            // quick write: 0x50 is read, 0x48 gets the quick write.
            bool use_read = mode == PROBE_READ ||
                            (mode == PROBE_AUTO && ((addr >= 0x30 && addr <= 0x37) || (addr >= 0x50 && addr <= 0x5f)));
            // Three spaces match the width of a printed cell, so skipped addresses keep the
            // columns aligned.
            if (addr < first || addr > last || (use_read ? !receive : !quick)) {
                print_str("   ");
                continue;
            }
            if (ioctl(fd.get(), I2C_SLAVE, static_cast<unsigned long>(addr)) < 0) {
                // EBUSY means a kernel driver has claimed the address. It is marked UU and not
                // probed, which leaves the driver's chip alone.
                if (errno == EBUSY) {
                    print_str("UU ");
                    continue;
                }
                fail_errno("can't set address to 0x%02x", addr);
            }
            // Shows the row so far before touching the bus, so a slow probe does not hold back
            // finished cells.
            fflush(stdout);
            int r = use_read ? smbus_access(fd.get(), I2C_SMBUS_READ, I2C_SMBUS_BYTE)
                             : smbus_access(fd.get(), I2C_SMBUS_WRITE, I2C_SMBUS_QUICK);
            // A failed transaction counts as no answer, not as an error, and the scan goes on.
            if (r < 0) print_str("-- ");
            else printf("%02x ", addr);
        }
        putchar_unlocked('\n');
    }
    return 0;
}
