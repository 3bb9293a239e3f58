// The option-string parser: builds a table of options from the string and
// the long-option block, reads the constraint part, scans argv with
// getopt_long and checks the relations and the number of operands. Any
// violation ends with the usage text.
#include <getopt.h>

#include "core/omnibin.h"

uint32_t opt_mask;

namespace {

enum ArgKind : unsigned char { ARG_NONE, ARG_STRING, ARG_LIST, ARG_NUMBER };

struct OptEntry {
    int opt;             // option character (0xFF and such for long-only options)
    uint32_t bit;        // the option's own bit in the mask
    ArgKind kind;
    uint32_t switch_on;  // own bit plus the also-set letters
    uint32_t switch_off;
    uint32_t incompatible;
    uint32_t requires_any;
    void* result;
    int* counter;
};

enum { MAX_OPTS = 32 };

struct OptTable {
    OptEntry e[MAX_OPTS + 1] = {};
    int n = 0;
    OptEntry* find(int c) {
        for (int i = 0; i < n; i++)
            if (e[i].opt == c) return &e[i];
        return nullptr;
    }
};

// Collects the bits of the option letters in [p, end) that are options.
uint32_t bits_of(OptTable& t, const char* p, const char* end) {
    uint32_t m = 0;
    for (; p < end; p++) {
        OptEntry* o = t.find(static_cast<unsigned char>(*p));
        if (o) m |= o->bit;
    }
    return m;
}

}  // namespace

static uint32_t own_bit(const OptEntry* o) { return o->bit; }

uint32_t opt_parse_ptrs(char** argv, const char* opts, const char* longopts, void* const* ptrs, size_t nptrs) {
    size_t next_ptr = 0;
    auto take_ptr = [&]() -> void* { return next_ptr < nptrs ? ptrs[next_ptr++] : nullptr; };

    const char* constraints = nullptr;
    if (*opts == '^') {
        opts++;
        constraints = opts + strlen(opts) + 1;
    }

    std::string shortopts(opts);
    OptTable t;
    size_t i = 0;
    if (i < shortopts.size() && shortopts[i] == '+') i++;
    while (i < shortopts.size()) {
        int c = static_cast<unsigned char>(shortopts[i]);
        OptEntry* o = nullptr;
        if (t.n < MAX_OPTS) {
            o = &t.e[t.n];
            o->opt = c;
            o->bit = o->switch_on = 1u << t.n;
            t.n++;
        }
        i++;
        if (i < shortopts.size() && shortopts[i] == ':') {
            void* p = take_ptr();
            ArgKind kind = ARG_STRING;
            i++;
            if (i < shortopts.size() && (shortopts[i] == '*' || shortopts[i] == '+')) {
                kind = shortopts[i] == '*' ? ARG_LIST : ARG_NUMBER;
                shortopts.erase(i, 1);
            }
            while (i < shortopts.size() && shortopts[i] == ':') i++;
            if (o) {
                o->kind = kind;
                o->result = p;
            }
        }
    }

    std::vector<struct option> longs;
    if (longopts) {
        for (const char* p = longopts; *p;) {
            const char* name = p;
            p += strlen(p) + 1;
            int kind = static_cast<unsigned char>(p[0]);
            int c = static_cast<unsigned char>(p[1]);
            p += 2;
            longs.push_back({name, kind, nullptr, c});
            if (!t.find(c) && t.n < MAX_OPTS) {
                OptEntry* o = &t.e[t.n];
                o->opt = c;
                o->bit = o->switch_on = 1u << t.n;
                t.n++;
                if (kind != 0) {
                    o->kind = ARG_STRING;
                    o->result = take_ptr();
                }
            }
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    int min_operands = 0, max_operands = -1;
    uint32_t required_any = 0;
    if (constraints) {
        const char* s = constraints;
        while (*s) {
            const char* end = strchr(s, ':');
            if (!end) end = s + strlen(s);
            if (end == s) {
                s = *end ? end + 1 : end;
                continue;
            }
            char c0 = *s;
            if ((c0 == '?' || c0 == '-' || c0 == '=') && end - s >= 2 && s[1] >= '0' && s[1] <= '9') {
                int n = s[1] - '0';
                if (c0 == '?') max_operands = n;
                else if (c0 == '-') min_operands = n;
                else min_operands = max_operands = n;
            } else {
                OptEntry* o = t.find(static_cast<unsigned char>(c0));
                if (!o) fail_msg("NO OPT %c!", c0);
                const char* p = s + 1;
                if (p == end) {
                    required_any |= own_bit(o);
                } else if (*p == '+' && p + 1 == end) {
                    o->kind = ARG_NUMBER;
                } else {
                    if (static_cast<unsigned char>(*p) == static_cast<unsigned>(o->opt)) {
                        o->counter = static_cast<int*>(take_ptr());
                        p++;
                    }
                    int mode = 0;  // 0 also-set, 1 clears, 2 must-not-combine, 3 requires
                    int dashes = 0;
                    for (; p < end; p++) {
                        if (*p == '-') {
                            // The first '-' of the group starts the clears
                            // list, any later one the must-not-combine list.
                            mode = ++dashes == 1 ? 1 : 2;
                            continue;
                        }
                        if (*p == '?') {
                            mode = 3;
                            continue;
                        }
                        uint32_t b = bits_of(t, p, p + 1);
                        if (mode == 0) o->switch_on |= b;
                        else if (mode == 1) o->switch_off |= b;
                        else if (mode == 2) o->incompatible |= b;
                        else o->requires_any |= b;
                    }
                }
            }
            s = *end ? end + 1 : end;
        }
    }

    int argc = 0;
    while (argv[argc]) argc++;
    uint32_t mask = 0;
    bool bad = false;
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortopts.c_str(), longs.data(), nullptr)) != -1) {
        OptEntry* o = t.find(c);
        if (!o || (c == '?' && optopt)) {
            bad = true;
            break;
        }
        if (mask & o->incompatible) {
            bad = true;
            break;
        }
        if (o->counter) (*o->counter)++;
        if (optarg) {
            if (o->kind == ARG_LIST) {
                if (o->result) list_append(static_cast<ListNode**>(o->result), optarg);
            } else if (o->kind == ARG_NUMBER) {
                if (o->result) *static_cast<int*>(o->result) = parse_nonneg_int(optarg);
            } else if (o->result) {
                *static_cast<char**>(o->result) = optarg;
            }
        }
        mask = (mask & ~o->switch_off) | o->switch_on;
    }

    if (!bad) {
        for (int k = 0; k < t.n; k++) {
            const OptEntry& o = t.e[k];
            if (o.requires_any && (mask & own_bit(&o)) && !(mask & o.requires_any)) bad = true;
        }
        if (required_any && !(mask & required_any)) bad = true;
        int operands = argc - optind;
        if (operands < min_operands || (max_operands >= 0 && operands > max_operands)) bad = true;
    }
    if (bad) print_usage_and_exit();
    opt_mask = mask;
    return mask;
}
