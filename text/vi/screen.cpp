// vi's terminal and screen: raw mode (restored on every way out), the
// terminal size, the screen image with full and partial refresh, the status
// line and messages, the command-line prompt, the key source with replay,
// and the signals that resize, suspend, interrupt or end the editor.
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>

#include "text/vi/vi.h"

namespace {

// The handlers do no more than set these flags; handle_pending_signals does the work later,
// outside the handler, where memory and the screen may be used.
volatile sig_atomic_t got_winch, got_tstp, got_int;
// Copies for the handlers of fatal signals, which may only use these.
struct termios signal_tty;
// Set after signal_tty has been filled, so a handler does not restore settings that are only
// partly copied.
volatile sig_atomic_t signal_tty_valid;

void on_winch(int) { got_winch = 1; }
void on_tstp(int) { got_tstp = 1; }
void on_int(int) { got_int = 1; }

// Puts the terminal back, then lets the signal end the process by its default action, so that the
// parent sees the true cause of death.
void on_fatal_signal(int sig) {
    if (signal_tty_valid) tcsetattr(0, TCSANOW, &signal_tty);
    static const char leave[] = "\033[?1049l";
    if (write(1, leave, sizeof leave - 1) < 0) {
    }
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // A signal is blocked while its handler runs; without this, the raise would stay pending and
    // the _exit below would end the process instead, with 143 for SIGTERM (15).
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for a key ends at once
    sigaction(sig, &sa, nullptr);
}

// Lines from a's line to b's line, counted up to limit only.
size_t lines_up_to(size_t a, size_t b, size_t limit) {
    size_t n = 0;
    while (a < b && n < limit) {
        const char* q = static_cast<const char*>(memchr(vi->text + a, '\n', b - a));
        if (!q) break;
        n++;
        a = static_cast<size_t>(q - vi->text) + 1;
    }
    return n;
}

// Gives the start of the line n lines above the one holding p, or the first line when there are
// fewer.
size_t back_lines(size_t p, size_t n) {
    p = line_start(p);
    while (n-- && p > 0) p = line_start(p - 1);
    return p;
}

// The image is a copy of what the terminal shows, against which update_screen compares new rows.
// One of the right size is kept; otherwise it is replaced, and its old contents are lost.
void build_image() {
    if (vi->screen_image && vi->image_rows == vi->rows && vi->image_columns == vi->columns) return;
    free(vi->screen_image);
    size_t size = static_cast<size_t>(vi->rows) * vi->columns + 8;
    vi->screen_image = static_cast<char*>(alloc_or_fail(size));
    memset(vi->screen_image, ' ', size);
    for (unsigned r = 0; r + 1 < vi->rows; r++) vi->screen_image[static_cast<size_t>(r) * vi->columns] = '~';
    vi->image_rows = vi->rows;
    vi->image_columns = vi->columns;
}

// Formats the line starting at p into row (columns bytes) from h_scroll on;
// returns the start of the next line, or the text length past the end.
size_t format_row(size_t p, char* row) {
    unsigned width = vi->columns;
    memset(row, ' ', width);
    if (p >= vi->len) {
        row[0] = '~';
        return vi->len;
    }
    size_t col = 0, h = vi->h_scroll, end_col = h + width;
    auto put = [&](char ch) {
        // col counts columns of the whole line, also those left of the window: with h_scroll at
        // 10, column 12 lands in row[2].
        if (col >= h && col < end_col) row[col - h] = ch;
        col++;
    };
    const char* t = vi->text;
    size_t q = p;
    while (q < vi->len && t[q] != '\n' && col < end_col) {
        unsigned char c = static_cast<unsigned char>(t[q]);
        if (c == '\t') {
            // Measured from the line's own column, so that scrolling sideways does not shift the
            // tab stops: at column 10 with a tabstop of 8, 6 spaces follow.
            size_t w = vi->tabstop - col % vi->tabstop;
            while (w--) put(' ');
        } else if (c < 32 || c == 127) {
            put('^');
            // Byte 1 becomes ^A, since 1 + '@' is 'A'. Each byte from 128 up is a single dot, so
            // multibyte characters are not put together.
            put(c == 127 ? '?' : static_cast<char>(c + '@'));
        } else if (c >= 128) {
            put('.');
        } else {
            put(static_cast<char>(c));
        }
        q++;
    }
    // A long line leaves q in its middle, so the rest of the line must be skipped to reach the
    // next one.
    return line_end(q) + 1;
}

// Relies on update_screen having settled top_of_screen and h_scroll, or the differences would be
// wrong. Terminal positions count from 1: column 85 with h_scroll at 45 goes to 41.
void place_cursor() {
    size_t top = vi->top_of_screen;
    size_t crow = count_newlines(top, line_start(vi->cursor));
    size_t ccol = display_column(vi->cursor);
    out_fmt("\033[%u;%uH", static_cast<unsigned>(crow + 1), static_cast<unsigned>(ccol - vi->h_scroll + 1));
}

// Leaves out escape sequences, from ESC through the first letter after it, so "\033[7mhi\033[m"
// counts as 2.
unsigned visible_length(const char* s) {
    unsigned n = 0;
    for (; *s; s++) {
        if (*s == '\033') {
            while (s[1] && !isalpha(static_cast<unsigned char>(s[1]))) s++;
            if (s[1]) s++;
            continue;
        }
        n++;
    }
    return n;
}

void vformat_message(const char* fmt, va_list ap, bool alert) {
    char text[201];
    // The text is cut to 200 bytes before the reverse video sequences go around it. Nothing is
    // drawn here; update_status shows the message.
    vsnprintf(text, sizeof text, fmt, ap);
    if (alert) snprintf(vi->message, sizeof vi->message, "\033[7m%s\033[m", text);
    else snprintf(vi->message, sizeof vi->message, "%s", text);
    vi->message_pending = true;
}

}  // namespace

