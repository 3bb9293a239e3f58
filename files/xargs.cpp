// xargs: reads items from standard input (blank-separated with quotes and
// backslashes, or NUL-terminated) and runs the command with as many of
// them as the count and size limits allow, round after round.
#include "core/omnibin.h"

namespace {

constexpr char XARGS_OPTS[] = "+trn:s:e::E:opx0";

enum : uint32_t {
    OPT_t = opt_bit(XARGS_OPTS, 't'),
    OPT_r = opt_bit(XARGS_OPTS, 'r'),
    OPT_n = opt_bit(XARGS_OPTS, 'n'),
    OPT_s = opt_bit(XARGS_OPTS, 's'),
    OPT_e = opt_bit(XARGS_OPTS, 'e'),
    OPT_E = opt_bit(XARGS_OPTS, 'E'),
    OPT_o = opt_bit(XARGS_OPTS, 'o'),
    OPT_p = opt_bit(XARGS_OPTS, 'p'),
    OPT_x = opt_bit(XARGS_OPTS, 'x'),
    OPT_0 = opt_bit(XARGS_OPTS, '0'),
};

constexpr char xargs_longopts[] = "no-run-if-empty\0\0r";

// Standard input in large blocks.
struct InputReader {
    char buf[65536];
    // The unread bytes are buf[pos] up to buf[len - 1]; pos == len means the block is used up and
    // next() must refill it.
    size_t pos = 0, len = 0;
    bool at_end = false;
    int next() {
        if (pos == len) {
            if (at_end) return -1;
            ssize_t n = read_retry(0, buf, sizeof(buf));
            // A read error ends the input just as end of file does. The flag makes that final, so
            // a terminal is not read again after its end-of-file key.
            if (n <= 0) {
                at_end = true;
                return -1;
            }
            pos = 0;
            len = static_cast<size_t>(n);
        }
        // The cast keeps byte 0xff at 255, apart from the -1 that marks the end.
        return static_cast<unsigned char>(buf[pos++]);
    }
};

struct XargsState {
    InputReader in;
    bool nul_items = false;
    const char* eof_str = nullptr;  // null or empty: none
    bool input_done = false;
};

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next item, or false at the end of the input.
bool read_item(XargsState& st, std::string& item) {
    item.clear();
    if (st.input_done) return false;
    int c;
    // Here blanks, quotes and backslashes are plain data and empty items count: "a", NUL, NUL, "b"
    // gives "a", "" and "b". An end right after a NUL adds no further item, while an unterminated
    // last item is still returned.
    if (st.nul_items) {
        c = st.in.next();
        if (c < 0) {
            st.input_done = true;
            return false;
        }
        while (c > 0) {
            item.push_back(static_cast<char>(c));
            c = st.in.next();
        }
        if (c < 0) st.input_done = true;
    } else {
        do c = st.in.next();
        while (c >= 0 && is_blank(c));
        if (c < 0) {
            st.input_done = true;
            return false;
        }
        // Holds the open quote character, or 0 outside quotes. Inside quotes, blanks, backslashes
        // and the other quote are literal, and quoted parts join their neighbours: a"b c"d becomes
        // the single item ab cd. A bare '' yields an empty item.
        int quote = 0;
        for (; c >= 0; c = st.in.next()) {
            if (quote) {
                if (c == quote) quote = 0;
                else item.push_back(static_cast<char>(c));
                continue;
            }
            if (is_blank(c)) break;
            if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '\\') {
                c = st.in.next();
                if (c < 0) break;
                item.push_back(static_cast<char>(c));
            } else {
                item.push_back(static_cast<char>(c));
            }
        }
        // A blank ends the item only outside quotes, so a quote still open here means the input
        // ran out.
        if (quote) fail_msg("unmatched %s quote", quote == '\'' ? "single" : "double");
        if (c < 0) st.input_done = true;
    }
    if (st.eof_str && *st.eof_str && item == st.eof_str) {
        // Reads the rest of the input away so that a writer on the other end of a pipe can finish
        // instead of getting a broken pipe.
        while (st.in.next() >= 0) {}
        st.input_done = true;
        return false;
    }
    return true;
}

// Leaves the line open: the caller adds the newline, or confirm_on_tty continues it with the
// prompt.
void print_command(char** args) {
    for (char** a = args; *a; a++) {
        if (a != args) fputc(' ', stderr);
        fputs(*a, stderr);
    }
}

