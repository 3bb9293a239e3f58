// The literal prefilter of sed and grep: built for any pattern, also one the
// expression library rejects (unclosed groups, brackets and intervals, a
// trailing backslash), where it must leave no filter rather than read past
// the pattern's end.
#include <gtest/gtest.h>
#include <regex.h>

#include "text/sed/literal.h"

TEST(SedLiteral, MalformedPatternsLeaveNoFilter)
{
    struct { const char* pattern; bool extended; } malformed[] = {
        {"a\\(", false}, {"\\(a", false}, {"[", false}, {"a[", true}, {"[[:alpha:", false},
        {"x\\{", false}, {"x\\{1", false}, {"x{", true}, {"x{1,", true}, {"(a", true},
        {"a(b|c", true}, {"a\\(b\\|c", false}, {"\\", false}, {"ab\\", true}, {"a\\(b[", false},
        {"abc\\{2", false}, {"(ab|[x", true}, {"a\\(\\(b\\)", false}, {"[]", false}, {"[^]", true},
        {"a[]b", false}, {"a\\)", false},
    };
    for (const auto& c : malformed) {
        for (int icase : {0, REG_ICASE}) {
            int flags = (c.extended ? REG_EXTENDED : 0) | icase;
            regex_t re;
            bool accepted = regcomp(&re, c.pattern, flags) == 0;
            if (accepted) regfree(&re);
            // Filled first, so that a stale filter would show.
            LiteralFilter f;
            literal_filter_build(&f, "abc.*def", false, false);
            ASSERT_FALSE(f.needles.empty());
            literal_filter_build(&f, c.pattern, c.extended, icase);
            EXPECT_FALSE(accepted) << c.pattern << " flags " << flags;
            EXPECT_TRUE(f.needles.empty()) << c.pattern << " flags " << flags;
            EXPECT_TRUE(f.plan.empty()) << c.pattern << " flags " << flags;
            EXPECT_FALSE(f.exact) << c.pattern << " flags " << flags;
        }
    }
}

TEST(SedLiteral, WellFormedPatternsKeepTheirLiterals)
{
    LiteralFilter f;
    literal_filter_build(&f, "ab\\(c\\)*de\\{2\\}f", false, false);
    ASSERT_EQ(f.needles.size(), 1u);
    EXPECT_EQ(f.needles[0], "ab");
    literal_filter_build(&f, "(x|y)zz{2}", true, false);
    ASSERT_EQ(f.needles.size(), 2u);
    EXPECT_EQ(f.needles[0], "xz");
    EXPECT_EQ(f.needles[1], "yz");
    literal_filter_build(&f, "Hello", false, true);
    ASSERT_EQ(f.needles.size(), 1u);
    EXPECT_EQ(f.needles[0], "hello");
    EXPECT_TRUE(f.exact);
}