// ---- output ----

void out_bytes(const char* s, size_t n) { vi->out.append(s, n); }
void out_str(const char* s) { vi->out.append(s); }

void out_fmt(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so it is capped at the 255 bytes
    // that are really in buf.
    if (n > 0) out_bytes(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// Output gathers in vi->out until this call, so a refresh reaches the terminal together and not
// piece by piece.
void flush_out() {
    if (vi->out.empty()) return;
    write_fully(1, vi->out.data(), vi->out.size());
    vi->out.clear();
}

// ---- terminal ----

void raw_mode_on() {
    struct termios t;
    if (tcgetattr(0, &t) != 0) return;
    // Kept from the first call only: later calls, such as the one after a suspension, must not
    // replace the settings that are restored at exit.
    if (!vi->tty_saved) {
        vi->saved_tty = t;
        vi->tty_saved = true;
        signal_tty = t;
        signal_tty_valid = 1;
    }
    // ISIG stays on, so Ctrl-C and Ctrl-Z still arrive as signals. Without IXON, Ctrl-S and Ctrl-Q
    // come through as keys, and without ONLCR a newline moves down without returning to the first
    // column.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    // A read waits for at least one byte, with no time limit.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    vi->raw_on = true;
}

void raw_mode_off() {
    // Gathered output goes out first, while the terminal still has the settings it was written
    // for.
    flush_out();
    if (vi->raw_on && vi->tty_saved) tcsetattr(0, TCSANOW, &vi->saved_tty);
    vi->raw_on = false;
}

// The way out on every path, the exit hook included: cooked mode and the
// normal screen come back.
void restore_terminal() {
    // May run with no editor state at all. After a first call both flags are off, so a second one
    // changes nothing more.
    if (!vi) return;
    raw_mode_off();
    if (vi->alt_screen) {
        write_fully(1, "\033[?1049l", 8);
        vi->alt_screen = false;
    }
}

// The last row belongs to the status line: 24 rows leave 23 for text.
unsigned text_rows() { return vi->rows > 1 ? vi->rows - 1 : 1; }

void query_terminal_size() {
    unsigned rows = 24, cols = 80;
    struct winsize ws = {};
    if ((ioctl(0, TIOCGWINSZ, &ws) == 0 || ioctl(1, TIOCGWINSZ, &ws) == 0) && ws.ws_row && ws.ws_col) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    } else if (isatty(0)) {
        // Ask the terminal where the cursor ends up at the far corner.
        write_fully(1, "\033[999;999H\033[6n", 15);
        int64_t v = read_key_code(0, &vi->kb, 100);
        // The low 32 bits of the result are the key code. Without a position reply, the size stays
        // at 24 by 80.
        if (static_cast<int32_t>(v) == KC_CURSOR_POS) {
            rows = static_cast<unsigned>(key_cursor_row(v));
            cols = static_cast<unsigned>(key_cursor_col(v));
        }
    }
    // Two rows are the least that hold one line of text and the status line; the upper limit
    // bounds the size of the screen image.
    vi->rows = std::min(std::max(rows, 2u), 1024u);
    vi->columns = std::min(std::max(cols, 2u), 1024u);
}

void install_signals() {
    catch_signal(SIGWINCH, on_winch);
    catch_signal(SIGTSTP, on_tstp);
    catch_signal(SIGINT, on_int);
    catch_signal(SIGTERM, on_fatal_signal);
    catch_signal(SIGHUP, on_fatal_signal);
}

// Runs in the normal flow, from next_key before each read of the terminal. Each flag is cleared
// before its work, so that a signal arriving meanwhile is seen on the next call.
void handle_pending_signals() {
    if (got_winch) {
        got_winch = 0;
        query_terminal_size();
        repaint_screen(true);
    }
    if (got_tstp) {
        got_tstp = 0;
        out_fmt("\033[%u;1H\033[K", vi->rows);
        raw_mode_off();
        // Ignoring SIGTTOU lets a change of terminal settings go through even from a background
        // process group, where it would otherwise stop the process.
        signal(SIGTTOU, SIG_IGN);
        signal(SIGTSTP, SIG_DFL);
        // With the default action in place, the process stops here and goes on from the next line
        // once continued. The handler, raw mode and the size, which may have changed meanwhile,
        // are then set up again.
        raise(SIGTSTP);
        // Continued.
        catch_signal(SIGTSTP, on_tstp);
        raw_mode_on();
        query_terminal_size();
        repaint_screen(true);
    }
    if (got_int) {
        got_int = 0;
        // Comes last because the jump does not return here. With no restart point set, the
        // interrupt is dropped.
        if (vi->restart_set) siglongjmp(vi->restart, 1);
    }
}

// ---- screen ----

void update_screen(bool full) {
    if (vi->image_rows != vi->rows || vi->image_columns != vi->columns) {
        build_image();
        full = true;
    }
    unsigned tr = text_rows();
    // The text must hold at least one byte, or len - 1 would wrap around.
    if (vi->cursor >= vi->len) vi->cursor = vi->len - 1;
    size_t cur_ls = line_start(vi->cursor);
    size_t top = line_start(std::min(vi->top_of_screen, vi->len - 1));
    if (cur_ls < top) {
        size_t d = lines_up_to(cur_ls, top, tr);
        // With 23 text rows, a cursor up to 11 lines above the top scrolls just far enough to show
        // it; from farther away its line is placed near the middle.
        top = d > tr / 2 ? back_lines(cur_ls, tr / 2) : cur_ls;
    } else {
        // Counting stops at the smallest number that settles the choice below, so a jump across a
        // large file stays cheap. For 23 rows the limit is 35: from 23 to 33 the cursor line goes
        // to the bottom row, from 34 on to the middle.
        size_t d = lines_up_to(top, cur_ls, tr + tr / 2 + 1);
        if (d >= tr) {
            top = d > tr - 1 + tr / 2 ? back_lines(cur_ls, tr / 2) : back_lines(cur_ls, tr - 1);
            // Centring near the end would show rows past it: the last line
            // goes to the bottom row instead.
            size_t max_top = back_lines(vi->len - 1, tr - 1);
            if (top > max_top) top = max_top;
        }
    }
    vi->top_of_screen = top;

    size_t ccol = display_column(vi->cursor);
    if (ccol < vi->h_scroll || ccol >= vi->h_scroll + vi->columns)
        vi->h_scroll = static_cast<unsigned>(ccol < vi->columns / 2 ? 0 : ccol - vi->columns / 2);

    std::string row(vi->columns, ' ');
    size_t p = top;
    for (unsigned r = 0; r < tr; r++) {
        p = format_row(p, row.data());
        char* img = vi->screen_image + static_cast<size_t>(r) * vi->columns;
        unsigned first = 0, last = vi->columns;
        // Narrows the output to the span that changed: "abcdef" becoming "abXYef" sends only
        // columns 3 and 4. An equal row sends nothing.
        if (!full) {
            while (first < vi->columns && img[first] == row[first]) first++;
            if (first == vi->columns) continue;
            while (last > first && img[last - 1] == row[last - 1]) last--;
        }
        out_fmt("\033[%u;%uH", r + 1, first + 1);
        out_bytes(row.data() + first, last - first);
        // The image must take exactly the bytes sent, or later comparisons would leave stale
        // characters on the screen.
        memcpy(img + first, row.data() + first, last - first);
    }
}

void repaint_screen(bool full) {
    out_str("\033[H\033[J");
    build_image();
    // The terminal was just erased, so the image must be blank too; otherwise a partial update
    // would skip cells it believes are still shown.
    memset(vi->screen_image, ' ', static_cast<size_t>(vi->rows) * vi->columns);
    vi->status_sum = 0;
    update_screen(full);
    update_status();
    place_cursor();
}

void update_status() {
    if (vi->message_pending) {
        // Cleared before anything is drawn, because the wait below can lead to a repaint, which
        // calls this method again and would show the message twice.
        vi->message_pending = false;
        out_fmt("\033[%u;1H\033[K", vi->rows);
        out_str(vi->message);
        vi->status_sum = 0;
        // A message wider than the screen wraps and disturbs the rows of text, so it is held until
        // a key comes and everything is then repainted.
        if (visible_length(vi->message) > vi->columns) {
            wait_hit_return();
            repaint_screen(true);
        }
        return;
    }
    char status[200];
    // input_mode is the index into this string, so the numbers of the modes and the letters must
    // stay in the same order.
    static const char modes[] = "-IR";
    size_t lines = line_count();
    size_t cur = line_number(vi->cursor);
    unsigned percent = lines ? static_cast<unsigned>(cur * 100 / lines) : 100;
    int n = snprintf(status, sizeof status, "%c %s%s%s %zu/%zu %u%%", modes[vi->input_mode],
                     vi->file_name ? vi->file_name : "No file", vi->read_only ? " [Readonly]" : "",
                     vi->change_count ? " [Modified]" : "", cur, lines, percent);
    if (n < 0) return;
    size_t len = std::min(static_cast<size_t>(n), sizeof status - 1);
    if (len > vi->columns) len = vi->columns;
    // The sum spares redrawing an unchanged status line. Setting status_sum to 0 elsewhere asks
    // for a redraw after the last row has been used for something else.
    unsigned sum = 1;
    for (size_t i = 0; i < len; i++) sum = sum * 31 + static_cast<unsigned char>(status[i]);
    if (sum == vi->status_sum) return;
    vi->status_sum = sum;
    out_fmt("\033[%u;1H\033[K", vi->rows);
    out_bytes(status, len);
}

// The order matters: the scroll position is settled first, and the cursor is placed last because
// drawing rows and status moves it. The result waits in vi->out for a flush.
void refresh_screen() {
    update_screen(false);
    update_status();
    place_cursor();
}

// Stores the text for the next update_status instead of showing it at once.
void set_message(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat_message(fmt, ap, false);
    va_end(ap);
}

void set_alert(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat_message(fmt, ap, true);
    va_end(ap);
}

void signal_error() {
    vi->command_failed = true;
    if (vi->options & OPT_FLASH) {
        out_str("\033[?5h");
        // Needed before the pause, or both switches would reach the terminal together and no flash
        // would be seen. The poll without descriptors is just a wait of 100 ms.
        flush_out();
        poll(nullptr, 0, 100);
        out_str("\033[?5l");
    } else {
        out_str("\a");
    }
}

void wait_hit_return() {
    out_str("\033[7m[Hit return to continue]\033[m");
    // Any key ends the wait, also one taken from the replay.
    next_key();
}

// Shows the cursor on p for a moment (showmatch), then where it belongs.
void show_cursor_briefly(size_t p, int ms) {
    size_t saved = vi->cursor;
    vi->cursor = p;
    refresh_screen();
    flush_out();
    struct pollfd pfd = {0, POLLIN, 0};
    // A key ends the pause early and stays unread for next_key.
    poll(&pfd, 1, ms);
    vi->cursor = saved;
    refresh_screen();
}

// ---- keys ----

bool key_waiting() {
    // Bytes already taken from the terminal into vi->kb are invisible to poll, so they are checked
    // first.
    if (vi->replay_pos < vi->replay.size() || vi->kb.bytes[0]) return true;
    struct pollfd pfd = {0, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0;
}

int next_key() {
    // Replayed keys come before the terminal and return before the recording step, so a repeated
    // command does not record itself again.
    if (vi->replay_pos < vi->replay.size()) {
        vi->key_from_replay = true;
        int k = vi->replay[vi->replay_pos++];
        if (vi->replay_pos == vi->replay.size()) {
            vi->replay.clear();
            vi->replay_pos = 0;
        }
        return k;
    }
    vi->key_from_replay = false;
    for (;;) {
        handle_pending_signals();
        flush_out();
        int64_t v = read_key_code(0, &vi->kb, -1);
        int k = static_cast<int32_t>(v);
        if (k == KC_NONE) {
            // A signal interrupts the read; going round the loop lets handle_pending_signals act
            // on it. On other errors the terminal is restored before the program gives up.
            if (errno == EINTR || errno == EAGAIN) continue;
            restore_terminal();
            fail_msg("can't read user input");
        }
        // A late answer to the size query is not a key press.
        if (k == KC_CURSOR_POS) continue;
        if (vi->recording) {
            // At most 126 keys are kept; beyond that the flag tells that the recording is
            // incomplete.
            if (vi->repeat_len < 126) vi->repeat_keys[vi->repeat_len++] = k;
            else vi->record_overflow = true;
        }
        return k;
    }
}

// Reads a line on the last row after the prompt; the result starts with
// the prompt character, or is empty when the prompt itself was erased.
std::string read_command_line(const char* prompt) {
    std::string line = prompt;
    out_fmt("\033[%u;1H\033[K", vi->rows);
    out_str(prompt);
    unsigned char erase = vi->tty_saved ? vi->saved_tty.c_cc[VERASE] : 127;
    for (;;) {
        int k = next_key();
        // Esc ends the line just as Enter does and returns what was typed so far.
        if (k == '\r' || k == '\n' || k == 27) break;
        if (k == 8 || k == 127 || (k == erase && erase)) {
            unsigned char last = static_cast<unsigned char>(line.back());
            line.pop_back();
            // A control character was shown as two columns, such as ^A, so both must be wiped.
            out_str(last < 32 ? "\b\b  \b\b" : "\b \b");
            if (line.empty()) break;
            continue;
        }
        // The limit of 127 bytes includes the prompt; keys beyond it and codes that are not bytes
        // are ignored.
        if (k < 1 || k > 255 || line.size() >= 127) continue;
        line += static_cast<char>(k);
        if (k < 32) {
            char caret[3] = {'^', static_cast<char>(k + '@'), 0};
            out_str(caret);
        } else {
            char c = static_cast<char>(k);
            out_bytes(&c, 1);
        }
    }
    // The prompt has overwritten the status line, so the next update must draw it again.
    vi->status_sum = 0;
    return line;
}
