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

// The result pointers in the order the option string and the long-option
// block meet them.
struct PtrCursor {
    void* const* ptrs;
    size_t n;
    size_t next = 0;
    void* take() { return next < n ? ptrs[next++] : nullptr; }
};

// Operand limits and the "at least one of" set of the constraint part.
struct Limits {
    int min_operands = 0;
    int max_operands = -1;  // none
    uint32_t required_any = 0;
};

OptEntry* add_entry(OptTable& t, int c) {
    if (t.n >= MAX_OPTS) return nullptr;
    OptEntry* o = &t.e[t.n];
    o->opt = c;
    o->bit = o->switch_on = 1u << t.n;
    t.n++;
    return o;
}

// One entry per option character of shortopts (after a leading '+'); the
// '*' and '+' markers are taken out of shortopts, which then goes to
// getopt_long as it is.
void build_short_options(OptTable& t, std::string& shortopts, PtrCursor& ptrs) {
    size_t i = 0;
    if (i < shortopts.size() && shortopts[i] == '+') i++;
    while (i < shortopts.size()) {
        OptEntry* o = add_entry(t, static_cast<unsigned char>(shortopts[i]));
        i++;
        if (i < shortopts.size() && shortopts[i] == ':') {
            void* p = ptrs.take();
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
}

// The libc long-option array of the block (ended by an empty entry), and
// an entry of its own for every long option whose character is not yet an
// option.
void build_long_options(OptTable& t, const char* longopts, std::vector<struct option>& longs, PtrCursor& ptrs) {
    if (longopts) {
        for (const char* p = longopts; *p;) {
            const char* name = p;
            p += strlen(p) + 1;
            int kind = static_cast<unsigned char>(p[0]);
            int c = static_cast<unsigned char>(p[1]);
            p += 2;
            longs.push_back({name, kind, nullptr, c});
            if (t.find(c)) continue;
            OptEntry* o = add_entry(t, c);
            if (o && kind != 0) {
                o->kind = ARG_STRING;
                o->result = ptrs.take();
            }
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});
}

// One group of the constraint part that starts with an option character:
// a lone character, "x+", a counter "xx..." and the lists after it.
void read_option_group(OptTable& t, const char* s, const char* end, Limits& lim, PtrCursor& ptrs) {
    OptEntry* o = t.find(static_cast<unsigned char>(*s));
    if (!o) fail_msg("NO OPT %c!", *s);
    const char* p = s + 1;
    if (p == end) {
        lim.required_any |= o->bit;
        return;
    }
    if (*p == '+' && p + 1 == end) {
        o->kind = ARG_NUMBER;
        return;
    }
    if (static_cast<unsigned char>(*p) == static_cast<unsigned>(o->opt)) {
        o->counter = static_cast<int*>(ptrs.take());
        p++;
    }
    int mode = 0;  // 0 also-set, 1 clears, 2 must-not-combine, 3 requires
    int dashes = 0;
    for (; p < end; p++) {
        if (*p == '-') {
            // The first '-' of the group starts the clears list, any later
            // one the must-not-combine list.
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

// The constraint part: groups separated by ':'.
void read_constraints(OptTable& t, const char* constraints, Limits& lim, PtrCursor& ptrs) {
    if (!constraints) return;
    for (const char* s = constraints; *s;) {
        const char* end = strchr(s, ':');
        if (!end) end = s + strlen(s);
        if (end != s) {
            char c0 = *s;
            if ((c0 == '?' || c0 == '-' || c0 == '=') && end - s >= 2 && s[1] >= '0' && s[1] <= '9') {
                int n = s[1] - '0';
                if (c0 == '?') lim.max_operands = n;
                else if (c0 == '-') lim.min_operands = n;
                else lim.min_operands = lim.max_operands = n;
            } else {
                read_option_group(t, s, end, lim, ptrs);
            }
        }
        s = *end ? end + 1 : end;
    }
}

// Runs getopt_long over argv, storing arguments and building the mask;
// false on an unknown option, a missing argument or a forbidden pair.
bool scan_arguments(OptTable& t, int argc, char** argv, const std::string& shortopts,
                    const std::vector<struct option>& longs, uint32_t& mask) {
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortopts.c_str(), longs.data(), nullptr)) != -1) {
        OptEntry* o = t.find(c);
        if (!o || (c == '?' && optopt)) return false;
        if (mask & o->incompatible) return false;
        if (o->counter) (*o->counter)++;
        if (optarg && o->result) {
            if (o->kind == ARG_LIST) list_append(static_cast<ListNode**>(o->result), optarg);
            else if (o->kind == ARG_NUMBER) *static_cast<int*>(o->result) = parse_nonneg_int(optarg);
            else *static_cast<char**>(o->result) = optarg;
        }
        mask = (mask & ~o->switch_off) | o->switch_on;
    }
    return true;
}

// The checks after scanning: every "requires one of", the "at least one
// of" set, then the number of operands.
bool check_result(const OptTable& t, uint32_t mask, const Limits& lim, int operands) {
    for (int k = 0; k < t.n; k++) {
        const OptEntry& o = t.e[k];
        if (o.requires_any && (mask & o.bit) && !(mask & o.requires_any)) return false;
    }
    if (lim.required_any && !(mask & lim.required_any)) return false;
    return operands >= lim.min_operands && (lim.max_operands < 0 || operands <= lim.max_operands);
}

}  // namespace

uint32_t opt_parse_ptrs(char** argv, const char* opts, const char* longopts, void* const* ptrs, size_t nptrs) {
    const char* constraints = nullptr;
    if (*opts == '^') {
        opts++;
        constraints = opts + strlen(opts) + 1;
    }
    PtrCursor cursor{ptrs, nptrs};
    std::string shortopts(opts);
    OptTable t;
    build_short_options(t, shortopts, cursor);
    std::vector<struct option> longs;
    build_long_options(t, longopts, longs, cursor);
    Limits lim;
    read_constraints(t, constraints, lim, cursor);

    int argc = 0;
    while (argv[argc]) argc++;
    uint32_t mask = 0;
    if (!scan_arguments(t, argc, argv, shortopts, longs, mask) || !check_result(t, mask, lim, argc - optind))
        print_usage_and_exit();
    opt_mask = mask;
    return mask;
}
