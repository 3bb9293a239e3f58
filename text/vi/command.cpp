// vi's command mode: the key dispatch with the bookkeeping after every
// command, cursor motions, searching, the operators c d y < > over the
// range of a motion, puts, joins, undo, the '.' repeat and ZZ.
#include "text/vi/vi.h"

namespace {

// Counts stop here, so that arithmetic on them cannot overflow.
constexpr unsigned MAX_COUNT = 99999999;
// Upper bound in bytes, 33554432, on count times register length for one put. put_register()
// divides by the length instead of multiplying, so the text is built after the size is known to
// fit.
constexpr size_t PUT_LIMIT = size_t(1) << 25;

// A stored count of 0 means that none was typed. Commands for which no count differs from a count
// of 1, such as G, read vi->repeat_count themselves.
unsigned count1() { return vi->repeat_count ? vi->repeat_count : 1; }

// Newlines count as blanks here, which is what lets the word motions run on from one line to the
// next.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// 0 white space, 1 word characters, 2 punctuation (big words: 0 or 1).
int char_class(size_t p, bool big) {
    unsigned char c = static_cast<unsigned char>(vi->text[p]);
    if (is_blank(c)) return 0;
    // Bytes from 128 up count as word characters, so the bytes of a multibyte UTF-8 letter stay in
    // one word and isalnum() sees plain ASCII.
    if (big || c >= 128) return 1;
    if (isalnum(c) || c == '_') return 1;
    return 2;
}

// Passes the run of p's class, then the white space after it: in "ab, c" it goes from 0 to 2, then
// to 4. It stops at the text's last byte and returns p unchanged only there, which callers use to
// end their count loops. The text must not be empty.
size_t word_forward(size_t p, bool big) {
    size_t last = vi->len - 1;
    int c = char_class(p, big);
    if (c)
        while (p < last && char_class(p, big) == c) p++;
    while (p < last && char_class(p, big) == 0) p++;
    return p;
}

// Takes one step before looking, so that a repeated e leaves the word whose end it stands on. In
// "ab cd\n" it goes from 1 over the blank at 2 to 4. The run stops short of the text's last byte,
// which is normally the final newline.
size_t word_end(size_t p, bool big) {
    size_t last = vi->len - 1;
    if (p < last) p++;
    while (p < last && char_class(p, big) == 0) p++;
    int c = char_class(p, big);
    while (c && p + 1 < last && char_class(p + 1, big) == c) p++;
    return p;
}

// The mirror of word_end(): one step back first, then over white space, then to the first
// character of the run. At 0 it returns 0, so a count loop sees no progress and stops.
size_t word_back(size_t p, bool big) {
    if (p > 0) p--;
    while (p > 0 && char_class(p, big) == 0) p--;
    int c = char_class(p, big);
    while (c && p > 0 && char_class(p - 1, big) == c) p--;
    return p;
}

// The start of the line n lines below (above when n is negative) p's line;
// *moved gets how many lines it went.
size_t lines_from(size_t p, long n, long* moved) {
    p = line_start(p);
    long done = 0;
    if (n > 0) {
        while (done < n) {
            size_t e = line_end(p);
            // p is already on the last line, so the walk ends with fewer lines done than were
            // asked for.
            if (e + 1 >= vi->len) break;
            p = e + 1;
            done++;
        }
    } else {
        while (done < -n && p > 0) {
            p = line_start(p - 1);
            done++;
        }
        // The count carries the direction: asking for -3 from the second line gives -1. A result
        // of 0 tells callers that there was no line to go to.
        done = -done;
    }
    if (moved) *moved = done;
    return p;
}

// Keeps the wanted column over a run of vertical moves, so that passing a short line does not lose
// it: the column is measured afresh only when the command before was not vertical. The flag is set
// before the move can fail, so a j refused on the last line keeps the column too. A move cut short
// by the end of the text still succeeds.
bool vertical(long n) {
    if (!vi->last_vertical) vi->want_column = display_column(vi->cursor);
    vi->vertical_move = true;
    long moved;
    size_t p = lines_from(vi->cursor, n, &moved);
    if (moved == 0) return false;
    vi->cursor = pos_at_column(p, vi->want_column);
    return true;
}

// Leaves vertical_move unset, so a j or k that follows measures its column from the place reached
// here.
bool lines_to_first_non_blank(long n) {
    long moved;
    size_t p = lines_from(vi->cursor, n, &moved);
    if (moved == 0) return false;
    vi->cursor = first_non_blank(p);
    return true;
}

// f F t T: the n-th c on the line.
bool find_char(int cmd, int c, unsigned n) {
    // Works on a copy of the cursor, which is stored after the last round: when the line holds
    // fewer than n matches the cursor stays where it was.
    size_t p = vi->cursor;
    size_t ls = line_start(p), le = line_end(p);
    bool forward = cmd == 'f' || cmd == 't';
    for (unsigned i = 0; i < n; i++) {
        size_t q = p;
        // A t/T repeated from just before its target looks past it.
        if (forward) {
            // In "a,b,c" with the cursor on the a, the comma at 1 is skipped, the scan finds the
            // one at 3, and the step back below leaves the cursor on the b at 2.
            if (cmd == 't' && q + 1 < le && vi->text[q + 1] == c) q++;
            do q++;
            while (q < le && vi->text[q] != c);
            if (q >= le) return false;
        } else {
            if (cmd == 'T' && q > ls + 1 && vi->text[q - 1] == c) q--;
            if (q == ls) return false;
            do q--;
            while (q > ls && vi->text[q] != c);
            if (vi->text[q] != c) return false;
        }
        p = q;
    }
    if (cmd == 't') p--;
    if (cmd == 'T') p++;
    vi->cursor = p;
    return true;
}

// Starts at the first bracket at or after the cursor on its line, then counts nesting until its
// partner brings the depth back to 0. Only brackets of the same kind are counted, and the search
// for the partner may cross lines.
bool match_bracket() {
    static const char brackets[] = "()[]{}";
    size_t p = vi->cursor, le = line_end(p);
    while (p < le && !strchr(brackets, vi->text[p])) p++;
    // strchr() also finds the terminating zero of its string, so a zero byte in the text ends the
    // scan above and has to be turned away here.
    if (p >= le || !vi->text[p]) return false;
    const char* b = strchr(brackets, vi->text[p]);
    size_t idx = static_cast<size_t>(b - brackets);
    // The table holds pairs, so the lowest bit of the index tells opening from closing. For ']' at
    // index 3, clearing the bit gives '[' at 2 and setting it keeps ']' at 3.
    char open = brackets[idx & ~1u], close = brackets[idx | 1u];
    bool forward = (idx & 1) == 0;
    int depth = 0;
    for (size_t q = p;;) {
        if (vi->text[q] == open) depth += forward ? 1 : -1;
        else if (vi->text[q] == close) depth += forward ? -1 : 1;
        if (depth == 0) {
            vi->cursor = q;
            return true;
        }
        if (forward) {
            if (++q >= vi->len) return false;
        } else {
            if (q == 0) return false;
            q--;
        }
    }
}

// Stops on the empty line between paragraphs, which is the second of two newlines in a row: in
// "a\n\nb\n" both } from 0 and { from 3 land on 2. Without such a pair it goes to the last byte or
// to 0, and it fails when that is where the cursor was.
bool paragraph(bool forward, unsigned n) {
    size_t p = vi->cursor;
    for (unsigned i = 0; i < n; i++) {
        if (forward) {
            size_t q = p + 1 < vi->len ? p + 1 : p;
            while (q + 1 < vi->len && !(vi->text[q] == '\n' && vi->text[q + 1] == '\n')) q++;
            if (q + 1 >= vi->len) {
                p = vi->len - 1;
                break;
            }
            p = q + 1;
        } else {
            size_t q = p;
            while (q > 1 && !(vi->text[q - 1] == '\n' && vi->text[q - 2] == '\n')) q--;
            if (q <= 1) {
                p = 0;
                break;
            }
            p = q - 1;
        }
    }
    if (p == vi->cursor) return false;
    vi->cursor = p;
    return true;
}

// n / N: the search string, n times, wrapping round the text.
bool search_again(bool reverse, unsigned n) {
    if (vi->search_string.size() < 2) {
        set_message("No previous search");
        return false;
    }
    // The first character of search_string is the key that started the search and the rest is the
    // text to find. N turns the direction round, so N after a ? search goes forward.
    bool back = (vi->search_string[0] == '?') != reverse;
    const char* s = vi->search_string.data() + 1;
    size_t slen = vi->search_string.size() - 1;
    size_t p = vi->cursor;
    for (unsigned i = 0; i < n; i++) {
        size_t r;
        if (!back) {
            r = find_text(p + 1, s, slen, FIND_FORWARD);
            if (r == NO_POS) {
                r = find_text(0, s, slen, FIND_FORWARD);
                if (r != NO_POS) set_message("search hit BOTTOM, continuing at TOP");
            }
        } else {
            // The start is slen - 1 past the cursor, so that a match beginning before the cursor
            // and running over it is still found.
            r = find_text(p + slen - 1, s, slen, FIND_BACK);
            if (r == NO_POS) {
                r = find_text(vi->len, s, slen, FIND_BACK);
                if (r != NO_POS) set_message("search hit TOP, continuing at BOTTOM");
            }
        }
        if (r == NO_POS) {
            set_message("Pattern not found");
            return false;
        }
        if (r == p) break;  // the only match: further rounds find it again
        p = r;
    }
    vi->cursor = p;
    return true;
}

// The line comes back with the prompt character in front, in the form search_string keeps, and an
// empty line means there is nothing to do. The prompt character alone takes the old text in the
// new direction: after /foo, a bare ? makes the string "?foo".
bool search_prompt(int key) {
    char prompt[2] = {static_cast<char>(key), 0};
    std::string line = read_command_line(prompt);
    if (line.empty()) return false;
    if (line.size() > 1) {
        vi->search_string = line;
    } else {
        if (vi->search_string.size() < 2) {
            set_message("No previous search");
            return false;
        }
        vi->search_string[0] = static_cast<char>(key);
    }
    return search_again(false, 1);
}

size_t screen_line(long from_top) {
    long moved;
    return lines_from(vi->top_of_screen, from_top, &moved);
}

// The number of text lines shown from the top of the screen.
long shown_lines() {
    // The walk is cut short by the end of the text: with 23 text rows and 10 lines left from the
    // top it moves 9 and the result is 10.
    long moved;
    lines_from(vi->top_of_screen, static_cast<long>(text_rows()) - 1, &moved);
    return moved + 1;
}

// Moves the window first and touches the cursor only when its line has fallen outside: it then
// goes to the nearest line shown, the first after scrolling down and the last after scrolling up.
void scroll_lines(long n) {
    long moved;
    vi->top_of_screen = lines_from(vi->top_of_screen, n, &moved);
    size_t cl = line_start(vi->cursor);
    if (cl < vi->top_of_screen) {
        vi->cursor = first_non_blank(vi->top_of_screen);
    } else {
        size_t last = screen_line(shown_lines() - 1);
        if (cl > last) vi->cursor = first_non_blank(last);
    }
}

// Takes a letter in either case, or a second quote for the place do_key() stored before the last
// jump. A mark that is unset or lies past the present end of the text is refused.
bool goto_mark(int c) {
    size_t m;
    if (c == '\'') {
        m = vi->context_mark;
    } else {
        c = tolower(c);
        if (c < 'a' || c > 'z') return false;
        m = vi->marks[c - 'a'];
    }
    if (m == NO_POS || m >= vi->len) return false;
    vi->cursor = first_non_blank(m);
    return true;
}

// A cursor motion; false when it could not be made. Used alone and as the
// motion of an operator.
bool do_motion(int k, unsigned n) {
    // The cursor is changed in place, so motion_range(), which needs only the target, saves it
    // before the call and puts it back afterwards.
    size_t& cur = vi->cursor;
    switch (k) {
    case '0':
    case KC_HOME:
        cur = line_start(cur);
        return true;
    case '^':
        cur = first_non_blank(cur);
        return true;
    case '$':
    case KC_END: {
        long moved;
        size_t p = lines_from(cur, static_cast<long>(n) - 1, &moved);
        size_t e = line_end(p);
        cur = e > line_start(p) ? e - 1 : e;
        // A column beyond the end of any real line. As the move also counts as vertical, a j or k
        // that follows keeps this column and so aims at the end of its line.
        vi->want_column = SIZE_MAX / 2;
        vi->vertical_move = true;
        return true;
    }
    case 'h':
    case KC_LEFT:
    case 8:
    case 127: {
        size_t ls = line_start(cur);
        if (cur == ls) return false;
        // Compares before subtracting, because the positions are unsigned: 5h at column 3 goes to
        // the line start instead of wrapping below zero.
        cur = cur - ls < n ? ls : cur - n;
        return true;
    }
    case 'l':
    case KC_RIGHT:
    case ' ': {
        size_t le = line_end(cur);
        // Alone, l cannot pass the last character of the line. For an operator motion_range()
        // works out l itself, so that dl can still take that character.
        if (cur + 1 >= le) return false;
        cur = std::min(cur + n, le - 1);
        return true;
    }
    case 'j':
    case KC_DOWN:
    case 10:
        return vertical(static_cast<long>(n));
    case 'k':
    case KC_UP:
        return vertical(-static_cast<long>(n));
    case '+':
    case '\r':
        return lines_to_first_non_blank(static_cast<long>(n));
    case '-':
        return lines_to_first_non_blank(-static_cast<long>(n));
    case '|':
        cur = pos_at_column(cur, n - 1);
        return true;
    case 'w':
    case 'W':
    case 'b':
    case 'B':
    case 'e':
    case 'E': {
        bool big = isupper(k);
        for (unsigned i = 0; i < n; i++) {
            size_t next = k == 'w' || k == 'W' ? word_forward(cur, big)
                          : k == 'b' || k == 'B' ? word_back(cur, big)
                                                 : word_end(cur, big);
            if (next == cur) break;  // the end of the text
            cur = next;
        }
        return true;
    }
    case 'f':
    case 'F':
    case 't':
    case 'T': {
        int c = next_key();
        if (c < 0 || c > 255 || c == 27) return false;
        // Stored before the search, so ; and , can use the target again even when this search
        // finds nothing.
        vi->find_char = c;
        vi->find_cmd = k;
        return find_char(k, c, n);
    }
    case ';':
    case ',': {
        if (!vi->find_cmd) return false;
        int cmd = vi->find_cmd;
        // The other case of the letter is the other direction: f with F, t with T. The stored
        // command stays as it was, so ; goes the first way again after a comma.
        if (k == ',') cmd = islower(cmd) ? toupper(cmd) : tolower(cmd);
        return find_char(cmd, vi->find_char, n);
    }
    case '%':
        return match_bracket();
    case '{':
    case '}':
        return paragraph(k == '}', n);
    case 'G':
        // Needs the raw count: n is 1 when none was typed, and a plain G means the last line, not
        // the first.
        cur = first_non_blank(vi->repeat_count ? pos_of_line(vi->repeat_count) : line_start(vi->len - 1));
        return true;
    case 'H':
        cur = first_non_blank(screen_line(std::min(static_cast<long>(n), shown_lines()) - 1));
        return true;
    case 'L':
        // Counts up from the bottom and stops at the top: with 20 lines shown, L takes offset 19,
        // 3L takes 17 and 50L takes 0.
        cur = first_non_blank(screen_line(std::max(shown_lines() - static_cast<long>(n), 0L)));
        return true;
    case 'M':
        cur = first_non_blank(screen_line((shown_lines() - 1) / 2));
        return true;
    case 'n':
    case 'N':
        return search_again(k == 'N', n);
    case '/':
    case '?':
        return search_prompt(k);
    case '\'':
        return goto_mark(next_key());
    case 'g': {
        int c = next_key();
        if (c != 'g') {
            char name[3] = {'g', static_cast<char>(c > 0 && c < 256 ? c : '?'), 0};
            set_message("'%s' is not implemented", name);
            return false;
        }
        cur = first_non_blank(pos_of_line(vi->repeat_count ? vi->repeat_count : 1));
        return true;
    }
    }
    return false;
}

constexpr char motion_keys[] = "0^$hl jk+-|wbeWBEfFtT;,%{}GHLMnN/?'g\r\n\b\x7f";

bool is_motion(int k) {
    if (k == KC_HOME || k == KC_END || k == KC_LEFT || k == KC_RIGHT || k == KC_UP || k == KC_DOWN) return true;
    // The lower bound matters because strchr() would match key 0 with the string's terminator. The
    // upper one keeps larger key codes from being cut down to a char that is in the list.
    return k > 0 && k < 128 && strchr(motion_keys, k);
}

// The range of an operator's motion: [a, b), whole lines or characters.
bool motion_range(int op, int k, unsigned n, size_t* a, size_t* b, bool* lines) {
    // Finds the range without moving the cursor for good. Failure means that there is nothing to
    // work on, and the caller signals it. The end b is exclusive, and for whole lines it lies just
    // past the last newline.
    size_t start = vi->cursor;
    *lines = false;
    // A doubled operator such as dd takes n lines from the cursor's line down. It fails when a
    // count above 1 finds no line below, but is otherwise cut short: 5dd with two lines below
    // takes three.
    if (k == op || (op == 'Y' && k == 'Y')) {
        long moved = 0;
        if (n > 1) {
            lines_from(start, static_cast<long>(n) - 1, &moved);
            if (moved == 0) return false;
        }
        size_t last = lines_from(start, static_cast<long>(n) - 1, &moved);
        *a = line_start(start);
        *b = line_end(last) + 1;
        *lines = true;
        return true;
    }
    if (k == 'w' || k == 'W') {
        bool big = k == 'W';
        if (op == 'c' && char_class(start, big) != 0) {
            // cw changes to the end of the word, keeping the space after it.
            size_t e = start;
            // In "ab cd\n" from 0 the run ends at 1, so cw covers [0, 2) and keeps the blank. With
            // 2cw word_end() moves the end to 4 and the range is [0, 5).
            int c = char_class(start, big);
            while (e + 1 < vi->len - 1 && char_class(e + 1, big) == c) e++;
            for (unsigned i = 1; i < n; i++) {
            size_t next = word_end(e, big);
            if (next == e) break;
            e = next;
        }
            *a = start;
            *b = std::min(e + 1, vi->len - 1);  // the text's final newline stays
            return *b > *a;
        }
        size_t t = start;
        for (unsigned i = 0; i < n; i++) {
            size_t next = word_forward(t, big);
            if (next == t) break;
            t = next;
        }
        size_t end = t;
        if (t == vi->len - 1 && char_class(t, big) != 0) end = t + 1;  // the last word of the text
        // In "foo\n  bar\n" dw from 0 reaches the b at 6. The range crosses a newline, so it is
        // trimmed back to [0, 3) and the two lines are not joined.
        if (memchr(vi->text + start, '\n', end - start)) {
            // White space after the end of a line is not part of the word.
            while (end > start && is_blank(static_cast<unsigned char>(vi->text[end - 1]))) end--;
            // The range was nothing but white space, so it becomes the rest of the line. On the
            // newline itself that is empty and the motion fails below.
            if (end == start) end = line_end(start);
        }
        if (end > vi->len - 1) end = vi->len - 1;
        if (end <= start) return false;
        *a = start;
        *b = end;
        return true;
    }
    if (k == 'l' || k == ' ' || k == KC_RIGHT) {
        size_t le = line_end(start);
        size_t e = std::min(start + n, le);
        if (e == start) return false;
        *a = start;
        *b = e;
        return true;
    }
    if (!is_motion(k)) return false;
    bool linewise = k > 0 && strchr("GHL+-gjk'M\r\n", k) != nullptr;
    if (k == KC_UP || k == KC_DOWN) linewise = true;
    if (!do_motion(k, n)) {
        vi->cursor = start;
        return false;
    }
    size_t now = vi->cursor;
    vi->cursor = start;
    if (linewise) {
        size_t lo = std::min(start, now), hi = std::max(start, now);
        *a = line_start(lo);
        *b = line_end(hi) + 1;
        *lines = true;
        return true;
    }
    if (now == start) return false;
    size_t lo = std::min(start, now), hi = std::max(start, now);
    // These motions stop before the later of the two positions. The others include it: d$ on
    // "abcde\n" from 0 lands on 4 and takes [0, 5).
    bool exclusive = (k > 0 && strchr("^0bBFThnN/?|\b\x7f{}", k)) || k == KC_LEFT || k == KC_HOME;
    if (!exclusive) hi++;
    // The text's final newline stays.
    if (hi > vi->len - 1) hi = std::max(lo, vi->len - 1);
    if (hi == lo) return false;
    *a = lo;
    *b = hi;
    // A paragraph motion that runs from line start to line start covers complete lines, so the
    // register gets them as lines and a later put places them as lines.
    if ((k == '{' || k == '}') && lo == line_start(lo) && hi == line_start(hi)) *lines = true;
    return true;
}

// Replaces [from, to) by text as one change, so that work on many lines
// moves the rest of the text once.
void replace_span(size_t from, size_t to, const std::string& text) {
    // Text that comes out the same is not edited at all, as when < meets lines without indent.
    if (text.size() == to - from && memcmp(vi->text + from, text.data(), text.size()) == 0) return;
    remove_span(from, to, true);
    insert_text(from, text.data(), text.size(), true);
}

// b is exclusive, so b - 1 picks the last line touched. The right shift adds one tab to lines that
// are not empty. The left shift takes one tab or up to tabstop spaces: with tabstop 8, a line led
// by three spaces loses three.
void shift_lines(size_t a, size_t b, bool right) {
    size_t from = line_start(a);
    size_t to = line_end(b > a ? b - 1 : a) + 1;
    std::string out;
    out.reserve(to - from + (right ? count_newlines(from, to) : 0));
    for (size_t p = from; p < to;) {
        size_t e = line_end(p);
        size_t q = p;
        if (right) {
            if (vi->text[p] != '\n') out += '\t';
        } else if (vi->text[p] == '\t') {
            q++;
        } else {
            while (q < p + vi->tabstop && vi->text[q] == ' ') q++;
        }
        out.append(vi->text + q, e + 1 - q);
        p = e + 1;
    }
    replace_span(from, to, out);
    vi->cursor = first_non_blank(from);
}

void do_operator(int op) {
    unsigned n1 = count1();
    int k = next_key();
    unsigned n2 = 0;
    // A count may also follow the operator, but a 0 belongs to it only after another digit: d0 is
    // the motion to the line start, d10j has a count of ten.
    while ((k >= '1' && k <= '9') || (k == '0' && n2)) {
        n2 = std::min(n2 * 10 + static_cast<unsigned>(k - '0'), MAX_COUNT);
        k = next_key();
    }
    // Both counts multiply, so 2d3w covers six words. Two counts at their limit give about 10^16,
    // which needs the 64-bit product before it is cut to MAX_COUNT.
    unsigned n = static_cast<unsigned>(std::min<unsigned long long>(1ull * n1 * (n2 ? n2 : 1), MAX_COUNT));
    size_t a, b;
    bool lines;
    if (!motion_range(op, k, n, &a, &b, &lines)) {
        if (k != 27) signal_error();
        return;
    }
    size_t start = vi->cursor;
    switch (op) {
    case 'd':
        cut_or_copy(a, b, lines, false);
        // Deleting the last lines leaves a at the end of the text, so the cursor goes to the line
        // now last. An emptied text gives 0, and do_key() puts a newline back.
        vi->cursor = a < vi->len ? a : line_start(vi->len ? vi->len - 1 : 0);
        if (lines) vi->cursor = first_non_blank(vi->cursor);
        break;
    case 'y':
        cut_or_copy(a, b, lines, true);
        // A line yank leaves the cursor alone if it is inside the range. A character yank puts it
        // at the start, so yb moves back to the word yanked.
        vi->cursor = lines ? (start >= a && start < b ? start : a) : a;
        if (!lines) set_message("Yank %zu chars into [%c]", b - a, register_name(vi->active_register));
        break;
    case 'c':
        if (lines) {
            // The indent is read before the lines go. The register gets them complete, but the
            // removal stops at b - 1, so the last newline stays as the line that the new text is
            // typed on.
            std::string indent = (vi->options & OPT_AUTOINDENT) ? line_indent(a) : std::string();
            copy_to_register(a, b, vi->active_register, true);
            remove_span(a, b - 1, true);
            insert_text(a, indent.data(), indent.size(), true);
            enter_insert(a + indent.size());
        } else {
            cut_or_copy(a, b, false, false);
            enter_insert(a);
        }
        break;
    case '<':
    case '>':
        shift_lines(a, b, op == '>');
        break;
    }
}

void put_register(bool after, unsigned n) {
    Register& r = vi->regs[vi->active_register];
    if (!r.text) {
        set_message("Nothing in register %c", register_name(vi->active_register));
        return;
    }
    // A put larger than this is surely a slip of the count.
    if (r.len && n > PUT_LIMIT / r.len) {
        signal_error();
        return;
    }
    std::string text;
    text.reserve(r.len * n);
    for (unsigned i = 0; i < n; i++) text.append(r.text, r.len);
    size_t at;
    if (r.whole_lines) {
        at = after ? line_end(vi->cursor) + 1 : line_start(vi->cursor);
        if (at > vi->len) at = vi->len;
        insert_text(at, text.data(), text.size(), true);
        vi->cursor = first_non_blank(at);
    } else {
        at = vi->cursor;
        // On an empty line there is no character to go after, so the text goes in front of the
        // newline and stays on that line.
        if (after && vi->text[at] != '\n') at++;
        insert_text(at, text.data(), text.size(), true);
        vi->cursor = at + text.size() - 1;
    }
}

// J: each of n newlines becomes one space, the next line's leading blanks
// going with it; built as one change.
void join_lines(unsigned n) {
    size_t ls = line_start(vi->cursor);
    size_t e = line_end(ls);
    if (e + 1 >= vi->len) {
        signal_error();
        return;
    }
    std::string out(vi->text + ls, e - ls);
    size_t join_at = e;
    for (unsigned i = 0; i < n && e + 1 < vi->len; i++) {
        size_t q = e + 1;
        while (q < vi->len && (vi->text[q] == ' ' || vi->text[q] == '\t')) q++;
        // Recomputed in every round, so the cursor ends on the last space put in. For "a\n  b\n"
        // with J the built line is "a b" and join_at is 1.
        join_at = ls + out.size();
        out += ' ';
        size_t ne = line_end(q);
        out.append(vi->text + q, ne - q);
        e = ne;
    }
    replace_span(ls, e, out);
    vi->cursor = join_at;
}

void replace_chars(unsigned n) {
    int c = next_key();
    if (c == 27 || c < 0 || c > 255) return;
    size_t le = line_end(vi->cursor);
    // Refuses the whole command when the line has fewer than n characters left, instead of
    // replacing some of them.
    if (vi->cursor + n > le) {
        signal_error();
        return;
    }
    if (c == '\r') c = '\n';
    std::string with(n, static_cast<char>(c));
    remove_span(vi->cursor, vi->cursor + n, true);
    insert_text(vi->cursor, with.data(), n, true);
    vi->cursor += n - 1;
}

// Works within the line and edits the text only if a letter changed, but moves the cursor past the
// n characters either way, stopping on the line's last character. Bytes from 128 up are left as
// they are.
void toggle_case(unsigned n) {
    size_t p = vi->cursor, le = line_end(p);
    size_t e = std::min(p + n, le);
    if (e == p) return;
    std::string s(vi->text + p, e - p);
    bool any = false;
    for (char& ch : s) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 128 && islower(u)) ch = static_cast<char>(toupper(u)), any = true;
        else if (u < 128 && isupper(u)) ch = static_cast<char>(tolower(u)), any = true;
    }
    if (any) {
        remove_span(p, e, true);
        insert_text(p, s.data(), s.size(), true);
    }
    vi->cursor = e < le ? e : le - 1;
}

