// Keyword matching of the network tools: exact words, unique prefixes and
// ambiguity.
#include <gtest/gtest.h>

#include "net/keyword.h"

TEST(Keyword, AbbrevAndExact)
{
    static const char* const objects[] = {"address", "route", "r", "link", "rule", "neigh", nullptr};
    struct { const char* word; int abbrev; int exact; } cases[] = {
        {"r", 2, 2},         // an equal entry wins over the prefix matches
        {"ro", 1, -1},       // unique prefix
        {"ru", 4, -1},
        {"a", 0, -1},
        {"address", 0, 0},
        {"addresses", -1, -1},
        {"", -1, -1},
        {"x", -1, -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(keyword_lookup_abbrev(objects, c.word), c.abbrev) << c.word;
        EXPECT_EQ(keyword_lookup_exact(objects, c.word), c.exact) << c.word;
    }
    static const char* const ambiguous[] = {"show", "shutdown", nullptr};
    EXPECT_EQ(keyword_lookup_abbrev(ambiguous, "sh"), -1);
    EXPECT_EQ(keyword_lookup_abbrev(ambiguous, "sho"), 0);
}
