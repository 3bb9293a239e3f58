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
};

void end_run(Walker& w) {
    if (w.run.size() > w.best.size()) w.best = w.run;
    if (!w.run.empty()) w.seq.push_back(w.run);
    w.run.clear();
}

// Anything but a literal byte ends the run.
void inexact_break(Walker& w, bool* last_literal) {
    end_run(w);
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
    // A skip_* helper returns nullptr for a construct left unclosed (a
    // pattern the expression library rejects) and w.ok is then cleared:
    // p is tested before it is read through.
    while (p && w.ok && *p) {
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
    w.p = p ? p : "";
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

// ---- exact plans: blocks of bytes, '.' and plain bracket sets ----

using ByteSet = LiteralFilter::ByteSet;
using Block = LiteralFilter::Block;

void set_add(ByteSet& s, unsigned c) { s.bits[c >> 6] |= 1ull << (c & 63); }
bool set_has(const ByteSet& s, unsigned char c) { return (s.bits[c >> 6] >> (c & 63)) & 1; }

ByteSet single(unsigned char c) {
    ByteSet s{};
    set_add(s, c);
    return s;
}

// A bracket expression of bytes and byte ranges (no classes, equivalents or
// collating elements) at p; returns the position after it or nullptr.
const char* plain_bracket(const char* p, ByteSet* out) {
    ByteSet s{};
    p++;
    bool negate = *p == '^';
    if (negate) p++;
    bool first = true;
    while (*p && (first || *p != ']')) {
        unsigned char lo = static_cast<unsigned char>(*p);
        if (lo == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) return nullptr;
        p++;
        if (*p == '-' && p[1] && p[1] != ']') {
            unsigned char hi = static_cast<unsigned char>(p[1]);
            if (hi == '[' || hi < lo) return nullptr;
            for (unsigned c = lo; c <= hi; c++) set_add(s, c);
            p += 2;
        } else {
            set_add(s, lo);
        }
        first = false;
    }
    if (*p != ']') return nullptr;
    if (negate)
        for (uint64_t& w : s.bits) w = ~w;
    *out = s;
    return p + 1;
}

void close_block(std::vector<Block>* blocks, Block* b) {
    if (b->items.empty()) return;
    // The longest run of single bytes finds the candidates.
    size_t best_at = 0, best_len = 0;
    for (size_t i = 0; i < b->items.size();) {
        size_t j = i;
        while (j < b->items.size()) {
            const ByteSet& s = b->items[j];
            unsigned count = 0;
            for (uint64_t w : s.bits) count += static_cast<unsigned>(__builtin_popcountll(w));
            if (count != 1) break;
            j++;
        }
        if (j - i > best_len) {
            best_len = j - i;
            best_at = i;
        }
        i = j + 1;
    }
    b->anchor.clear();
    for (size_t k = best_at; k < best_at + best_len; k++)
        for (unsigned c = 0; c < 256; c++)
            if (set_has(b->items[k], static_cast<unsigned char>(c))) b->anchor += static_cast<char>(c);
    b->anchor_at = best_at;
    blocks->push_back(std::move(*b));
    *b = Block{};
}

// The plan of one alternative (no top-level bars); false when some part of
// it is not a byte, '.', a plain bracket or ".*".
bool plan_alternative(const char* p, bool extended, bool icase, std::vector<Block>* blocks) {
    Block b{};
    const char* specials = extended ? ".[\\()*+?{}|^$" : ".[\\*^$";
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '.' && p[1] == '*' && !at_quantifier(p + 2, extended)) {
            close_block(blocks, &b);
            p += 2;
            continue;
        }
        ByteSet item{};
        const char* next;
        if (c == '.') {
            for (uint64_t& w : item.bits) w = ~0ull;
            next = p + 1;
        } else if (c == '[') {
            if (icase) return false;
            next = plain_bracket(p, &item);
            if (!next) return false;
        } else if (c == '\\') {
            unsigned char n = static_cast<unsigned char>(p[1]);
            if (!n || !(strchr(".[]*^$\\/", n) || (extended && strchr("+?{}()|", n)))) return false;
            if (icase && n >= 0x80) return false;
            item = single(icase && n >= 'A' && n <= 'Z' ? static_cast<unsigned char>(n + 32) : n);
            next = p + 2;
        } else {
            if (strchr(specials, c)) return false;
            if (icase && c >= 0x80) return false;
            item = single(icase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c);
            next = p + 1;
        }
        if (at_quantifier(next, extended)) return false;
        b.items.push_back(item);
        p = next;
    }
    close_block(blocks, &b);
    return !blocks->empty();
}

bool c_collate_locale() {
    const char* name = setlocale(LC_COLLATE, nullptr);
    return name && (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0);
}

const char* find_run(const char* text, size_t n, const std::string& run);

// Whether block b matches text at s (the block fits).
bool block_at(const Block& b, const unsigned char* t, size_t s) {
    for (size_t k = 0; k < b.items.size(); k++)
        if (!set_has(b.items[k], t[s + k])) return false;
    return true;
}

