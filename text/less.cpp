// less: a pager that shows files or standard input a screen at a time and
// moves through them by keys; when standard output is not a terminal (or
// the terminal is too small) it copies its input through unchanged.
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "core/omnibin.h"
#include "cmdshell/lineedit/keycode.h"

namespace {

// The masks below and opt_parse in less_main both use this string, so the two agree on which bit
// stands for which letter.
constexpr char LESS_OPTS[] = "EMmN~IFsX";
enum : uint32_t {
    OPT_E = opt_bit(LESS_OPTS, 'E'),
    OPT_N = opt_bit(LESS_OPTS, 'N'),
    OPT_TILDE = opt_bit(LESS_OPTS, '~'),
    OPT_F = opt_bit(LESS_OPTS, 'F'),
};

// Once this many display lines are held, start_line adds no more. Line numbers cannot outgrow the
// seven digits drawn for them either, and number_command refuses larger values.
constexpr size_t MAX_LINES = 9999999;
constexpr size_t READ_CHUNK = 1024;

// One display line: tabs are already expanded, and a long input line is cut into several of these
// with the same number.
struct PagerLine {
    std::string text;
    unsigned number;  // input line it belongs to
};

struct PagerState {
    std::vector<PagerLine> lines;
    bool last_open;  // the last line is still being built
    // Index into lines of the first row drawn, counted from 0.
    long top_line;
    // rows_shown is the terminal height less 2, and rows 0 to rows_shown inclusive hold text. With
    // 24 rows it is 22: text fills rows 1 to 23 and the status line is row 24, hence the
    // "rows_shown + 2" in the cursor moves.
    unsigned rows_shown, width;
    // Borrowed: it points at a literal or into a string of files, so a change to files must be
    // followed at once by switch_file, which sets it again.
    const char* file_name;
    std::vector<std::string> files;
    int file_index;  // 1-based
    // Keys come from this descriptor because descriptor 0 carries the text being shown.
    int kbd;
    struct termios saved;
    bool saved_valid;
    char buf[READ_CHUNK];
    size_t fill, pos;
    int eof_state;  // 1 more may come, 0 at end, negative after an error
    size_t column;
    unsigned next_number;
    const char* marker;
    uint32_t opts;
    bool first_screen;
    KeyBuffer kb;
    std::string out;
    // Shown once in place of the status line, then cleared by draw_status.
    std::string message;
};

PagerState* pg;

// Handlers may use only these copies.
struct termios signal_tty;
// Stays -1 until signal_tty is filled in, so the handler never applies an empty set of modes.
volatile sig_atomic_t signal_tty_fd = -1;

// This is -1 when no line has been read. It is signed so that it compares properly with top_line
// and with want.
long max_line() { return static_cast<long>(pg->lines.size()) - 1; }

void flush_out() {
    if (!pg->out.empty()) write_fully(1, pg->out.data(), pg->out.size());
    pg->out.clear();
}

void out_fmt(const char* fmt, ...) OB_PRINTF(1, 2);
// For short pieces: output beyond 127 bytes is cut. vsnprintf returns the length it would have
// needed, so the count is clamped before the append.
void out_fmt(const char* fmt, ...) {
    char b[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    if (n > 0) pg->out.append(b, std::min(static_cast<size_t>(n), sizeof b - 1));
}

void restore_tty() {
    if (pg && pg->saved_valid) tcsetattr(pg->kbd, TCSANOW, &pg->saved);
}

// Starts from the saved modes each time, so repeated calls do not add up. With ICRNL off Enter
// arrives as '\r', which is why the key switches take both '\r' and '\n'. ISIG is untouched, so
// the interrupt key still raises a signal and ends in on_signal.
void raw_tty() {
    if (!pg->saved_valid) return;
    struct termios t = pg->saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(pg->kbd, TCSANOW, &t);
}

// Gives the terminal back, then dies of the same signal so that the parent sees the true cause.
// The signal is blocked while its handler runs, so it must be unblocked for raise to act at once.
// The _exit is reached only if raise returns; for SIGTERM (15) it gives 143.
void on_signal(int sig) {
    if (signal_tty_fd >= 0) tcsetattr(signal_tty_fd, TCSANOW, &signal_tty);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// A file that cannot be opened or copied sets the status to 1, but the remaining ones are still
// copied.
int copy_through(char** files) {
    int status = 0;
    const char* stdin_only[] = {"-", nullptr};
    const char* const* names = *files ? const_cast<const char* const*>(files) : stdin_only;
    for (; *names; names++) {
        int fd = strcmp(*names, "-") == 0 ? 0 : open(*names, O_RDONLY);
        if (fd < 0) {
            warn_errno("%s", *names);
            status = 1;
            continue;
        }
        if (copy_fd_all(fd, 1) < 0) status = 1;
        if (fd) close(fd);
    }
    return status;
}

// ---- reading lines ----

void start_line() {
    if (pg->lines.size() >= MAX_LINES) return;
    pg->lines.push_back({std::string(), pg->next_number});
    pg->last_open = true;
    pg->column = 0;
}

// The 8 columns are the "%7u " that draw_screen puts before the text. less_main turns away widths
// below 20, so the subtraction cannot wrap.
size_t text_width() { return (pg->opts & OPT_N) ? pg->width - 8 : pg->width; }

// Lines are opened lazily, by the first byte after a newline. Input ending in a newline therefore
// gives no extra empty line, while a newline on its own still opens and closes an empty one.
void add_byte(unsigned char c) {
    if (!pg->last_open) start_line();
    // The line limit was reached, so the byte is dropped.
    if (!pg->last_open) return;
    std::string& t = pg->lines.back().text;
    if (c == '\n') {
        pg->last_open = false;
        pg->next_number++;
        return;
    }
    if (c == '\b') {
        if (!t.empty() && pg->column > 0) {
            t.pop_back();
            pg->column--;
        }
        return;
    }
    if (c == '\t') {
        // Spaces up to the next multiple of 8: at column 5 that is 3. If they would not fit, the
        // tab moves to a new display line and takes all 8 there.
        size_t n = 8 - pg->column % 8;
        if (pg->column + n > text_width()) {
            start_line();
            n = 8;
        }
        pg->lines.back().text.append(n, ' ');
        pg->column += n;
        return;
    }
    if (pg->column + 1 > text_width()) {
        // A long line continues on the next display line, same number.
        start_line();
        if (!pg->last_open) return;
    }
    // A NUL is kept as '\n', a byte that cannot otherwise occur in a line's text; put_text draws
    // it as ^@.
    pg->lines.back().text += c == 0 ? '\n' : static_cast<char>(c);
    pg->column++;
}

// Reads more input, waiting only briefly when none is ready yet; returns
// false when nothing more came.
bool read_more() {
    // False means either "nothing yet" or "ended"; callers tell the two apart by eof_state.
    if (pg->eof_state <= 0) return false;
    ssize_t n = read(0, pg->buf, READ_CHUNK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        struct pollfd pfd = {0, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) return false;
        n = read(0, pg->buf, READ_CHUNK);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    }
    if (n < 0) {
        pg->eof_state = -1;
        pg->message = "read error";
        return false;
    }
    if (n == 0) {
        pg->eof_state = 0;
        return false;
    }
    for (ssize_t i = 0; i < n; i++) add_byte(static_cast<unsigned char>(pg->buf[i]));
    return true;
}

// Reads until display line want exists or the input ends.
void fill_to(long want) {
    while (max_line() < want && pg->eof_state > 0) {
        if (!read_more() && pg->eof_state > 0) {
            // Nothing ready yet: try a few more times before drawing.
            int tries = 0;
            while (tries++ < 3 && !read_more() && pg->eof_state > 0) {
            }
            // Give up for now, after about 80 ms of silence, so that a slow pipe does not hold up
            // the keys. Callers must therefore check max_line() again and not assume that want
            // exists.
            if (max_line() < want && pg->eof_state > 0) break;
        }
    }
}

// Asks for one line more than the screen holds. A file that just fits is thus read on to its end,
// and eof_state can tell that nothing follows.
void fill_screen() { fill_to(pg->top_line + pg->rows_shown + 1); }

// Unlike fill_to this does not give up on slow input; the poll keeps it from spinning while it
// waits.
void fill_all() {
    while (pg->eof_state > 0) {
        if (!read_more() && pg->eof_state > 0) {
            struct pollfd pfd = {0, POLLIN, 0};
            poll(&pfd, 1, 100);
        }
    }
}

// Whatever is opened ends up on descriptor 0, the one read_more reads. On failure nothing has been
// changed, and the caller must reset the state. The name is kept as a pointer, so it must outlive
// the display of the file.
bool open_input(const char* name) {
    int fd;
    if (!name || strcmp(name, "-") == 0) {
        fd = 0;
        pg->file_name = "standard input";
    } else {
        fd = open(name, O_RDONLY);
        if (fd < 0) return false;
        if (fd != 0) {
            dup2(fd, 0);
            close(fd);
        }
        pg->file_name = name;
    }
    // Without this, a read from a quiet pipe would block and no key could be handled.
    set_nonblock(0);
    pg->lines.clear();
    pg->last_open = false;
    pg->top_line = 0;
    pg->eof_state = 1;
    pg->next_number = 1;
    pg->column = 0;
    pg->first_screen = true;
    fill_screen();
    return true;
}

// ---- drawing ----

void put_text(const std::string& s) {
    // Indexed by control code: 27 gives '[', so an escape is drawn as ^[. Entry 10 is '@' rather
    // than 'J' because add_byte stores NUL as byte 10.
    static const char names[] = "@ABCDEFGHI@KLMNOPQRSTUVWXYZ[\\]^_";
    for (unsigned char c : s) {
        // Control bytes are drawn in reverse video instead of being sent, so that they do not act
        // on the terminal. Tab (9) is left out because add_byte has already expanded it.
        if ((c >= 1 && c <= 8) || (c >= 10 && c <= 31) || c == 127 || c == 155) {
            char ch = c == 127 ? '?' : c == 155 ? '{' : names[c];
            out_fmt("\033[7m^%c\033[m", ch);
        } else {
            pg->out += static_cast<char>(c);
        }
    }
}

bool at_end() { return pg->eof_state <= 0 && pg->top_line + static_cast<long>(pg->rows_shown) >= max_line(); }

[[noreturn]] void quit_pager(int status);

// The first case that holds wins: a pending message, the file name at the top, (END), then the
// plain prompt. A short file viewed from its top therefore shows its name, not (END).
void draw_status() {
    out_fmt("\033[%u;0H\033[K", pg->rows_shown + 2);
    if (!pg->message.empty()) {
        // Cut to the width so that the status row does not wrap and scroll the screen.
        std::string m = pg->message.substr(0, pg->width);
        out_fmt("\033[7m%s\033[m", m.c_str());
        pg->message.clear();
    } else if (pg->top_line == 0) {
        out_fmt("\033[7m%s", pg->file_name);
        if (pg->files.size() > 1) out_fmt(" (file %i of %i)", pg->file_index, static_cast<int>(pg->files.size()));
        pg->out += "\033[m";
    } else if (at_end()) {
        pg->out += "\033[7m(END)\033[m";
    } else {
        pg->out += ":";
    }
}

void draw_screen() {
    fill_screen();
    // top_line may be stale, as when switch_file fails and empties lines; an empty list gives 0.
    if (pg->top_line > max_line()) pg->top_line = std::max(0L, max_line());
    for (unsigned r = 0; r <= pg->rows_shown; r++) {
        long i = pg->top_line + r;
        out_fmt("\033[%u;1H\033[K", r + 1);
        if (i > max_line()) {
            pg->out += pg->marker;
            continue;
        }
        const PagerLine& l = pg->lines[static_cast<size_t>(i)];
        if (pg->opts & OPT_N) {
            // Compares with the previous display line, not the row above on screen, so a
            // continuation at the top of the screen stays unnumbered.
            bool first = i == 0 || pg->lines[static_cast<size_t>(i - 1)].number != l.number;
            if (first) out_fmt("%7u ", l.number);
            else pg->out += "        ";
        }
        put_text(l.text);
    }
    // Both options wait until the end of input is known. E quits whenever the last line is in
    // view, F only when the first screen of a file shows all of it. quit_pager flushes what was
    // drawn above, so the text still appears.
    if ((pg->opts & (OPT_E | OPT_F)) && pg->eof_state <= 0) {
        bool last_visible = max_line() <= pg->top_line + static_cast<long>(pg->rows_shown);
        if ((pg->opts & OPT_E) && last_visible) quit_pager(0);
        if ((pg->opts & OPT_F) && pg->first_screen && pg->top_line == 0 && last_visible) quit_pager(0);
    }
    pg->first_screen = false;
    draw_status();
    flush_out();
}

void quit_pager(int status) {
    out_fmt("\033[%u;0H\033[K", pg->rows_shown + 2);
    flush_out();
    fatal_exit_code = static_cast<unsigned char>(status);
    common_exit();  // the exit hook gives the terminal back
}

// ---- moving ----

void forward(long n) {
    fill_to(pg->top_line + pg->rows_shown + n);
    long last_top = std::max(0L, max_line() - static_cast<long>(pg->rows_shown));
    pg->top_line = std::min(pg->top_line + n, std::max(last_top, pg->top_line));
}

void back(long n) { pg->top_line = std::max(0L, pg->top_line - n); }

void goto_end() {
    fill_all();
    pg->top_line = std::max(0L, max_line() - static_cast<long>(pg->rows_shown));
}

// Numbers never decrease along lines, so the first match is the first display line of that input
// line. If the input runs out first, the last line read goes to the top.
void goto_input_line(unsigned long n) {
    for (long i = 0;; i++) {
        if (i > max_line()) {
            fill_to(i);
            if (i > max_line()) {
                pg->top_line = std::max(0L, max_line());
                return;
            }
        }
        if (pg->lines[static_cast<size_t>(i)].number >= n) {
            pg->top_line = i;
            return;
        }
    }
}

// The terminal is raw only while a key is awaited. Pending output goes out first, since the wait
// has no time limit and the user must see the screen or prompt.
int read_key() {
    flush_out();
    raw_tty();
    int64_t v;
    do v = read_key_code(pg->kbd, &pg->kb, -1);
    while (static_cast<int32_t>(v) == KC_NONE && (errno == EINTR || errno == EAGAIN));
    restore_tty();
    int k = static_cast<int32_t>(v);
    // No key and no reason to retry: the keyboard is gone, so leave rather than loop.
    if (k == KC_NONE) quit_pager(0);
    return k;
}

std::string prompt_line(const char* prompt) {
    out_fmt("\033[%u;0H\033[K%s", pg->rows_shown + 2, prompt);
    std::string s;
    for (;;) {
        int k = read_key();
        if (k == '\r' || k == '\n') break;
        // Terminals send either code for the backspace key.
        if (k == 8 || k == 127) {
            if (!s.empty()) {
                s.pop_back();
                pg->out += "\b \b";
            }
            continue;
        }
        // The echo is done here because raw_tty turns it off. The limit keeps prompt and answer on
        // one row: "Examine: " takes 9 columns, so at width 80 up to 70 characters are accepted.
        if (k >= 32 && k < 256 && s.size() + strlen(prompt) + 1 < pg->width) {
            s += static_cast<char>(k);
            pg->out += static_cast<char>(k);
        }
    }
    return s;
}

// index counts from 1 and must lie within files.
void switch_file(int index) {
    pg->file_index = index;
    if (!open_input(pg->files[static_cast<size_t>(index - 1)].c_str())) {
        pg->file_name = pg->files[static_cast<size_t>(index - 1)].c_str();
        pg->lines.clear();
        // Descriptor 0 still holds the previous input; marking the end stops fill_screen from
        // reading it under the new name.
        pg->eof_state = 0;
        pg->message = "Cannot read this file";
    }
}

void examine() {
    std::string name = prompt_line("Examine: ");
    // A trial open before the list is replaced: if it fails, the current file and list stay as
    // they are.
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        pg->message = "Cannot read this file";
        return;
    }
    close(fd);
    pg->files.assign(1, name);
    switch_file(1);
}

void log_file() {
    std::string name = prompt_line("Log file: ");
    FILE* f = fopen(name.c_str(), "w");
    if (!f) {
        pg->message = "Error opening log file";
        return;
    }
    // Writes display lines as held in memory: wrapped, with tabs expanded, and just those read so
    // far.
    for (const PagerLine& l : pg->lines) {
        fwrite(l.text.data(), 1, l.text.size(), f);
        fputc('\n', f);
    }
    // Buffered data may reach the disk only at fclose, so its result counts too.
    pg->message = fclose(f) == 0 ? "Done" : "Error opening log file";
}

void colon_command() {
    out_fmt("\033[%u;0H\033[K:", pg->rows_shown + 2);
    int k = read_key();
    int count = static_cast<int>(pg->files.size());
    switch (k) {
    case 'n':
        if (pg->file_index < count) switch_file(pg->file_index + 1);
        else pg->message = "No next file";
        break;
    case 'p':
        if (pg->file_index > 1) switch_file(pg->file_index - 1);
        else pg->message = "No previous file";
        break;
    case 'x':
        switch_file(1);
        break;
    case 'e':
        examine();
        break;
    case 'd':
        // The last remaining file cannot be removed, so the list stays usable. Removing file 3 of
        // 4 shows file 2; removing file 1 shows the one that takes its place.
        if (count > 1) {
            pg->files.erase(pg->files.begin() + (pg->file_index - 1));
            switch_file(pg->file_index == 1 ? 1 : pg->file_index - 1);
        }
        break;
    case 'q':
        quit_pager(0);
    }
}

// Gathers digits starting with k; the first key that is not taken as a digit picks the command.
// Here 'd' and 'z' move by n lines, not by half or full screens.
void number_command(int k) {
    std::string digits(1, static_cast<char>(k));
    out_fmt("\033[%u;0H\033[K:%c", pg->rows_shown + 2, k);
    for (;;) {
        k = read_key();
        if (k >= '0' && k <= '9' && digits.size() < 15) {
            digits += static_cast<char>(k);
            pg->out += static_cast<char>(k);
            continue;
        }
        break;
    }
    unsigned long n = strtoul(digits.c_str(), nullptr, 10);
    // Zero and numbers beyond the line limit cancel the command.
    if (n == 0 || n >= 10000000) return;
    switch (k) {
    case '\r':
    case '\n':
    case ' ':
    case 'd':
    case 'e':
    case 'z':
    case KC_DOWN:
        forward(static_cast<long>(n));
        break;
    case 'b':
    case 'u':
    case 'w':
    case 'y':
    case KC_UP:
        back(static_cast<long>(n));
        break;
    case 'g':
    case '<':
    case '>':
    case 'G':
        goto_input_line(n);
        break;
    case '%':
    case 'p': {
        long total = max_line() + 1;
        // Measured over the lines read so far: 50% of 200 lines gives index 99, the 100th line.
        // Small results such as -1 are raised to 0, and values over 100 stop at the last line.
        long idx = static_cast<long>(n) * total / 100 - 1;
        pg->top_line = std::max(0L, std::min(idx, max_line()));
        break;
    }
    }
}

}  // namespace

int less_main(int, char** argv) {
    // Static, so it starts zeroed (saved_valid false, no options) and is still there when the exit
    // hook runs.
    static PagerState state;
    pg = &state;
    pg->opts = opt_parse(argv, LESS_OPTS);
    char** files = argv + optind;
    if (!isatty(1)) return copy_through(files);
    // With no file and a terminal as standard input there is nothing to page.
    if (!*files && isatty(0)) print_usage_and_exit();

    // Prefer the terminal the output goes to, then the controlling one, then standard output
    // itself.
    const char* tty = ttyname(1);
    pg->kbd = tty ? open(tty, O_RDONLY) : -1;
    if (pg->kbd < 0) pg->kbd = open("/dev/tty", O_RDONLY);
    if (pg->kbd < 0) pg->kbd = 1;
    if (tcgetattr(pg->kbd, &pg->saved) == 0) {
        pg->saved_valid = true;
        // Filled before the descriptor is published and before the handlers are installed.
        signal_tty = pg->saved;
        signal_tty_fd = pg->kbd;
    }
    unsigned width = 80, height = 24;
    get_terminal_size(pg->kbd, &width, &height);
    if (width < 20 || height <= 2) return copy_through(files);
    pg->width = width;
    pg->rows_shown = height - 2;
    pg->marker = (pg->opts & OPT_TILDE) ? "" : "~";
    exit_hook = restore_tty;

    static const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ};
    for (int s : signals) signal(s, on_signal);