void restore_line() {
    Register& r = vi->regs[REG_LINE];
    if (!r.text) return;
    size_t ls = line_start(vi->cursor), le = line_end(vi->cursor);
    // Copied before the edits, so the text put back does not depend on what they do to the
    // register.
    std::string copy(r.text, r.len);
    remove_span(ls, le + 1, true);
    insert_text(ls, copy.data(), copy.size(), true);
    vi->cursor = ls;
}

void repeat_change() {
    if (!vi->repeat_len || vi->record_overflow) return;
    // A count typed before the dot replaces the recorded one and is kept for later dots: after 3x,
    // 5. deletes five, and so does the next plain dot.
    unsigned n = vi->repeat_count ? vi->repeat_count : vi->repeat_count_rec;
    char digits[16];
    snprintf(digits, sizeof digits, "%u", n);
    std::vector<int> keys;
    for (const char* d = digits; *d; d++) keys.push_back(*d);
    keys.insert(keys.end(), vi->repeat_keys, vi->repeat_keys + vi->repeat_len);
    // The count's digits and the recorded keys go in at the read position, so they are taken next
    // and keys already waiting in the replay come after them.
    vi->replay.insert(vi->replay.begin() + static_cast<long>(vi->replay_pos), keys.begin(), keys.end());
    vi->repeat_count_rec = n;
}

