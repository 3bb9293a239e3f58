// vi's text buffer without a terminal: line scanning and the cached line
// numbers, the literal search in both directions, and changes taken back by
// undo to the exact bytes, the in-place substitution included.
#include <gtest/gtest.h>

#include <random>

#include "text/vi/vi.h"

namespace {

struct Buffer {
    Buffer() {
        vi = new EditorState();
        vi->tabstop = 8;
        vi->active_register = REG_DEFAULT;
        buffer_reset();
    }
    ~Buffer() {
        undo_clear();
        for (int r = 0; r < REG_TOTAL; r++) register_clear(r);
        free(vi->text);
        delete vi;
        vi = nullptr;
    }
    void set(std::string_view s) {
        buffer_reset();
        insert_text(0, s.data(), s.size(), false);
        remove_span(vi->len - 1, vi->len, false);  // the fresh buffer's own newline
        undo_clear();
    }
    std::string text() const { return std::string(vi->text, vi->len); }
};

TEST(ViBuffer, LinesAndNumbers) {
    Buffer b;
    b.set("one\n\nthree\nfour\n");
    EXPECT_EQ(line_count(), 4u);
    EXPECT_EQ(pos_of_line(3), 5u);
    EXPECT_EQ(pos_of_line(99), 11u);  // past the end: the last line
    EXPECT_EQ(line_start(7), 5u);
    EXPECT_EQ(line_end(5), 10u);
    EXPECT_EQ(line_after(11), 15u);  // last line: its own newline
    EXPECT_EQ(line_before(11), 5u);
    EXPECT_EQ(line_number(12), 4u);
    EXPECT_EQ(line_number(0), 1u);
    EXPECT_EQ(line_number(4), 2u);
    EXPECT_EQ(lines_between(12, 1), 4u);
    // The cached numbers follow a change.
    insert_text(0, "x\n", 2, true);
    EXPECT_EQ(line_number(14), 5u);
    EXPECT_EQ(line_count(), 5u);
}

TEST(ViBuffer, Columns) {
    Buffer b;
    b.set("a\tb\001c\n");
    EXPECT_EQ(display_column(2), 8u);
    EXPECT_EQ(display_column(4), 11u);  // ^A takes two columns
    EXPECT_EQ(pos_at_column(0, 5), 1u);  // inside the tab
    EXPECT_EQ(pos_at_column(0, 99), 5u);  // not past the newline
}

TEST(ViBuffer, FindTextBothWaysAndIgnoringCase) {
    Buffer b;
    b.set("abc ABC abc\nabc\n");
    EXPECT_EQ(find_text(1, "abc", 3, FIND_FORWARD), 8u);
    EXPECT_EQ(find_text(9, "abc", 3, FIND_FORWARD | FIND_IN_LINE), NO_POS);
    EXPECT_EQ(find_text(9, "abc", 3, FIND_FORWARD), 12u);
    EXPECT_EQ(find_text(10, "abc", 3, FIND_BACK), 0u);
    vi->options |= OPT_IGNORECASE;
    EXPECT_EQ(find_text(1, "abc", 3, FIND_FORWARD), 4u);
    EXPECT_EQ(find_text(10, "abc", 3, FIND_BACK), 4u);
}

TEST(ViBuffer, UndoRestoresEveryByte) {
    Buffer b;
    std::string orig = std::string("l1\nline two\n") + std::string("\0nul", 4) + "\xff\n";
    b.set(orig);
    vi->chain_undo = false;
    remove_span(3, 8, true);
    vi->chain_undo = false;
    insert_text(0, "new\n", 4, true);
    vi->chain_undo = false;
    insert_typed(1, 'x');
    insert_typed(2, 'y');
    EXPECT_EQ(vi->change_count, 3u);
    undo_last();
    EXPECT_EQ(b.text(), "new\nl1\ntwo\n" + orig.substr(12));
    undo_last();
    undo_last();
    EXPECT_EQ(b.text(), orig);
    EXPECT_EQ(vi->change_count, 0u);
}

// The substitution works in place in both directions; undo gives back the
// text byte for byte, also for texts found without regard to case.
TEST(ViBuffer, SubstitutionInPlaceAndUndone) {
    Buffer b;
    std::mt19937 rng(5);
    std::string orig;
    for (int i = 0; i < 4000; i++) orig += "xAbyzaBq\n"[rng() % 9];
    orig += '\n';
    for (bool ic : {false, true}) {
        for (const char* repl : {"", "Z", "LONGER!!"}) {
            b.set(orig);
            vi->options = ic ? unsigned(OPT_IGNORECASE) : 0u;
            std::vector<size_t> found;
            std::string matched;
            for (size_t p = 0; (p = find_text(p, "ab", 2, FIND_FORWARD)) != NO_POS; p += 2) {
                found.push_back(p);
                matched.append(vi->text + p, 2);
            }
            ASSERT_FALSE(found.empty());
            size_t* spots = static_cast<size_t*>(alloc_or_fail(found.size() * sizeof(size_t)));
            std::copy(found.begin(), found.end(), spots);
            vi->chain_undo = false;
            substitute_spots(spots, found.size(), "ab", 2, repl, strlen(repl), ic ? matched.data() : nullptr);
            std::string expect;
            size_t last = 0;
            for (size_t p : found) {
                expect.append(orig, last, p - last);
                expect += repl;
                last = p + 2;
            }
            expect.append(orig, last, std::string::npos);
            EXPECT_EQ(b.text(), expect);
            undo_last();
            EXPECT_EQ(b.text(), orig);
        }
    }
}

TEST(ViBuffer, RegistersAndMarksFollowChanges) {
    Buffer b;
    b.set("aa\nbb\ncc\n");
    vi->marks[0] = 6;  // on "cc"
    cut_or_copy(0, 3, true, false);
    EXPECT_EQ(b.text(), "bb\ncc\n");
    EXPECT_EQ(vi->marks[0], 3u);
    EXPECT_EQ(std::string(vi->regs[REG_DEFAULT].text), "aa\n");
    EXPECT_TRUE(vi->regs[REG_DEFAULT].whole_lines);
    // Only the newline of a line is not taken as part of a line.
    b.set("\nx\n");
    cut_or_copy(0, 1, false, false);
    EXPECT_EQ(b.text(), "\nx\n");
}

}  // namespace