    // The list is complete before switch_file runs, since growing it later could move the string
    // file_name points to.
    for (char** f = files; *f; f++) pg->files.emplace_back(*f);
    if (pg->files.empty()) {
        // files stays empty for standard input, so ":n" and ":p" find no neighbour and report
        // that.
        pg->file_index = 1;
        open_input(nullptr);
    } else {
        switch_file(1);
    }
    draw_screen();
    for (;;) {
        int k = read_key();
        switch (k) {
        case KC_DOWN:
        case 'j':
        case 'e':
        case '\r':
        case '\n':
            forward(1);
            break;
        case KC_UP:
        case 'k':
        case 'y':
            back(1);
            break;
        case ' ':
        case 'f':
        case 'z':
        case KC_PAGE_DOWN:
            // A full page is rows_shown + 1 lines, the number of text rows, so no line is
            // repeated.
            forward(pg->rows_shown + 1);
            break;
        case 'b':
        case 'w':
        case KC_PAGE_UP:
            back(pg->rows_shown + 1);
            break;
        case 'd':
            forward((pg->rows_shown + 1) / 2);
            break;
        case 'u':
            back((pg->rows_shown + 1) / 2);
            break;
        case 'g':
        case '<':
        case 'p':
        case '%':
        case KC_HOME:
            pg->top_line = 0;
            break;
        case 'G':
        case '>':
        case KC_END:
            goto_end();
            break;
        case 'r':
        case 'R':
            // Nothing to do: the draw_screen after the switch repaints everything.
            break;
        case 'q':
        case 'Q':
            quit_pager(0);
        case 'E':
            examine();
            break;
        case 's':
            log_file();
            break;
        case ':':
            colon_command();
            break;
        default:
            if (k >= '0' && k <= '9') number_command(k);
            break;
        }
        draw_screen();
    }
}