// ZQ leaves without writing, and setting next_index to file_count says that no further file is to
// be edited. ZZ writes only if there are changes, and a refused or failed write keeps the editor
// open.
void zz_command() {
    int c = next_key();
    if (c == 'Q') {
        vi->editing = false;
        vi->next_index = vi->file_count;
        return;
    }
    if (c != 'Z') {
        signal_error();
        return;
    }
    if (vi->change_count) {
        if (vi->read_only && vi->file_name) {
            set_alert("'%s' is read only", vi->file_name);
            return;
        }
        if (!vi->file_name) {
            set_alert("No current filename");
            return;
        }
        long long w = save_range(vi->file_name, 0, vi->len);
        if (w < 0) {
            set_alert("Write error: %m");
            return;
        }
        vi->change_count = 0;
    }
    end_editing_check_more();
}

void not_implemented(int k) {
    char name[8];
    // Adding '@', which is 64, turns a control code into its letter: 3 is shown as ^C.
    if (k >= 0 && k < 32) snprintf(name, sizeof name, "^%c", k + '@');
    else if (k == 127) snprintf(name, sizeof name, "^?");
    else if (k >= 0 && k < 256) snprintf(name, sizeof name, "%c", k);
    else snprintf(name, sizeof name, "^[");
    set_message("'%s' is not implemented", name);
    stop_recording();
    // Drops the recorded keys, so that a later dot does not send the unknown key again.
    vi->repeat_len = 0;
}

