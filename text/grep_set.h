// A set of many strings searched in one pass over the text (an Aho-Corasick
// automaton): grep's fixed strings and the literals of its expressions when
// patterns come by the thousand, so that a line costs one scan, not one
// search per pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct StringSet {
    static constexpr uint32_t NONE = UINT32_MAX;
    // Per state: the longest proper suffix that is also a state, the nearest
    // state on that chain where an entry ends, the first entry ending here.
    std::vector<uint32_t> fail, dict, first;
    std::vector<uint32_t> depth;
    // Per entry: the next entry with the same text, and the text's length.
    std::vector<uint32_t> same, length;
    // Transitions: the shallow states (breadth first, up to a budget) in
    // full tables over byte classes (the bytes the entries use, each a class
    // of its own, and all other bytes as class 0), deeper ones in a hash of
    // (state, byte).
    unsigned char byte_class[256] = {};
    uint32_t classes = 1;
    std::vector<uint32_t> dense;        // classes per dense state
    std::vector<uint32_t> dense_index;  // per state: its row, or NONE
    std::vector<uint64_t> keys;         // (state << 8 | byte) + 1; 0 is empty
    std::vector<uint32_t> values;
    size_t edges = 0;
    bool built = false;
};

// Adds text as entry id (ids are 0, 1, 2... in the order of the calls).
void string_set_add(StringSet* set, std::string_view text);
// Computes the fail links and the full tables; call once, after every add.
void string_set_build(StringSet* set);
// The offset just past the first occurrence of any entry in text[0, n),
// or SIZE_MAX when there is none.
size_t string_set_first(const StringSet& set, const char* text, size_t n);
// The state text[0, n) leads to from the start along the trie (its entries
// are those equal to the text: first, same), or NONE when no entry begins
// with the text.
uint32_t string_set_walk(const StringSet& set, const char* text, size_t n);

// The state after byte c from state s (following fail links).
inline uint32_t string_set_step(const StringSet& set, uint32_t s, unsigned char c);

// Calls visit(start, end, entry) for every occurrence in text[0, n), in
// order of their ends; stops early when visit returns true (and returns
// true then).
template <class Visit>
bool string_set_each(const StringSet& set, const char* text, size_t n, Visit visit) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) {
        s = string_set_step(set, s, static_cast<unsigned char>(text[i]));
        for (uint32_t t = set.first[s] != StringSet::NONE ? s : set.dict[s]; t != StringSet::NONE; t = set.dict[t])
            for (uint32_t e = set.first[t]; e != StringSet::NONE; e = set.same[e])
                if (visit(i + 1 - set.length[e], i + 1, e)) return true;
    }
    return false;
}

inline uint32_t string_set_child(const StringSet& set, uint32_t s, unsigned char c) {
    uint64_t key = (static_cast<uint64_t>(s) << 8 | c) + 1;
    size_t mask = set.keys.size() - 1;
    for (size_t h = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask;; h = (h + 1) & mask) {
        if (set.keys[h] == key) return set.values[h];
        if (set.keys[h] == 0) return StringSet::NONE;
    }
}

inline uint32_t string_set_step(const StringSet& set, uint32_t s, unsigned char c) {
    for (;;) {
        uint32_t row = set.dense_index[s];
        if (row != StringSet::NONE) return set.dense[static_cast<size_t>(row) * set.classes + set.byte_class[c]];
        uint32_t t = string_set_child(set, s, c);
        if (t != StringSet::NONE) return t;
        s = set.fail[s];
    }
}

// The runs of plain characters that every match of a simple expression
// must hold (a concatenation of characters, '.', bracket expressions and
// starred atoms, with anchors at its ends); false when the expression has
// anything else (groups, alternatives, intervals, escapes beyond quoted
// specials), so that the caller falls back to a general analysis. Runs are
// folded to lower case for icase; with icase in a multibyte locale a
// non-ASCII byte ends a run.
// *plain tells whether the expression is one run of characters and nothing
// else (it then matches exactly where its run occurs).
bool string_set_required_runs(const char* pattern, bool extended, bool icase, std::vector<std::string>* runs,
                              bool* plain);
