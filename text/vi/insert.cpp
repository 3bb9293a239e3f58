// vi's insert and replace modes: typed text with its undo gathering,
// autoindent, Ctrl-V, Ctrl-D, expandtab, showmatch, erasing, and the
// movement keys that work while typing.
#include "text/vi/vi.h"

namespace {

// Spaces and tabs both count, and a newline does not, so scans that use this test stop at the end
// of the line by themselves.
bool is_indent(char c) { return c == ' ' || c == '\t'; }

// Indentation of the given width: tabs for full tab stops, unless
// expandtab asks for spaces only.
std::string indentation(size_t width) {
    std::string s;
    if (!(vi->options & OPT_EXPANDTAB)) {
        // With a tabstop of 4, a width of 10 gives two tabs and two spaces; under expandtab it
        // gives ten spaces.
        s.append(width / vi->tabstop, '\t');
        width %= vi->tabstop;
    }
    s.append(width, ' ');
    return s;
}

// Sends the bytes through insert_typed one by one, as single keys go, and leaves the cursor just
// after the last one.
void type_text(const std::string& s) {
    for (char c : s) insert_typed(vi->cursor++, c);
}

// Ends typing in a fixed order: the gathered text is flushed, an unused autoindent is taken away,
// and the cursor then steps back one character unless it is at the line start.
void leave_insert() {
    flush_pending_insert();
    if (vi->autoindent_at != NO_POS && line_start(vi->cursor) == vi->autoindent_at) {
        size_t ls = vi->autoindent_at, le = line_end(ls);
        // Equal length and nothing but blanks mean that the line still holds just its automatic
        // indentation. After an indent of 4 bytes, one more typed space makes the length 5 and the
        // line is kept.
        if (le - ls == vi->autoindent_len) {
            bool blank = true;
            for (size_t q = ls; q < le; q++) blank = blank && is_indent(vi->text[q]);
            if (blank) {
                remove_span(ls, le, true);
                vi->cursor = ls;
            }
        }
    }
    vi->autoindent_at = NO_POS;
    vi->input_mode = MODE_COMMAND;
    stop_recording();
    if (vi->cursor > line_start(vi->cursor)) vi->cursor--;
}

// The movement keys while typing; true when k was one of them.
bool typing_movement(int k) {
    size_t& cur = vi->cursor;
    switch (k) {
    case KC_LEFT:
        // Left and Right stay within the line; while typing, the cursor may rest on the newline
        // itself, so that text can be added at the end.
        if (cur > line_start(cur)) cur--;
        break;
    case KC_RIGHT:
        if (vi->text[cur] != '\n') cur++;
        break;
    case KC_HOME:
        cur = line_start(cur);
        break;
    case KC_END:
        cur = line_end(cur);
        break;
    case KC_UP:
    case KC_DOWN: {
        size_t col = display_column(cur);
        size_t ls = line_start(cur);
        if (k == KC_UP) {
            // The key is used up even when there is no line to go to, so the caller must not type
            // it as text.
            if (ls == 0) return true;
            cur = pos_at_column(line_start(ls - 1), col);
        } else {
            size_t le = line_end(cur);
            if (le + 1 >= vi->len) return true;
            cur = pos_at_column(le + 1, col);
        }
        break;
    }
    case KC_PAGE_UP:
    case KC_PAGE_DOWN: {
        // With 24 rows this moves 22 lines, one fewer than the 23 text rows; with 2 rows it moves
        // none. Unlike Up and Down, paging lands on a line start instead of keeping the column.
        long n = static_cast<long>(vi->rows) - 2;
        size_t p = line_start(cur);
        for (long i = 0; i < n; i++) {
            if (k == KC_PAGE_UP) {
                if (p == 0) break;
                p = line_start(p - 1);
            } else {
                size_t e = line_end(p);
                if (e + 1 >= vi->len) break;
                p = e + 1;
            }
        }
        cur = p;
        break;
    }
    case KC_DELETE:
        // The newline is left alone, so Delete does not join lines.
        if (vi->text[cur] != '\n') remove_span(cur, cur + 1, true);
        break;
    default:
        return false;
    }
    // Closes the gathered typing, so that text typed at the new place does not continue the
    // earlier run.
    flush_pending_insert();
    return true;
}

// Takes backspace and delete as well as the terminal's own erase character; a zero in the saved
// settings means that there is none, so a zero byte is not an erase.
bool is_erase(int c) {
    unsigned char erase = vi->tty_saved ? vi->saved_tty.c_cc[VERASE] : 127;
    return c == 8 || c == 127 || (erase && c == erase);
}

// Expects the closing bracket to be just before the cursor. For "(a(b))" with the cursor at 6, the
// bracket at 4 raises depth to 1, the one at 2 lowers it to 0, and the one at 0 is the match.
void show_match(int c) {
    char open = c == ')' ? '(' : c == ']' ? '[' : '{';
    int depth = 0;
    // The test lowers q before the body runs, so the search starts one byte before the typed
    // bracket and still reaches position 0.
    for (size_t q = vi->cursor - 1; q-- > 0;) {
        if (vi->text[q] == c) depth++;
        else if (vi->text[q] == open && depth-- == 0) {
            show_cursor_briefly(q, 400);
            return;
        }
    }
    signal_error();
}

// Measures the indentation to the left of the cursor in columns and builds it anew for the next
// line, so its mix of tabs and spaces follows the current options, not the old line.
void newline_with_indent() {
    std::string indent;
    if (vi->options & OPT_AUTOINDENT) {
        size_t ls = line_start(vi->cursor);
        size_t q = ls;
        while (q < vi->cursor && is_indent(vi->text[q])) q++;
        size_t width = display_column(q);
        indent = indentation(width);
        // A line of nothing but its indentation gives it to the new line.
        size_t le = line_end(ls);
        // True when the cursor stands at the end of a line made of blanks only; that line is then
        // emptied before the newline goes in.
        bool only_indent = q == le && q > ls;
        if (only_indent) {
            remove_span(ls, le, true);
            vi->cursor = ls;
        }
    }
    insert_typed(vi->cursor++, '\n');
    type_text(indent);
    // Taken after the indentation is typed, when the cursor is already on the new line.
    // leave_insert compares this position and the byte length to tell whether anything was added.
    vi->autoindent_at = indent.empty() ? NO_POS : line_start(vi->cursor);
    vi->autoindent_len = indent.size();
}

// Moves the indentation back to the previous tab stop and rewrites it whole. With a tabstop of 8,
// column 10 goes to 8 and column 8 goes to 0.
void dedent() {
    size_t ls = line_start(vi->cursor);
    size_t fnb = first_non_blank(ls);
    // Without indentation there is nothing to take back, and the col - 1 below would wrap around
    // at column 0.
    if (fnb == ls) return;
    size_t col = display_column(fnb);
    size_t target = (col - 1) / vi->tabstop * vi->tabstop;
    std::string s = indentation(target);
    remove_span(ls, fnb, true);
    insert_text(ls, s.data(), s.size(), true);
    // A cursor on the text stays on the same character: at offset 12 behind ten spaces that become
    // one tab, it moves to 3. A cursor inside the old indentation goes to the end of the new one.
    if (vi->cursor >= fnb) vi->cursor = vi->cursor - (fnb - ls) + s.size();
    else vi->cursor = ls + s.size();
}

}  // namespace

