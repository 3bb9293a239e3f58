// Literal prefilter for POSIX regular expressions: the texts of which any
// match must contain at least one, so that lines lacking all of them can be
// passed over with memmem before the much slower regexec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LiteralFilter {
    std::vector<std::string> needles;  // empty: no filter, every line is a candidate
    std::vector<size_t> anchors;       // per needle: the offset of its rarest byte
    bool icase = false;                // needles are lower case; compare folded text
    bool exact = false;                // the pattern is the one needle and nothing else
    // Per alternative, its literal runs in the order every match holds them
    // (filled by literal_filter_build; empty: no order test).
    std::vector<std::vector<std::string>> seqs;
    // Every alternative is a list of fixed-length blocks of bytes, '.' and
    // plain bracket sets joined by ".*": then, on a text without NUL and
    // newline bytes in a single-byte locale, finding the blocks of one
    // alternative in order is the same as a match (seq_exact).
    struct ByteSet {
        uint64_t bits[4];
    };
    struct Block {
        std::vector<ByteSet> items;
        std::string anchor;  // its longest run of single bytes
        size_t anchor_at;    // where that run starts in the block
    };
    std::vector<std::vector<Block>> plan;
    bool seq_exact = false;
};

// Adds a needle (already folded for a case-blind filter).
void literal_filter_add(LiteralFilter* filter, std::string needle);

// Fills *filter for the pattern (REG_EXTENDED syntax when extended is set);
// leaves it empty when no safe set of literals can be named.
void literal_filter_build(LiteralFilter* filter, const char* pattern, bool extended, bool icase);

// Whether the runs of some alternative occur in text (folded when the
// filter ignores case) in order and without overlap; true without runs.
bool literal_filter_order(const LiteralFilter& filter, const char* text, size_t n);

// With seq_exact: whether the blocks of some alternative occur in text in
// order (text folded when the filter ignores case).
bool literal_plan_match(const LiteralFilter& filter, const char* text, size_t n);

// Whether literal_plan_match decides a match on this text exactly: the
// filter has a plan and the text holds neither NUL (which '.' does not
// match) nor a newline.
bool literal_order_decides(const LiteralFilter& filter, const char* text, size_t n);

// ASCII lower-case copy of n bytes (the folding regcomp's REG_ICASE does in
// single-byte locales).
void literal_fold(char* dst, const char* src, size_t n);

// The first occurrence of needle i of the filter in [text, text+n), or
// nullptr. A memchr for the needle's rarest byte finds the candidates.
const char* literal_find(const LiteralFilter& filter, size_t i, const char* text, size_t n);

// Whether text (already folded when the filter ignores case) holds one of
// the needles.
bool literal_filter_hit(const LiteralFilter& filter, const char* text, size_t n);
