// Finds literal texts that every match of a POSIX regular expression must
// contain. The walk is deliberately cautious: anything it does not fully
// understand ends the current literal run, and a construct that could make a
// run optional (a quantifier, a group, an alternative) is never part of one.
#include "text/sed/literal.h"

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
};

void end_run(Walker& w) {
    if (w.run.size() > w.best.size()) w.best = w.run;
    w.run.clear();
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
        end_run(w);
        *last_literal = false;
        return;
    }
    if (w.icase && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    w.run += static_cast<char>(c);
    *last_literal = true;
}

// A quantifier makes the atom before it optional or repeated: drop it.
void quantifier(Walker& w, bool* last_literal) {
    if (*last_literal && !w.run.empty()) w.run.pop_back();
    end_run(w);
    *last_literal = false;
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
                    end_run(w);
                    last_literal = false;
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
                end_run(w);
                last_literal = false;
            }
            continue;
        }
        if (c == '[') {
            end_run(w);
            last_literal = false;
            p = skip_bracket(p);
            if (!p) w.ok = false;
            continue;
        }
        if (c == '*') { quantifier(w, &last_literal); p++; continue; }
        if (c == '.' || c == '^' || c == '$') {
            end_run(w);
            last_literal = false;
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
                end_run(w);
                last_literal = false;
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

}  // namespace

void literal_filter_build(LiteralFilter* filter, const char* pattern, bool extended, bool icase) {
    filter->needles.clear();
    filter->icase = icase;
    Walker w{pattern, extended, icase, MB_CUR_MAX > 1, {}, {}, true};
    std::vector<std::string> found;
    bool more = true;
    while (more) {
        w.best.clear();
        w.run.clear();
        walk_alternative(w, &more);
        if (!w.ok || w.best.empty()) return;  // some alternative needs no literal
        found.push_back(w.best);
    }
    filter->needles = std::move(found);
}

void literal_fold(char* dst, const char* src, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        dst[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
}

bool literal_filter_hit(const LiteralFilter& filter, const char* text, size_t n) {
    for (const std::string& needle : filter.needles) {
        if (needle.size() == 1 ? memchr(text, needle[0], n) != nullptr
                               : memmem(text, n, needle.data(), needle.size()) != nullptr)
            return true;
    }
    return false;
}