std::string line_indent(size_t p) {
    size_t ls = line_start(p), q = ls;
    while (q < vi->len && is_indent(vi->text[q])) q++;
    return std::string(vi->text + ls, q - ls);
}

void enter_insert(size_t at) {
    vi->cursor = at;
    vi->input_mode = MODE_INSERT;
    // Forgets the autoindented line of an earlier insertion, so that leave_insert does not strip a
    // line on account of it.
    vi->autoindent_at = NO_POS;
}

void insert_key(int c) {
    if (c == KC_INSERT) {
        flush_pending_insert();
        vi->input_mode = MODE_REPLACE;
        // Erasing in replace mode stops at this position, and the record of overwritten bytes
        // starts empty with it.
        vi->replace_start = vi->cursor;
        vi->replaced.clear();
        return;
    }
    if (typing_movement(c)) return;
    if (c == 27) {
        leave_insert();
        return;
    }
    if (c == 22) {  // Ctrl-V
        out_str("^");
        flush_out();
        // The key is taken as it is, so Ctrl-V followed by Esc puts byte 27 into the text instead
        // of ending the mode. Codes outside a byte are dropped.
        int k = next_key();
        if (k >= 0 && k < 256) insert_typed(vi->cursor++, static_cast<char>(k));
        return;
    }
    if (c == 4) {
        dedent();
        return;
    }
    if (c == '\t' && (vi->options & OPT_EXPANDTAB)) {
        size_t col = display_column(vi->cursor);
        // Fills up to the next tab stop: with a tabstop of 8, column 10 gets 6 spaces and column 8
        // gets 8.
        type_text(std::string(vi->tabstop - col % vi->tabstop, ' '));
        return;
    }
    if (is_erase(c)) {
        // In replace mode erasing goes through the record kept by replace_key, so nothing is
        // removed here.
        if (vi->input_mode == MODE_REPLACE) return;
        if (vi->cursor == 0) return;
        // At the start of a line this removes the newline before it and joins the two lines.
        remove_span(vi->cursor - 1, vi->cursor, true);
        vi->cursor--;
        return;
    }
    // Raw mode turns off the translation of carriage return, so Enter arrives as '\r'.
    if (c == '\r' || c == '\n') {
        newline_with_indent();
        return;
    }
    if (c < 0 || c > 255) return;
    insert_typed(vi->cursor++, static_cast<char>(c));
    if ((vi->options & OPT_SHOWMATCH) && (c == ')' || c == ']' || c == '}')) show_match(c);
}

