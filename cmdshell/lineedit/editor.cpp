// edit_line: reads one line from the terminal in raw mode with the editing
// keys, history recall and search, and Tab completion. The screen is kept in
// step with a model of where the cursor is: cells counted from the start of
// the prompt's last line, wrapping at the terminal width.
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <termios.h>

#include "core/omnibin.h"
#include "cmdshell/lineedit/lineedit.h"

namespace {

constexpr char BELL = 7;

// Set by the SIGWINCH handler while a line is read.
volatile sig_atomic_t window_changed;

void note_window_change(int) { window_changed = 1; }

struct LineState {
    LineEditState* opt;
    unsigned width = 80;
    std::string buf;
    size_t cursor = 0;
    std::string prompt_full;   // the whole expanded prompt
    std::string prompt_last;   // its last line, drawn again on redraws
    unsigned prompt_width = 0;  // visible width of prompt_last
    size_t screen = 0;          // cell the terminal's cursor is at
    std::string out;            // output not written yet
    int intr_char = -1;
    int eof_char = -1;
    // History slots for this line: a copy of the history plus the new line,
    // so that editing a recalled line leaves the history itself alone.
    std::vector<std::string> slots;
    size_t slot = 0;
    Completion completion;
    bool last_was_tab = false;
    sigset_t wait_mask;  // the signal mask while waiting for a key
    int pending_key = 0;  // a key left over from the history search
};

void flush_out(LineState* ls) {
    fflush(stdout);
    if (!ls->out.empty()) write_fully(ls->opt->out_fd, ls->out.data(), ls->out.size());
    ls->out.clear();
}

void put_code(LineState* ls, const char* fmt, unsigned n) {
    char b[32];
    snprintf(b, sizeof b, fmt, n);
    ls->out += b;
}

// Writes one character of the line; at the last column the terminal is
// taken to the next row at once, so the model never sits in a pending wrap.
void put_char(LineState* ls, char c) {
    ls->out.push_back(c);
    ls->screen++;
    if (ls->screen % ls->width == 0) ls->out += "\r\n";
}

size_t cell_of(const LineState* ls, size_t pos) { return ls->prompt_width + pos; }

// Moves the terminal's cursor to line position pos.
void move_to(LineState* ls, size_t pos) {
    size_t target = cell_of(ls, pos);
    if (target > ls->screen) {
        for (size_t i = ls->screen - ls->prompt_width; i < pos; i++) put_char(ls, ls->buf[i]);
        return;
    }
    if (target == ls->screen) return;
    unsigned rows = static_cast<unsigned>(ls->screen / ls->width - target / ls->width);
    if (rows > 0) {
        put_code(ls, "\r\033[%uA", rows);
        if (target % ls->width) put_code(ls, "\033[%uC", static_cast<unsigned>(target % ls->width));
    } else {
        unsigned n = static_cast<unsigned>(ls->screen - target);
        if (n > 4)
            put_code(ls, "\033[%uD", n);
        else
            ls->out.append(n, '\b');
    }
    ls->screen = target;
}

// After the prompt the model stands at prompt_width; a prompt that fills
// its row exactly leaves the terminal in a pending wrap, so take it down.
void put_prompt(LineState* ls, const std::string& text) {
    ls->out += text;
    ls->screen = ls->prompt_width;
    if (ls->prompt_width > 0 && ls->prompt_width % ls->width == 0) ls->out += "\r\n";
}

// Rewrites the line from the cursor on, clears what is left of an older,
// longer text and comes back.
void redraw_rest(LineState* ls) {
    size_t keep = ls->cursor;
    for (size_t i = ls->cursor; i < ls->buf.size(); i++) put_char(ls, ls->buf[i]);
    ls->out += "\033[J";
    move_to(ls, keep);
}

// Redraws the prompt's last line and the line from the prompt's row.
void redraw_all(LineState* ls) {
    unsigned rows = static_cast<unsigned>(ls->screen / ls->width);
    if (rows) put_code(ls, "\033[%uA", rows);
    ls->out += "\r";
    put_prompt(ls, ls->prompt_last);
    for (char c : ls->buf) put_char(ls, c);
    ls->out += "\033[J";
    move_to(ls, ls->cursor);
}

// Draws the whole prompt and the line at the terminal's current place.
void draw_fresh(LineState* ls) {
    put_prompt(ls, ls->prompt_full);
    for (char c : ls->buf) put_char(ls, c);
    ls->out += "\033[J";
    move_to(ls, ls->cursor);
}

void bell(LineState* ls) { ls->out.push_back(BELL); }

void set_cursor(LineState* ls, size_t pos) {
    ls->cursor = std::min(pos, ls->buf.size());
    move_to(ls, ls->cursor);
}

// Removes buf[from, to) and shows the result; the cursor ends at from.
void delete_range(LineState* ls, size_t from, size_t to) {
    to = std::min(to, ls->buf.size());
    if (from >= to) return;
    set_cursor(ls, from);
    ls->buf.erase(from, to - from);
    redraw_rest(ls);
}

void insert_text(LineState* ls, std::string_view text) {
    ls->buf.insert(ls->cursor, text);
    size_t end = ls->cursor + text.size();
    if (end == ls->buf.size()) {
        for (char c : text) put_char(ls, c);
        ls->cursor = end;
        return;
    }
    for (size_t i = ls->cursor; i < ls->buf.size(); i++) put_char(ls, ls->buf[i]);
    ls->cursor = end;
    move_to(ls, end);
}

// Words for motion and word deletion: runs of characters that are neither
// blank nor ASCII punctuation.
bool word_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return !(u == ' ' || (u >= '\t' && u <= '\r') || (u >= '!' && u <= '/') || (u >= ':' && u <= '@') ||
             (u >= '[' && u <= '`') || (u >= '{' && u <= '~'));
}

