// The string set behind grep's many-pattern search: a trie of the entries
// with Aho-Corasick fail links, full transition tables for the shallow
// states (where a scan spends most of its time) and a hash of the edges
// below them.
#include "text/grep_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t DENSE_BUDGET = 4u << 20;  // transitions in full tables (16 MiB)

void grow_edges(StringSet* set) {
    size_t size = set->keys.empty() ? 1024 : set->keys.size() * 2;
    std::vector<uint64_t> keys(size, 0);
    std::vector<uint32_t> values(size, 0);
    size_t mask = size - 1;
    for (size_t i = 0; i < set->keys.size(); i++) {
        uint64_t key = set->keys[i];
        if (!key) continue;
        size_t h = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask;
        while (keys[h]) h = (h + 1) & mask;
        keys[h] = key;
        values[h] = set->values[i];
    }
    set->keys.swap(keys);
    set->values.swap(values);
}

uint32_t new_state(StringSet* set, uint32_t depth) {
    set->fail.push_back(0);
    set->dict.push_back(StringSet::NONE);
    set->first.push_back(StringSet::NONE);
    set->depth.push_back(depth);
    return static_cast<uint32_t>(set->fail.size() - 1);
}

}  // namespace

void string_set_add(StringSet* set, std::string_view text) {
    if (set->fail.empty()) new_state(set, 0);
    uint32_t s = 0;
    for (unsigned char c : text) {
        if (!set->byte_class[c]) set->byte_class[c] = static_cast<unsigned char>(set->classes++);
        if (set->keys.empty() || (set->edges + 1) * 2 > set->keys.size()) grow_edges(set);
        uint32_t t = string_set_child(*set, s, c);
        if (t == StringSet::NONE) {
            t = new_state(set, set->depth[s] + 1);
            uint64_t key = (static_cast<uint64_t>(s) << 8 | c) + 1;
            size_t mask = set->keys.size() - 1;
            size_t h = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask;
            while (set->keys[h]) h = (h + 1) & mask;
            set->keys[h] = key;
            set->values[h] = t;
            set->edges++;
        }
        s = t;
    }
    // Entries with the same text are chained, the first added first.
    uint32_t id = static_cast<uint32_t>(set->length.size());
    set->length.push_back(static_cast<uint32_t>(text.size()));
    set->same.push_back(StringSet::NONE);
    if (set->first[s] == StringSet::NONE) {
        set->first[s] = id;
    } else {
        uint32_t e = set->first[s];
        while (set->same[e] != StringSet::NONE) e = set->same[e];
        set->same[e] = id;
    }
}

void string_set_build(StringSet* set) {
    if (set->fail.empty()) new_state(set, 0);
    if (set->keys.empty()) grow_edges(set);
    size_t nstates = set->fail.size();
    // Children of every state, from the edge hash, by parent (counting sort).
    std::vector<uint32_t> start(nstates + 1, 0);
    for (uint64_t key : set->keys)
        if (key) start[((key - 1) >> 8) + 1]++;
    for (size_t i = 0; i < nstates; i++) start[i + 1] += start[i];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<uint32_t> child(set->edges);
    std::vector<unsigned char> label(set->edges);
    for (size_t i = 0; i < set->keys.size(); i++) {
        uint64_t key = set->keys[i];
        if (!key) continue;
        uint32_t parent = static_cast<uint32_t>((key - 1) >> 8);
        uint32_t at = fill[parent]++;
        child[at] = set->values[i];
        label[at] = static_cast<unsigned char>((key - 1) & 0xff);
    }
    set->dense_index.assign(nstates, StringSet::NONE);
    set->dense.clear();
    // Breadth first: a state's fail link is shallower, so it is complete
    // (and its table built, when it has one) before the state needs it.
    std::vector<uint32_t> queue{0};
    queue.reserve(nstates);
    for (size_t qi = 0; qi < queue.size(); qi++) {
        uint32_t s = queue[qi];
        size_t w = set->classes;
        bool dense = set->dense.size() + w <= DENSE_BUDGET;
        if (dense) {
            uint32_t row = static_cast<uint32_t>(set->dense.size() / w);
            if (s == 0) {
                set->dense.resize(set->dense.size() + w, 0);
            } else {
                // Where no edge leads, the fail state's move (whose table
                // exists: shallower states got theirs first).
                uint32_t f = set->fail[s];
                uint32_t frow = set->dense_index[f];
                if (frow == StringSet::NONE) {
                    dense = false;
                } else {
                    size_t from = static_cast<size_t>(frow) * w;
                    set->dense.resize(set->dense.size() + w);
                    std::copy(set->dense.begin() + static_cast<ptrdiff_t>(from),
                              set->dense.begin() + static_cast<ptrdiff_t>(from + w),
                              set->dense.end() - static_cast<ptrdiff_t>(w));
                }
            }
            if (dense) {
                for (uint32_t k = start[s]; k < start[s + 1]; k++)
                    set->dense[static_cast<size_t>(row) * w + set->byte_class[label[k]]] = child[k];
                set->dense_index[s] = row;
            }
        }
        for (uint32_t k = start[s]; k < start[s + 1]; k++) {
            uint32_t t = child[k];
            uint32_t f = s == 0 ? 0 : string_set_step(*set, set->fail[s], label[k]);
            set->fail[t] = f;
            set->dict[t] = set->first[f] != StringSet::NONE ? f : set->dict[f];
            queue.push_back(t);
        }
    }
    set->built = true;
}