// Replace mode: each key overwrites the character under the cursor; the
// overwritten bytes are kept so that erasing brings them back.
void replace_key(int c) {
    if (c == KC_INSERT) {
        flush_pending_insert();
        vi->input_mode = MODE_INSERT;
        return;
    }
    if (is_erase(c)) {
        // With nothing recorded to bring back, the cursor at most steps left, within the line and
        // not past where replacing began.
        if (vi->cursor <= vi->replace_start || vi->replaced.size() < 2) {
            if (vi->cursor > vi->replace_start && vi->cursor > line_start(vi->cursor)) vi->cursor--;
            return;
        }
        // The record holds pairs of a kind and a byte. Typing x over the a of "abc" records 'r'
        // and 'a'; erasing removes the x and puts the a back. Kind 'i' marks a key that overwrote
        // nothing, so removal is enough.
        char kind = vi->replaced[vi->replaced.size() - 2];
        char old = vi->replaced.back();
        vi->replaced.resize(vi->replaced.size() - 2);
        vi->cursor--;
        remove_span(vi->cursor, vi->cursor + 1, true);
        if (kind == 'r') insert_text(vi->cursor, &old, 1, true);
        return;
    }
    if (typing_movement(c)) return;
    if (c == 27) {
        leave_insert();
        return;
    }
    if (c < 0 || c > 255) return;
    // A newline is not overwritten, since that would join the next line; the key is inserted
    // before it, and the pair gets a zero filler byte.
    if (vi->text[vi->cursor] == '\n') {
        vi->replaced += 'i';
        vi->replaced += '\0';
        insert_key(c);
        return;
    }
    vi->replaced += 'r';
    // The old byte must be saved before remove_span takes it out of the text.
    vi->replaced += vi->text[vi->cursor];
    remove_span(vi->cursor, vi->cursor + 1, true);
    insert_typed(vi->cursor++, static_cast<char>(c));
}