// Asks on the terminal whether to run the command.
bool confirm_on_tty() {
    fputs(" ?...", stderr);
    fflush(stderr);
    // The answer cannot come from standard input, which carries the items.
    FILE* tty = fopen("/dev/tty", "r");
    if (!tty) fail_errno("can't open '%s'", "/dev/tty");
    bool yes = ask_yes(tty);
    fclose(tty);
    return yes;
}

// Lends the command the terminal as descriptor 0, then puts the item input back for later rounds.
// Items already buffered in InputReader are not affected.
int run_with_tty_stdin(char** args) {
    int saved = dup(0);
    int tty = open("/dev/tty", O_RDONLY);
    if (tty < 0) fail_errno("can't open '%s'", "/dev/tty");
    dup2(tty, 0);
    close(tty);
    int r = run_command(args);
    // The caller picks exit status 126 or 127 from errno, so the calls that restore descriptor 0
    // must not change it.
    int err = errno;
    dup2(saved, 0);
    close(saved);
    errno = err;
    return r;
}

}  // namespace

int xargs_main(int, char** argv) {
    const char *n_text = nullptr, *s_text = nullptr, *e_text = nullptr, *E_text = nullptr;
    uint32_t o = opt_parse_long(argv, XARGS_OPTS, xargs_longopts, &n_text, &s_text, &e_text, &E_text);
    argv += optind;

    XargsState* st = new XargsState;
    st->nul_items = o & OPT_0;
    if (o & OPT_E) st->eof_str = E_text;
    else if (o & OPT_e) st->eof_str = e_text;

    std::vector<char*> fixed;
    static char echo_word[] = "echo";
    if (*argv) {
        for (; *argv; argv++) fixed.push_back(*argv);
    } else {
        fixed.push_back(echo_word);
    }
    long long limit = s_text ? parse_dec_range(s_text, 1, 2147483647) : 30720;
    unsigned max_items = n_text ? parse_dec_range(n_text, 1, 2147483647) : 2147483647u;
    // Each word costs its length plus the terminating NUL: the default echo takes 5 of 30720 bytes
    // and leaves 30715 for items. The signed type lets an oversized command go below zero and be
    // caught next.
    for (char* w : fixed) limit -= static_cast<long long>(strlen(w)) + 1;
    if (limit <= 0) fail_msg("can't fit single argument within argument list size limit");
    const size_t space = static_cast<size_t>(limit);

    int status = 0;
    bool first_round = true;
    // pending carries the one item that was read but did not fit over to the next round, where it
    // is taken before any new input.
    std::string pending, item;
    bool have_pending = false;
    std::vector<std::string> items;
    std::vector<char*> args;
    for (;;) {
        items.clear();
        size_t used = 0;
        while (items.size() < max_items) {
            if (have_pending) {
                item.swap(pending);
                have_pending = false;
            } else if (!read_item(*st, item)) {
                break;
            }
            if (used + item.size() + 1 > space) {
                // An item too long for an empty round would not fit in a later one either, so
                // carrying it over would loop forever.
                if (items.empty()) fail_msg("argument line too long");
                pending.swap(item);
                have_pending = true;
                break;
            }
            used += item.size() + 1;
            items.push_back(item);
        }
        // Empty input still runs the command once, unless -r is given; after that, an empty round
        // means the input is used up.
        if (items.empty() && (!first_round || (o & OPT_r))) break;
        first_round = false;

        args.assign(fixed.begin(), fixed.end());
        // These pointers lead into the strings of items, so the list is filled completely first
        // and stays unchanged until the command has run.
        for (std::string& s : items) args.push_back(s.data());
        args.push_back(nullptr);

        if (o & (OPT_t | OPT_p)) {
            print_command(args.data());
            if (o & OPT_p) {
                // A refused round drops its items and leaves the status as it was.
                if (!confirm_on_tty()) continue;
            } else {
                fputc('\n', stderr);
            }
        }
        int r = (o & OPT_o) ? run_with_tty_stdin(args.data()) : run_command(args.data());
        // Negative means the command could not be started, 0 to 255 is its exit status, and 384 or
        // more is 384 plus a signal number, so 393 reports signal 9.
        if (r < 0) {
            int err = errno;
            warn_errno("can't execute '%s'", args[0]);
            status = err == ENOENT ? 127 : 126;
            break;
        }
        if (r >= 384) {
            warn_msg("'%s' terminated by signal %u", args[0], static_cast<unsigned>(r - 384));
            status = 125;
            break;
        }
        if (r == 255) {
            warn_msg("%s: exited with status 255; aborting", args[0]);
            status = 124;
            break;
        }
        // Unlike the cases above, an ordinary failure does not stop the rounds, and later
        // successes do not clear the 123.
        if (r != 0) status = 123;
    }
    delete st;
    return status;
}
