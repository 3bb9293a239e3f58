// Finds literal texts that every match of a POSIX regular expression must
// contain. The walk is deliberately cautious: anything it does not fully
// understand ends the current literal run, and a construct that could make a
// run optional (a quantifier, a group, an alternative) is never part of one.
#include "text/sed/literal.h"

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Walker {
    const char* p;
    bool extended;
    bool icase;
    bool multibyte;
    std::string run;   // literal characters since the last break
    std::string best;  // the longest run of the current alternative
    bool ok = true;    // false: give up the whole filter
    std::vector<std::string> seq;  // the runs of the current alternative in order
    bool exact = true;  // the alternative so far is its runs joined by ".*"
};

void end_run(Walker& w) {
    if (w.run.size() > w.best.size()) w.best = w.run;
    if (!w.run.empty()) w.seq.push_back(w.run);
    w.run.clear();
}

// Anything but a literal byte or ".*" ends the run and the exactness.
void inexact_break(Walker& w, bool* last_literal) {
    end_run(w);
    w.exact = false;
    *last_literal = false;
}

// A byte that may stand for itself in a needle.
bool usable_byte(const Walker& w, unsigned char c) {
    if (c >= 0x80) return !w.multibyte && !w.icase;
    if (w.icase && w.multibyte) {
        // In multibyte locales a few letters fold together with characters
        // outside ASCII (long s, dotless i, Kelvin sign).
        switch (c | 0x20) {
        case 'i': case 's': case 'k': return false;
        default: break;
        }
    }
    return true;
}

void add_literal(Walker& w, unsigned char c, bool* last_literal) {
    if (!usable_byte(w, c)) {
        inexact_break(w, last_literal);
        return;
    }
    if (w.icase && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    w.run += static_cast<char>(c);
    *last_literal = true;
}

// A quantifier makes the atom before it optional or repeated: drop it.
void quantifier(Walker& w, bool* last_literal) {
    if (*last_literal && !w.run.empty()) w.run.pop_back();
    inexact_break(w, last_literal);
}

// Whether p starts a quantifier.
bool at_quantifier(const char* p, bool extended) {
    if (*p == '*') return true;
    if (extended) return *p == '+' || *p == '?' || *p == '{';
    return p[0] == '\\' && (p[1] == '{' || p[1] == '+' || p[1] == '?');
}

// p points at '['; returns the position after the closing ']' or nullptr.
const char* skip_bracket(const char* p) {
    p++;
    if (*p == '^') p++;
    if (*p == ']') p++;
    while (*p && *p != ']') {
        if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
            char kind = p[1];
            p += 2;
            while (*p && !(*p == kind && p[1] == ']')) p++;
            if (!*p) return nullptr;
            p += 2;
            continue;
        }
        p++;
    }
    return *p ? p + 1 : nullptr;
}

// p points after an opening parenthesis; returns the position after the
// matching close or nullptr.
const char* skip_group(const char* p, bool extended) {
    int depth = 1;
    while (*p) {
        if (*p == '[') {
            p = skip_bracket(p);
            if (!p) return nullptr;
            continue;
        }
        if (*p == '\\') {
            if (!p[1]) return nullptr;
            if (!extended && p[1] == '(') depth++;
            if (!extended && p[1] == ')' && --depth == 0) return p + 2;
            p += 2;
            continue;
        }
        if (extended && *p == '(') depth++;
        if (extended && *p == ')' && --depth == 0) return p + 1;
        p++;
    }
    return nullptr;
}

// p points after an opening brace of an interval; returns the position after
// its close or nullptr.
const char* skip_interval(const char* p, bool extended) {
    while (*p) {
        if (extended && *p == '}') return p + 1;
        if (!extended && *p == '\\' && p[1] == '}') return p + 2;
        p++;
    }
    return nullptr;
}

// Walks one alternative; returns at the end of the pattern or after a
// top-level alternation bar (setting *more).
void walk_alternative(Walker& w, bool* more) {
    bool last_literal = false;
    *more = false;
    const char* p = w.p;
    while (*p && w.ok) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            unsigned char n = static_cast<unsigned char>(p[1]);
            if (!n) { w.ok = false; break; }
            p += 2;
            if (!w.extended) {
                if (n == '(') {
                    inexact_break(w, &last_literal);
                    p = skip_group(p, false);
                    if (!p) w.ok = false;
                    continue;
                }
                if (n == '{') {
                    quantifier(w, &last_literal);
                    p = skip_interval(p, false);
                    if (!p) w.ok = false;
                    continue;
                }
                if (n == '|') { *more = true; break; }
                if (n == '+' || n == '?') { quantifier(w, &last_literal); continue; }
                if (n == ')' || n == '}') { w.ok = false; break; }
            }
            if (strchr(".[]*^$\\/", n) || (w.extended && strchr("+?{}()|", n))) {
                add_literal(w, n, &last_literal);
            } else {
                // Back-references, word boundaries, classes: not literals.
                inexact_break(w, &last_literal);
            }
            continue;
        }
        if (c == '[') {
            inexact_break(w, &last_literal);
            p = skip_bracket(p);
            if (!p) w.ok = false;
            continue;
        }
        if (c == '*') { quantifier(w, &last_literal); p++; continue; }
        if (c == '.' && p[1] == '*' && !at_quantifier(p + 2, w.extended)) {
            // Any text at all between the runs around it.
            end_run(w);
            last_literal = false;
            p += 2;
            continue;
        }
        if (c == '.' || c == '^' || c == '$') {
            inexact_break(w, &last_literal);
            p++;
            continue;
        }
        if (w.extended) {
            if (c == '+' || c == '?') { quantifier(w, &last_literal); p++; continue; }
            if (c == '{') {
                quantifier(w, &last_literal);
                p = skip_interval(p + 1, true);
                if (!p) w.ok = false;
                continue;
            }
            if (c == '(') {
                inexact_break(w, &last_literal);
                p = skip_group(p + 1, true);
                if (!p) w.ok = false;
                continue;
            }
            if (c == '|') { p++; *more = true; break; }
            if (c == ')') { w.ok = false; break; }
        }
        add_literal(w, c, &last_literal);
        p++;
    }
    w.p = p;
    end_run(w);
}