size_t word_left(const LineState* ls) {
    size_t p = ls->cursor;
    while (p > 0 && !word_char(ls->buf[p - 1])) p--;
    while (p > 0 && word_char(ls->buf[p - 1])) p--;
    return p;
}

size_t word_right(const LineState* ls) {
    size_t p = ls->cursor, n = ls->buf.size();
    while (p < n && !word_char(ls->buf[p])) p++;
    while (p < n && word_char(ls->buf[p])) p++;
    return p;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void set_line(LineState* ls, const std::string& text, size_t cursor) {
    ls->buf = text.substr(0, LINE_EDIT_MAX);
    ls->cursor = std::min(cursor, ls->buf.size());
    redraw_all(ls);
}

void history_step(LineState* ls, bool back) {
    if (back ? ls->slot == 0 : ls->slot + 1 >= ls->slots.size()) {
        bell(ls);
        return;
    }
    if (!ls->buf.empty()) ls->slots[ls->slot] = ls->buf;
    ls->slot += back ? -1 : 1;
    set_line(ls, ls->slots[ls->slot], std::string::npos);
}

// The terminal's width changed: measure it again and redraw.
void handle_resize(LineState* ls) {
    window_changed = 0;
    unsigned w = 80;
    get_terminal_size(ls->opt->in_fd, &w, nullptr);
    if (w < 2) w = 80;
    // Go up to the prompt's first row. Our rows end in hard line breaks, so
    // a terminal that rewraps its contents on a narrower window splits each
    // full old row into several; one that does not rewrap keeps them.
    // Wider windows keep the rows in both kinds; for narrower ones the
    // rewrapping kind (most terminal windows today) is assumed.
    size_t old_w = ls->width, row = ls->screen / old_w, col = ls->screen % old_w;
    size_t up = w < old_w ? row * ((old_w + w - 1) / w) + col / w : row;
    if (up) put_code(ls, "\033[%uA", static_cast<unsigned>(up));
    ls->out += "\r";
    ls->width = w;
    ls->screen = 0;
    put_prompt(ls, ls->prompt_last);
    for (char c : ls->buf) put_char(ls, c);
    ls->out += "\033[J";
    move_to(ls, ls->cursor);
}

// The next key; standard output is flushed first. KC_NONE with errno EINTR
// when the caller's signal hook asks for it (LE_INTERRUPTIBLE).
int next_key(LineState* ls) {
    LineEditState* st = ls->opt;
    for (;;) {
        if (window_changed) handle_resize(ls);
        flush_out(ls);
        bool signalled = st->hooks.signal_pending && st->hooks.signal_pending();
        if (signalled && (st->flags & LE_INTERRUPTIBLE)) {
            errno = EINTR;
            return KC_NONE;
        }
        // SIGWINCH is blocked except while waiting here, so a resize cannot
        // slip in between the check above and the wait.
        if (st->keys.bytes[0] == 0 && st->timeout_ms >= -1) {
            struct pollfd pfd = {st->in_fd, POLLIN, 0};
            struct timespec ts = {st->timeout_ms / 1000, (st->timeout_ms % 1000) * 1000000L};
            int r = ppoll(&pfd, 1, st->timeout_ms < 0 ? nullptr : &ts, &ls->wait_mask);
            if (r == 0) {
                errno = EAGAIN;
                return KC_NONE;
            }
            if (r < 0 && errno == EINTR) {
                if (window_changed || !(st->flags & LE_INTERRUPTIBLE)) continue;
                if (st->hooks.signal_pending && !st->hooks.signal_pending()) continue;
                errno = EINTR;
                return KC_NONE;
            }
        }
        int key = static_cast<int32_t>(read_key_code(st->in_fd, &st->keys, st->timeout_ms));
        if (key == KC_NONE && errno == EINTR) {
            if (window_changed || !(st->flags & LE_INTERRUPTIBLE)) continue;
            if (st->hooks.signal_pending && !st->hooks.signal_pending()) continue;
        }
        return key;
    }
}

// Puts the line of history slot i in the buffer with the cursor at the
// first match of text; false when no slot from i down to 0 contains it.
bool search_back(LineState* ls, const std::string& text, size_t from) {
    for (size_t i = from + 1; i-- > 0;) {
        size_t at = ls->slots[i].find(text);
        if (at == std::string::npos) continue;
        ls->slot = i;
        ls->buf = ls->slots[i].substr(0, LINE_EDIT_MAX);
        ls->cursor = std::min(at, ls->buf.size());
        return true;
    }
    return false;
}

void show_search_prompt(LineState* ls, const std::string& text) {
    ls->prompt_last = "(reverse-i-search)'" + text + "': ";
    ls->prompt_width = static_cast<unsigned>(ls->prompt_last.size());
}

// Ctrl-R: incremental search back through the history. Returns the key
// that ended the search, to be handled as a normal key.
int reverse_search(LineState* ls) {
    std::string saved_prompt = ls->prompt_last;
    unsigned saved_width = ls->prompt_width;
    std::string text;
    // The new line's own slot is not searched.
    size_t last = ls->slots.size() >= 2 ? ls->slots.size() - 2 : 0;
    bool have = ls->slots.size() >= 2;
    size_t match = std::min(ls->slot, last);
    show_search_prompt(ls, text);
    redraw_all(ls);
    int key;
    for (;;) {
        key = next_key(ls);
        if (key >= 32 && key <= 255 && key != 127) {
            if (text.size() < 127) {
                text.push_back(static_cast<char>(key));
                if (have && search_back(ls, text, match))
                    match = ls->slot;
                else {
                    text.pop_back();
                    bell(ls);
                }
            }
        } else if (key == 8 || key == 127) {
            if (!text.empty()) text.pop_back();
            if (have && !text.empty() && search_back(ls, text, match)) match = ls->slot;
        } else if (key == 18) {
            if (!have || text.empty() || match == 0 || !search_back(ls, text, match - 1))
                bell(ls);
            else
                match = ls->slot;
        } else {
            break;
        }
        show_search_prompt(ls, text);
        redraw_all(ls);
    }
    ls->prompt_last = saved_prompt;
    ls->prompt_width = saved_width;
    redraw_all(ls);
    return key;
}

// Shows the matches of the last completion in columns below the line.
void list_matches(LineState* ls) {
    const Completion& c = ls->completion;
    size_t longest = 0;
    for (const std::string& m : c.matches) longest = std::max(longest, m.size() - std::min(m.size(), c.display_skip));
    size_t col_width = longest + 2;
    size_t cols = ls->width / col_width;
    if (cols < 2) cols = 1;
    size_t n = c.matches.size();
    size_t rows = (n + cols - 1) / cols;
    move_to(ls, ls->buf.size());
    if (ls->screen % ls->width != 0 || ls->screen == 0) ls->out += "\n";
    for (size_t r = 0; r < rows; r++) {
        for (size_t col = 0; col < cols; col++) {
            size_t i = col * rows + r;
            if (i >= n) break;
            std::string_view name = c.matches[i];
            name.remove_prefix(std::min(name.size(), c.display_skip));
            ls->out += name;
            if ((col + 1) * rows + r < n) ls->out.append(col_width - name.size(), ' ');
            else break;
        }
        ls->out += "\n";
    }
    ls->screen = 0;
    draw_fresh(ls);
}

void complete(LineState* ls) {
    if (ls->last_was_tab && ls->completion.matches.size() > 1) {
        list_matches(ls);
        return;
    }
    Completion& c = ls->completion;
    find_completions(ls->opt, std::string_view(ls->buf).substr(0, ls->cursor), &c);
    if (c.matches.size() != 1) bell(ls);
    if (c.insert.empty()) return;
    size_t replaced = ls->cursor - c.replace_from;
    if (ls->buf.size() - replaced + c.insert.size() > LINE_EDIT_MAX) return;
    set_cursor(ls, c.replace_from);
    ls->buf.erase(c.replace_from, replaced);
    insert_text(ls, c.insert);
    // What followed the cursor may now need clearing behind it.
    if (c.insert.size() < replaced) redraw_rest(ls);
}

// Without a usable terminal: the prompt and one plain line, read a byte at
// a time so that nothing after the newline is taken from the input.
int plain_read(LineEditState* st, const std::string& prompt, std::string* line) {
    fflush(stdout);
    write_fully(st->out_fd, prompt.data(), prompt.size());
    while (line->size() < 511) {
        char c;
        ssize_t n = read_retry(st->in_fd, &c, 1);
        if (n < 0) return -1;
        if (n == 0) break;
        line->push_back(c);
        if (c == '\n') break;
    }
    return static_cast<int>(line->size());
}

// Puts the terminal back and the old SIGWINCH handling on every way out.
struct TerminalGuard {
    int fd;
    struct termios saved;
    struct sigaction old_winch;
    sigset_t old_mask;
    ~TerminalGuard() {
        tcsetattr(fd, TCSANOW, &saved);
        sigaction(SIGWINCH, &old_winch, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    }
};

// What a key's handler tells the reading loop.
enum KeyStep { KS_NEXT, KS_TAB, KS_ACCEPT, KS_PENDING };
using KeyHandler = KeyStep (*)(LineState* ls);

KeyStep key_home(LineState* ls) {
    set_cursor(ls, 0);
    return KS_NEXT;
}
KeyStep key_left(LineState* ls) {
    if (ls->cursor > 0) set_cursor(ls, ls->cursor - 1);
    return KS_NEXT;
}
KeyStep key_end(LineState* ls) {
    set_cursor(ls, ls->buf.size());
    return KS_NEXT;
}
KeyStep key_right(LineState* ls) {
    set_cursor(ls, ls->cursor + 1);
    return KS_NEXT;
}
KeyStep key_backspace(LineState* ls) {
    if (ls->cursor > 0) delete_range(ls, ls->cursor - 1, ls->cursor);
    return KS_NEXT;
}
KeyStep key_delete(LineState* ls) {
    delete_range(ls, ls->cursor, ls->cursor + 1);
    return KS_NEXT;
}
KeyStep key_complete(LineState* ls) {
    if (!(ls->opt->flags & LE_COMPLETION)) return KS_NEXT;
    complete(ls);
    return KS_TAB;
}
KeyStep key_accept(LineState*) { return KS_ACCEPT; }
KeyStep key_kill_to_end(LineState* ls) {
    ls->buf.erase(ls->cursor);
    ls->out += "\033[J";
    return KS_NEXT;
}
KeyStep key_clear_screen(LineState* ls) {
    ls->out += "\033[H\033[J";
    ls->screen = 0;
    draw_fresh(ls);
    return KS_NEXT;
}
KeyStep key_history_next(LineState* ls) {
    history_step(ls, false);
    return KS_NEXT;
}
KeyStep key_history_prev(LineState* ls) {
    history_step(ls, true);
    return KS_NEXT;
}
// The key that ended the search is handled next as if typed.
KeyStep key_search(LineState* ls) {
    ls->pending_key = reverse_search(ls);
    return KS_PENDING;
}
KeyStep key_kill_to_start(LineState* ls) {
    delete_range(ls, 0, ls->cursor);
    return KS_NEXT;
}
// Ctrl-W: the blank-separated word before the cursor.
KeyStep key_kill_blank_word(LineState* ls) {
    size_t p = ls->cursor;
    while (p > 0 && is_blank(ls->buf[p - 1])) p--;
    while (p > 0 && !is_blank(ls->buf[p - 1])) p--;
    delete_range(ls, p, ls->cursor);
    return KS_NEXT;
}
KeyStep key_word_left(LineState* ls) {
    set_cursor(ls, word_left(ls));
    return KS_NEXT;
}
KeyStep key_word_right(LineState* ls) {
    set_cursor(ls, word_right(ls));
    return KS_NEXT;
}
KeyStep key_kill_word_right(LineState* ls) {
    delete_range(ls, ls->cursor, word_right(ls));
    return KS_NEXT;
}
KeyStep key_kill_word_left(LineState* ls) {
    delete_range(ls, word_left(ls), ls->cursor);
    return KS_NEXT;
}

// Control keys and the terminal's key codes, beside their handlers; other
// bytes from 32 up are inserted.
struct KeyBinding {
    int key;
    KeyHandler handler;
};
constexpr KeyBinding key_table[] = {
    {'A' & 0x1f, key_home},          {KC_HOME, key_home},
    {'B' & 0x1f, key_left},          {KC_LEFT, key_left},
    {'E' & 0x1f, key_end},           {KC_END, key_end},
    {'F' & 0x1f, key_right},         {KC_RIGHT, key_right},
    {'H' & 0x1f, key_backspace},     {127, key_backspace},
    {'\t', key_complete},
    {'\n', key_accept},              {'\r', key_accept},
    {'K' & 0x1f, key_kill_to_end},
    {'L' & 0x1f, key_clear_screen},
    {'N' & 0x1f, key_history_next},  {KC_DOWN, key_history_next},
    {'P' & 0x1f, key_history_prev},  {KC_UP, key_history_prev},
    {'R' & 0x1f, key_search},
    {'U' & 0x1f, key_kill_to_start},
    {'W' & 0x1f, key_kill_blank_word},
    {KC_CTRL_LEFT, key_word_left},   {KC_ALT_LEFT, key_word_left},
    {KC_CTRL_RIGHT, key_word_right}, {KC_ALT_RIGHT, key_word_right},
    {KC_ALT_D, key_kill_word_right},
    {KC_ALT_BACKSPACE, key_kill_word_left},
    {KC_DELETE, key_delete},
};

const KeyBinding* find_binding(int key) {
    for (const KeyBinding& b : key_table)
        if (b.key == key) return &b;
    return nullptr;
}

int control_char(const struct termios& t, int index) {
    cc_t c = t.c_cc[index];
    return c == _POSIX_VDISABLE ? -1 : c;
}

}  // namespace

int edit_line(LineEditState* st, const char* prompt, std::string* line) {
    line->clear();
    LineState ls;
    ls.opt = st;
    ls.prompt_full = expand_prompt(st, prompt, &ls.prompt_width);
    size_t nl = ls.prompt_full.rfind('\n');
    ls.prompt_last = nl == std::string::npos ? ls.prompt_full : ls.prompt_full.substr(nl + 1);

    struct termios saved;
    if (tcgetattr(st->in_fd, &saved) != 0 || ((saved.c_lflag & ICANON) && !(saved.c_lflag & ECHO)))
        return plain_read(st, ls.prompt_full, line);
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(st->in_fd, TCSANOW, &raw) != 0) return plain_read(st, ls.prompt_full, line);
    TerminalGuard guard{st->in_fd, saved, {}, {}};
    struct sigaction winch = {};
    winch.sa_handler = note_window_change;
    sigemptyset(&winch.sa_mask);
    window_changed = 0;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGWINCH);
    sigprocmask(SIG_BLOCK, &block, &guard.old_mask);
    ls.wait_mask = guard.old_mask;
    sigdelset(&ls.wait_mask, SIGWINCH);
    sigaction(SIGWINCH, &winch, &guard.old_winch);
    ls.intr_char = control_char(saved, VINTR);
    ls.eof_char = control_char(saved, VEOF);

    if ((st->flags & LE_HISTORY) && !st->history_file.empty() && st->history.empty()) history_load(st);
    st->history_pos = st->history.size();
    ls.slots = st->history;
    ls.slots.emplace_back();
    ls.slot = ls.slots.size() - 1;

    get_terminal_size(st->in_fd, &ls.width, nullptr);
    if (ls.width < 2) ls.width = 80;
    put_prompt(&ls, ls.prompt_full);

    int result = 0;
    int pending = 0;  // a key left over from the history search
    bool have_pending = false;
    for (;;) {
        int key = have_pending ? pending : next_key(&ls);
        have_pending = false;
        if (key == KC_NONE) {
            result = errno == 0 ? 0 : -1;
            // Whatever the caller writes next goes after the text.
            if (result == -1) {
                int saved_errno = errno;
                set_cursor(&ls, ls.buf.size());
                errno = saved_errno;
            }
            break;
        }
        if (key == ls.intr_char) {
            set_cursor(&ls, ls.buf.size());
            ls.buf.clear();
            result = LINE_EDIT_INTERRUPTED;
            break;
        }
        if (key == ls.eof_char) {
            if (ls.buf.empty()) {
                result = 0;
                break;
            }
            delete_range(&ls, ls.cursor, ls.cursor + 1);
            ls.last_was_tab = false;
            continue;
        }
        KeyStep step = KS_NEXT;
        if (const KeyBinding* b = find_binding(key)) {
            step = b->handler(&ls);
        } else if (key >= 32 && key <= 255 && ls.buf.size() < LINE_EDIT_MAX) {
            char c = static_cast<char>(key);
            insert_text(&ls, std::string_view(&c, 1));
        }
        if (step == KS_PENDING) {
            pending = ls.pending_key;
            have_pending = true;
        }
        if (step == KS_ACCEPT) result = 1;
        ls.last_was_tab = step == KS_TAB;
        if (result == 1) break;
    }

    if (result == 1) {
        move_to(&ls, ls.buf.size());
        if (ls.screen == 0 || ls.screen % ls.width != 0) ls.out += "\n";
        history_add(st, ls.buf);
        *line = ls.buf + "\n";
        result = static_cast<int>(line->size());
    } else if (result == 0 || result == -1) {
        int saved_errno = errno;
        flush_out(&ls);
        errno = saved_errno;
        return result;
    }
    flush_out(&ls);
    return result;
}