size_t string_set_first(const StringSet& set, const char* text, size_t n) {
    uint32_t s = 0;
    const uint32_t* first = set.first.data();
    const uint32_t* dict = set.dict.data();
    for (size_t i = 0; i < n; i++) {
        s = string_set_step(set, s, static_cast<unsigned char>(text[i]));
        if (first[s] != StringSet::NONE || dict[s] != StringSet::NONE) return i + 1;
    }
    // The empty entry occurs everywhere.
    return set.first[0] != StringSet::NONE ? 0 : SIZE_MAX;
}

uint32_t string_set_walk(const StringSet& set, const char* text, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) {
        // A move that does not go one deeper left the trie.
        uint32_t t = string_set_step(set, s, static_cast<unsigned char>(text[i]));
        if (set.depth[t] != set.depth[s] + 1) return StringSet::NONE;
        s = t;
    }
    return s;
}

bool string_set_required_runs(const char* pattern, bool extended, bool icase, std::vector<std::string>* runs,
                              bool* plain) {
    runs->clear();
    *plain = true;
    bool multibyte = MB_CUR_MAX > 1;
    std::string run;
    auto end_run = [&]() {
        if (!run.empty()) runs->push_back(run);
        run.clear();
    };
    const char* p = pattern;
    if (*p == '^') {
        p++;
        *plain = false;
    }
    // A '*' first (after the anchor) is a plain character in basic syntax.
    bool at_start = true;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool quantifier = c == '*' || (extended && (c == '+' || c == '?'));
        if (quantifier && !(at_start && !extended)) {
            // The atom before it may be absent: it leaves the run (the
            // last byte of a run may be part of a longer character).
            if (!run.empty() && multibyte && static_cast<unsigned char>(run.back()) >= 0x80) return false;
            if (!run.empty()) run.pop_back();
            end_run();
            p++;
            at_start = false;
            *plain = false;
            continue;
        }
        at_start = false;
        unsigned char lit;
        if (c == '\\') {
            unsigned char n = static_cast<unsigned char>(p[1]);
            if (!n || !strchr(".[]*^$\\/+?{}()|", n)) return false;
            if (!extended && strchr("+?{}()|", n)) return false;  // operators of basic syntax
            lit = n;
            p += 2;
        } else if (c == '$' && !p[1]) {
            *plain = false;
            break;
        } else if (c == '.' || c == '^' || c == '$') {
            end_run();
            p++;
            *plain = false;
            continue;
        } else if (c == '[') {
            // Skip the bracket expression: "[]" and "[^]" hold a ']'.
            const char* q = p + 1;
            if (*q == '^') q++;
            if (*q == ']') q++;
            while (*q && *q != ']') {
                if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
                    char kind = q[1];
                    q += 2;
                    while (*q && !(*q == kind && q[1] == ']')) q++;
                    if (!*q) return false;
                    q += 2;
                } else {
                    q++;
                }
            }
            if (!*q) return false;
            end_run();
            *plain = false;
            // The bracket is an atom a quantifier may follow: it adds no
            // character to the run, so there is nothing to take back.
            p = q + 1;
            if (*p == '*' || (extended && (*p == '+' || *p == '?'))) p++;
            continue;
        } else if (extended && strchr("(){}|", c)) {
            return false;
        } else {
            lit = c;
            p++;
        }
        if (lit >= 0x80 && multibyte && icase) {
            end_run();
            *plain = false;
            continue;
        }
        if (icase && lit >= 'A' && lit <= 'Z') lit = static_cast<unsigned char>(lit + 32);
        run += static_cast<char>(lit);
    }
    end_run();
    if (runs->size() != 1) *plain = false;
    return true;
}