constexpr size_t max_alternatives = 32;

// A byte that stands for itself in both syntaxes, wherever it is.
bool plain_byte(unsigned char c) {
    return isalnum(c) || (c && strchr(" _-=:,;@#%&!~/", c));
}

// The end of the element at p (a bracket, a group, an escape or a byte),
// with *group set for a group; nullptr when the pattern is malformed.
const char* skip_element(const char* p, bool extended, bool* group) {
    *group = false;
    if (*p == '[') return skip_bracket(p);
    if (extended && *p == '(') {
        *group = true;
        return skip_group(p + 1, true);
    }
    if (*p == '\\') {
        if (!p[1]) return nullptr;
        if (!extended && p[1] == '(') {
            *group = true;
            return skip_group(p + 2, false);
        }
        return p + 2;
    }
    return p + 1;
}

bool alternation_bar(const char* p, bool extended) {
    return extended ? *p == '|' : p[0] == '\\' && p[1] == '|';
}

// The alternatives of a group [open, close) when each is a nonempty run of
// plain bytes; false otherwise.
bool plain_group(const char* open, const char* close, bool extended, std::vector<std::string>* alts) {
    const char* p = open + (extended ? 1 : 2);
    const char* end = close - (extended ? 1 : 2);
    alts->assign(1, std::string());
    while (p < end) {
        if (alternation_bar(p, extended)) {
            if (alts->back().empty()) return false;
            alts->emplace_back();
            p += extended ? 1 : 2;
            continue;
        }
        if (!plain_byte(static_cast<unsigned char>(*p))) return false;
        alts->back() += *p++;
    }
    return !alts->back().empty();
}

// Adds alt to *out with its first group of plain alternatives (one that no
// quantifier follows) distributed: x(a|b)y is xay or xby. Further groups
// are expanded in turn while the count stays small.
void expand_groups(const std::string& alt, bool extended, std::vector<std::string>* out, bool* expanded) {
    const char* base = alt.c_str();
    for (const char* p = base; *p;) {
        bool group;
        const char* next = skip_element(p, extended, &group);
        if (!next) break;
        std::vector<std::string> parts;
        if (group && !at_quantifier(next, extended) && plain_group(p, next, extended, &parts) &&
            out->size() + parts.size() <= max_alternatives) {
            *expanded = true;
            std::string head(base, static_cast<size_t>(p - base)), tail(next);
            for (const std::string& part : parts) expand_groups(head + part + tail, extended, out, expanded);
            return;
        }
        p = next;
    }
    out->push_back(alt);
}

// The top-level alternatives of the pattern, expanded; false when it cannot
// be split safely.
bool split_alternatives(const char* pattern, bool extended, std::vector<std::string>* out, bool* expanded) {
    const char* start = pattern;
    for (const char* p = pattern;;) {
        if (!*p || alternation_bar(p, extended)) {
            expand_groups(std::string(start, static_cast<size_t>(p - start)), extended, out, expanded);
            if (!*p) return out->size() <= max_alternatives;
            p += extended ? 1 : 2;
            start = p;
            continue;
        }
        bool group;
        p = skip_element(p, extended, &group);
        if (!p) return false;
    }
}

bool c_ctype_locale() {
    const char* name = setlocale(LC_CTYPE, nullptr);
    return name && (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0);
}

// The number of characters a pattern made only of literals stands for:
// escaped characters count once.
size_t literal_length(const char* p) {
    size_t n = 0;
    for (; *p; p++, n++)
        if (*p == '\\' && p[1]) p++;
    return n;
}

}  // namespace

