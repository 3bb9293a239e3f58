// The ip command line: global options, the choice of object, and the
// argument helpers every object uses for its keywords and numbers.
#include "net/ip/ip.h"

// Reads the global options into three shared variables, picks the object named by the next word
// and hands it the rest of the command line. The other functions are the helpers with which
// objects step through words, read numbers and report bad arguments. ip_main resets the variables
// before parsing, so they must be read after that point; objects may change family_choice later.
int family_choice;
bool ip_oneline;
char ip_cont_char;

void ip_incomplete()
{
    fail_msg("command line is not complete, try \"help\"");
}

void ip_invalid_arg(const char* arg, const char* what)
{
    fail_msg("invalid argument '%s' to '%s'", arg, what);
}

void ip_duplicate(const char* key, const char* arg)
{
    fail_msg("duplicate \"%s\": \"%s\" is the second value", key, arg);
}

void ip_garbage(const char* key, const char* arg)
{
    fail_msg("either \"%s\" is duplicate, or \"%s\" is garbage", key, arg);
}

char* ip_next_arg(char*** argv)
{
    (*argv)++;
    // On success *argv stays on the returned word, so a caller's loop steps past it with its own
    // increment.
    if (!**argv)
        ip_incomplete();
    return **argv;
}

bool ip_parse_u32(const char* text, uint32_t* out, int base)
{
    // strtoull would skip blanks and accept a sign; requiring a hex digit first shuts both out. A
    // letter passes here but in base 0 fails below, where end equals text.
    if (!text || !isxdigit(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    char* end;
    unsigned long long v = strtoull(text, &end, base);
    // The whole word must be used up: "010" gives 8 in base 0, "12x" fails, and so does
    // 4294967296, one above the limit.
    if (errno || *end || end == text || v > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

uint32_t ip_u32_or_invalid(const char* text, const char* what)
{
    uint32_t v;
    if (!ip_parse_u32(text, &v))
        ip_invalid_arg(text, what);
    return v;
}

bool ip_on_off(const char* keyword, const char* value)
{
    if (strcmp(value, "on") == 0)
        return true;
    if (strcmp(value, "off") == 0)
        return false;
    fail_msg("argument of \"%s\" must be \"on\" or \"off\"", keyword);
}

static const char* const ip_options[] = {"oneline", "family", "4", "6", "0", nullptr};
// Runs parallel to object_mains: "route" and "r" hold places 1 and 2, and both lead to do_iproute.
// A new object needs an entry at the same place in both.
static const char* const ip_objects[] = {"address", "route", "r", "link", "rule", "neigh", nullptr};
static const char* const ip_families[] = {"inet", "inet6", "link", nullptr};
static const int family_values[] = {AF_INET, AF_INET6, AF_PACKET};
using IpObjectMain = int (*)(char** argv);
static const IpObjectMain object_mains[] = {do_ipaddr, do_iproute, do_iproute, do_iplink, do_iprule, do_ipneigh};

int ip_main(int, char** argv)
{
    family_choice = AF_UNSPEC;
    ip_oneline = false;
    ip_cont_char = '\n';
    argv++;
    while (*argv && argv[0][0] == '-') {
        const char* opt = argv[0] + 1;
        if (*opt == '-') {
            opt++;
            // A bare "--" ends the options; with a name behind it, the second dash is just
            // skipped.
            if (!*opt) {
                argv++;
                break;
            }
        }
        switch (keyword_lookup_abbrev(ip_options, opt)) {
        case 0:
            ip_oneline = true;
            ip_cont_char = '\\';
            break;
        case 1: {
            argv++;
            if (!*argv)
                print_usage_and_exit();
            int f = keyword_lookup_exact(ip_families, *argv);
            if (f < 0)
                ip_invalid_arg(*argv, "family");
            // argv now stands on the family word, and the increment after the switch steps over
            // it.
            family_choice = family_values[f];
            break;
        }
        case 2:
            family_choice = AF_INET;
            break;
        case 3:
            family_choice = AF_INET6;
            break;
        case 4:
            family_choice = AF_PACKET;
            break;
        default:
            print_usage_and_exit();
        }
        argv++;
    }
    if (!*argv)
        print_usage_and_exit();
    int obj = keyword_lookup_abbrev(ip_objects, *argv);
    if (obj < 0)
        print_usage_and_exit();
    // Listings of thousands of objects: one large output buffer.
    static char outbuf[65536];
    // The buffer is static because stdio goes on using it after ip_main returns, until the final
    // flush at exit. setvbuf has to come before the first output to stdout.
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    return object_mains[obj](argv + 1);
}
