// Literal prefilter for POSIX regular expressions: the texts of which any
// match must contain at least one, so that lines lacking all of them can be
// passed over with memmem before the much slower regexec.
#pragma once

#include <string>
#include <vector>

struct LiteralFilter {
    std::vector<std::string> needles;  // empty: no filter, every line is a candidate
    bool icase = false;                // needles are lower case; compare folded text
};

// Fills *filter for the pattern (REG_EXTENDED syntax when extended is set);
// leaves it empty when no safe set of literals can be named.
void literal_filter_build(LiteralFilter* filter, const char* pattern, bool extended, bool icase);

// ASCII lower-case copy of n bytes (the folding regcomp's REG_ICASE does in
// single-byte locales).
void literal_fold(char* dst, const char* src, size_t n);

// Whether text (already folded when the filter ignores case) holds one of
// the needles.
bool literal_filter_hit(const LiteralFilter& filter, const char* text, size_t n);