void command_key(int k) {
    unsigned n = count1();
    if (is_motion(k) && k != 'g') {
        if (!do_motion(k, n)) signal_error();
        return;
    }
    switch (k) {
    case 'g':
        if (!do_motion(k, n)) signal_error();
        break;
    case 2:  // Ctrl-B
    case KC_PAGE_UP:
        // A page is the screen's rows less two: with 24 rows Ctrl-F moves 22 lines, and 3 Ctrl-F
        // moves 66. Ctrl-D and Ctrl-U move half of that, 11, and take no count.
        scroll_lines(-static_cast<long>(n) * (vi->rows - 2));
        break;
    case 6:  // Ctrl-F
    case KC_PAGE_DOWN:
        scroll_lines(static_cast<long>(n) * (vi->rows - 2));
        break;
    case 4:  // Ctrl-D
        scroll_lines((vi->rows - 2) / 2);
        break;
    case 21:  // Ctrl-U
        scroll_lines(-static_cast<long>((vi->rows - 2) / 2));
        break;
    case 5:  // Ctrl-E
        scroll_lines(static_cast<long>(n));
        break;
    case 25:  // Ctrl-Y
        scroll_lines(-static_cast<long>(n));
        break;
    case 'z': {
        int c = next_key();
        size_t cl = line_start(vi->cursor);
        long tr = text_rows();
        if (c == '.') vi->top_of_screen = lines_from(cl, -(tr / 2), nullptr);
        else if (c == '-') vi->top_of_screen = lines_from(cl, -(tr - 1), nullptr);
        else vi->top_of_screen = cl;
        break;
    }
    case 12:  // Ctrl-L
    case 18:  // Ctrl-R
        repaint_screen(true);
        break;
    case 7:  // Ctrl-G
        vi->status_sum = 0;
        break;
    case 27:
        signal_error();
        stop_recording();
        break;
    case 'm': {
        int c = next_key();
        if (c > 0 && c < 128 && isalpha(c)) vi->marks[tolower(c) - 'a'] = vi->cursor;
        else signal_error();
        break;
    }
    case '"': {
        int c = next_key();
        if (c > 0 && c < 128 && isalpha(c)) {
            vi->active_register = tolower(c) - 'a';
            // Keeps do_key() from going back to the default register after this key, so that the
            // next command uses the chosen one. Digits set the flag too, which is why "a3p still
            // puts from a.
            vi->keep_register = true;
        } else {
            signal_error();
        }
        break;
    }
    case ':': {
        std::string line = read_command_line(":");
        if (!line.empty()) run_ex_command(line.c_str());
        break;
    }
    case 'i':
    case KC_INSERT:
        enter_insert(vi->cursor);
        break;
    case 'a':
        enter_insert(vi->text[vi->cursor] == '\n' ? vi->cursor : vi->cursor + 1);
        break;
    case 'I':
        enter_insert(first_non_blank(vi->cursor));
        break;
    case 'A':
        enter_insert(line_end(vi->cursor));
        break;
    case 'o':
    case 'O': {
        std::string text = "\n";
        std::string indent = (vi->options & OPT_AUTOINDENT) ? line_indent(vi->cursor) : std::string();
        size_t at;
        if (k == 'o') {
            at = line_end(vi->cursor);
            text += indent;
            insert_text(at, text.data(), text.size(), true);
            at += text.size();
        } else {
            at = line_start(vi->cursor);
            text = indent + "\n";
            insert_text(at, text.data(), text.size(), true);
            at += indent.size();
        }
        enter_insert(at);
        if (!indent.empty()) {
            vi->autoindent_at = line_start(at);
            vi->autoindent_len = indent.size();
        }
        break;
    }
    case 'R':
        enter_insert(vi->cursor);
        // Entered like an insertion and then switched over, so that do_key() hands the keys that
        // follow to replace_key().
        vi->input_mode = MODE_REPLACE;
        vi->replace_start = vi->cursor;
        vi->replaced.clear();
        break;
    case 'x':
    case KC_DELETE:
    case 's': {
        size_t le = line_end(vi->cursor);
        size_t e = std::min(vi->cursor + n, le);
        if (e > vi->cursor) cut_or_copy(vi->cursor, e, false, false);
        if (k == 's') enter_insert(vi->cursor);
        break;
    }
    case 'X': {
        size_t ls = line_start(vi->cursor);
        size_t a = vi->cursor - ls < n ? ls : vi->cursor - n;
        if (a == vi->cursor) {
            signal_error();
            break;
        }
        cut_or_copy(a, vi->cursor, false, false);
        vi->cursor = a;
        break;
    }
    case 'D':
    case 'C': {
        // A count takes in further lines, so 2D removes up to the end of the next line, but the
        // newline that ends the range stays.
        size_t le = line_end(lines_from(vi->cursor, static_cast<long>(n) - 1, nullptr));
        cut_or_copy(vi->cursor, le, false, false);
        if (k == 'C') enter_insert(vi->cursor);
        break;
    }
    case 'J':
        join_lines(n);
        break;
    case 'r':
        replace_chars(n);
        break;
    case '~':
        toggle_case(n);
        break;
    case 'p':
    case 'P':
        put_register(k == 'p', n);
        break;
    case 'u':
        undo_last();
        break;
    case 'U':
        restore_line();
        break;
    case '.':
        repeat_change();
        break;
    case 'Z':
        zz_command();
        break;
    case 'Y': {
        size_t a, b;
        bool lines;
        if (motion_range('Y', 'Y', n, &a, &b, &lines)) cut_or_copy(a, b, true, true);
        else signal_error();
        break;
    }
    case 'c':
    case 'd':
    case 'y':
    case '<':
    case '>':
        do_operator(k);
        break;
    default:
        not_implemented(k);
    }
}