void literal_filter_build(LiteralFilter* filter, const char* pattern, bool extended, bool icase) {
    filter->needles.clear();
    filter->anchors.clear();
    filter->icase = icase;
    filter->exact = false;
    filter->seqs.clear();
    filter->seq_exact = false;
    std::vector<std::string> alternatives;
    bool expanded = false;
    if (!split_alternatives(pattern, extended, &alternatives, &expanded)) return;
    Walker w{pattern, extended, icase, MB_CUR_MAX > 1, {}, {}, true, {}, true};
    std::vector<std::string> found;
    std::vector<std::vector<std::string>> seqs;
    bool single = alternatives.size() == 1 && !expanded;
    // Case folding is the ASCII one only in the C locale.
    bool seq_exact = !w.multibyte && (!icase || c_ctype_locale());
    for (const std::string& alt : alternatives) {
        w.p = alt.c_str();
        w.best.clear();
        w.run.clear();
        w.seq.clear();
        w.exact = true;
        bool more;
        walk_alternative(w, &more);
        if (!w.ok || more || w.best.empty()) return;  // some alternative needs no literal
        found.push_back(w.best);
        seqs.push_back(std::move(w.seq));
        if (!w.exact) seq_exact = false;
    }
    filter->seqs = std::move(seqs);
    filter->seq_exact = seq_exact;
    // A pattern of literals only is one whose single run is all of it.
    filter->exact = single && found.size() == 1 && found[0].size() == literal_length(pattern);
    for (std::string& n : found) literal_filter_add(filter, std::move(n));
}

namespace {

// How common a byte is in text and logs; the rarest byte of a needle is the
// one searched for with memchr.
int byte_frequency(unsigned char c) {
    if (c >= 0x80 || c < 0x20) return 1;
    if (c >= 'A' && c <= 'Z') return 3;
    if (c >= '0' && c <= '9') return 5;
    if (strchr("etaoinsrhldcu", c) && c) return 9;
    if (c >= 'a' && c <= 'z') return 6;
    if (c == ' ') return 10;
    return 4;
}

}  // namespace

void literal_filter_add(LiteralFilter* filter, std::string needle) {
    size_t best = 0;
    for (size_t i = 1; i < needle.size(); i++)
        if (byte_frequency(static_cast<unsigned char>(needle[i])) <
            byte_frequency(static_cast<unsigned char>(needle[best])))
            best = i;
    filter->anchors.push_back(best);
    filter->needles.push_back(std::move(needle));
}

const char* literal_find(const LiteralFilter& filter, size_t i, const char* text, size_t n) {
    const std::string& nd = filter.needles[i];
    size_t len = nd.size();
    if (len == 0) return text;
    if (len > n) return nullptr;
    if (len == 1) return static_cast<const char*>(memchr(text, nd[0], n));
    size_t a = filter.anchors[i];
    char c = nd[a];
    const char* p = text + a;
    const char* last = text + (n - len) + a;  // last position the anchor may take
    unsigned misses = 0;
    while (p <= last) {
        const char* q = static_cast<const char*>(memchr(p, c, static_cast<size_t>(last - p) + 1));
        if (!q) return nullptr;
        const char* start = q - a;
        if (memcmp(start, nd.data(), len) == 0) return start;
        p = q + 1;
        // A byte that turns out common: let memmem take the rest.
        if (++misses > 64 && static_cast<size_t>(p - text) < misses * 16) {
            size_t from = static_cast<size_t>(p - a - text);
            return static_cast<const char*>(memmem(text + from, n - from, nd.data(), len));
        }
    }
    return nullptr;
}

void literal_fold(char* dst, const char* src, size_t n) {
    // Eight bytes at a time: mark the bytes 'A'..'Z' (high bit clear, not
    // below 'A', not above 'Z') and set their 0x20 bit.
    constexpr uint64_t ones = 0x0101010101010101ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, src + i, 8);
        uint64_t low7 = w & (0x7f * ones);
        uint64_t ge_a = low7 + (0x80 - 'A') * ones;
        uint64_t gt_z = low7 + (0x7f - 'Z') * ones;
        uint64_t upper = (ge_a ^ gt_z) & ~w & (0x80 * ones);
        w |= upper >> 2;
        memcpy(dst + i, &w, 8);
    }
    for (; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        dst[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
}

bool literal_filter_hit(const LiteralFilter& filter, const char* text, size_t n) {
    for (size_t i = 0; i < filter.needles.size(); i++)
        if (literal_find(filter, i, text, n)) return true;
    return false;
}

bool literal_filter_order(const LiteralFilter& filter, const char* text, size_t n) {
    if (filter.seqs.empty()) return true;
    for (const std::vector<std::string>& seq : filter.seqs) {
        size_t pos = 0;
        bool all = true;
        for (const std::string& run : seq) {
            const void* hit = memmem(text + pos, n - pos, run.data(), run.size());
            if (!hit) {
                all = false;
                break;
            }
            pos = static_cast<size_t>(static_cast<const char*>(hit) - text) + run.size();
        }
        if (all) return true;
    }
    return false;
}

bool literal_order_decides(const LiteralFilter& filter, const char* text, size_t n) {
    return filter.seq_exact && !memchr(text, '\0', n) && !memchr(text, '\n', n);
}