// The earliest start at or after pos where block b matches, or SIZE_MAX.
size_t find_block(const Block& b, const char* text, size_t n, size_t pos) {
    size_t len = b.items.size();
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    if (len > n || pos > n - len) return SIZE_MAX;
    if (b.anchor.empty()) {
        for (size_t s = pos; s + len <= n; s++)
            if (block_at(b, t, s)) return s;
        return SIZE_MAX;
    }
    // Candidates are where the anchor run occurs, shifted back to the start.
    size_t from = pos + b.anchor_at;
    size_t last = n - len + b.anchor_at;  // last start of the anchor
    while (from <= last) {
        const char* hit = find_run(text + from, n - from, b.anchor);
        if (!hit) return SIZE_MAX;
        size_t a = static_cast<size_t>(hit - text);
        if (a > last) return SIZE_MAX;
        size_t s = a - b.anchor_at;
        if (block_at(b, t, s)) return s;
        from = a + 1;
    }
    return SIZE_MAX;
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
    filter->plan.clear();
    filter->seq_exact = false;
    std::vector<std::string> alternatives;
    bool expanded = false;
    if (!split_alternatives(pattern, extended, &alternatives, &expanded)) return;
    Walker w{pattern, extended, icase, MB_CUR_MAX > 1, {}, {}, true, {}};
    std::vector<std::string> found;
    std::vector<std::vector<std::string>> seqs;
    bool single = alternatives.size() == 1 && !expanded;
    for (const std::string& alt : alternatives) {
        w.p = alt.c_str();
        w.best.clear();
        w.run.clear();
        w.seq.clear();
        bool more;
        walk_alternative(w, &more);
        if (!w.ok || more || w.best.empty()) return;  // some alternative needs no literal
        found.push_back(w.best);
        seqs.push_back(std::move(w.seq));
    }
    filter->seqs = std::move(seqs);
    filter->plan.clear();
    // Case folding is the ASCII one and ranges go by byte value only in the
    // C locale.
    if (!w.multibyte && (!icase || c_ctype_locale()) && (!strchr(pattern, '[') || c_collate_locale())) {
        bool all = true;
        for (const std::string& alt : alternatives) {
            filter->plan.emplace_back();
            if (!plan_alternative(alt.c_str(), extended, icase, &filter->plan.back())) {
                all = false;
                break;
            }
        }
        if (!all) filter->plan.clear();
    }
    filter->seq_exact = !filter->plan.empty();
    // A pattern of literals only is one whose single run is all of it.
    filter->exact = single && found.size() == 1 && found[0].size() == literal_length(pattern);
    for (std::string& n : found) literal_filter_add(filter, std::move(n));
}

namespace {

// How common a byte is in text and logs; the rarest byte of a needle is the
// one searched for with memchr.
constexpr int byte_frequency_of(unsigned c) {
    if (c >= 0x80 || c < 0x20) return 1;
    if (c >= 'A' && c <= 'Z') return 3;
    if (c >= '0' && c <= '9') return 5;
    for (const char* p = "etaoinsrhldcu"; *p; p++)
        if (static_cast<unsigned>(*p) == c) return 9;
    if (c >= 'a' && c <= 'z') return 6;
    if (c == ' ') return 10;
    return 4;
}

struct FrequencyTable {
    uint8_t f[256];
};

constexpr FrequencyTable make_frequency_table() {
    FrequencyTable t{};
    for (unsigned c = 0; c < 256; c++) t.f[c] = static_cast<uint8_t>(byte_frequency_of(c));
    return t;
}
constexpr FrequencyTable frequency_table = make_frequency_table();

inline int byte_frequency(unsigned char c) { return frequency_table.f[c]; }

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

namespace {

// The first occurrence of run in [text, text+n): lines are short, so a
// memchr for the run's rarest byte and a compare beat memmem's setup until
// that byte turns out common.
const char* find_run(const char* text, size_t n, const std::string& run) {
    size_t len = run.size();
    if (len == 0) return text;
    if (len > n) return nullptr;
    size_t a = 0;
    for (size_t i = 1; i < len; i++)
        if (byte_frequency(static_cast<unsigned char>(run[i])) < byte_frequency(static_cast<unsigned char>(run[a])))
            a = i;
    char c = run[a];
    const char* p = text + a;
    const char* last = text + (n - len) + a;
    for (unsigned misses = 0; p <= last; p++) {
        p = static_cast<const char*>(memchr(p, c, static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (memcmp(p - a, run.data(), len) == 0) return p - a;
        if (++misses > 16) {
            size_t from = static_cast<size_t>(p - a + 1 - text);
            return static_cast<const char*>(memmem(text + from, n - from, run.data(), len));
        }
    }
    return nullptr;
}

}  // namespace

bool literal_filter_order(const LiteralFilter& filter, const char* text, size_t n) {
    if (filter.seqs.empty()) return true;
    for (const std::vector<std::string>& seq : filter.seqs) {
        size_t pos = 0;
        bool all = true;
        for (const std::string& run : seq) {
            const char* hit = find_run(text + pos, n - pos, run);
            if (!hit) {
                all = false;
                break;
            }
            pos = static_cast<size_t>(hit - text) + run.size();
        }
        if (all) return true;
    }
    return false;
}

bool literal_order_decides(const LiteralFilter& filter, const char* text, size_t n) {
    return filter.seq_exact && !memchr(text, '\0', n) && !memchr(text, '\n', n);
}

bool literal_plan_match(const LiteralFilter& filter, const char* text, size_t n) {
    for (const std::vector<LiteralFilter::Block>& blocks : filter.plan) {
        size_t pos = 0;
        bool all = true;
        for (const LiteralFilter::Block& b : blocks) {
            size_t s = find_block(b, text, n, pos);
            if (s == SIZE_MAX) {
                all = false;
                break;
            }
            pos = s + b.items.size();
        }
        if (all) return true;
    }
    return false;
}