// Keys after which do_key() keeps the place the cursor came from in context_mark, where '' finds
// it.
constexpr char jump_keys[] = ":%{}'GHLMz/?Nn";

}  // namespace

void stop_recording() { vi->recording = false; }

// Takes one key through the current mode. The flags of the last key are moved on or cleared first,
// because the commands set them again as they run. The checks after the command go from the text
// to the cursor to the mode, as the later ones need a text that is not empty and a cursor inside
// it.
void do_key(int c) {
    vi->command_failed = false;
    vi->last_vertical = vi->vertical_move;
    vi->vertical_move = false;
    vi->keep_register = false;
    size_t before = vi->cursor;
    bool digit = false;

    if (vi->input_mode == MODE_REPLACE) {
        replace_key(c);
    } else if (vi->input_mode == MODE_INSERT) {
        insert_key(c);
    } else if ((c >= '1' && c <= '9') || (c == '0' && vi->repeat_count)) {
        vi->repeat_count = std::min(vi->repeat_count * 10 + static_cast<unsigned>(c - '0'), MAX_COUNT);
        digit = true;
        vi->keep_register = true;
        // A count typed between two vertical moves must not break the run, so that j3j keeps its
        // column.
        vi->vertical_move = vi->last_vertical;
    } else {
        vi->chain_undo = false;
        command_key(c);
    }

    // Bookkeeping after every command.
    if (vi->len == 0) {
        insert_text(0, "\n", 1, vi->undo != nullptr);
        vi->cursor = 0;
    }
    if (vi->cursor >= vi->len) {
        vi->cursor = vi->len - 1;
        signal_error();
    }
    if (vi->cursor != before && c > 0 && c < 128 && strchr(jump_keys, c) && vi->input_mode == MODE_COMMAND)
        vi->context_mark = before;
    if (!digit) vi->repeat_count = 0;
    if (vi->input_mode == MODE_COMMAND) {
        // In command mode the cursor rests on a newline only when the line is empty, so at the end
        // of a longer line it steps back onto the last character.
        if (vi->text[vi->cursor] == '\n' && vi->cursor > line_start(vi->cursor)) vi->cursor--;
        if (!vi->keep_register) vi->active_register = REG_DEFAULT;
    }
}
