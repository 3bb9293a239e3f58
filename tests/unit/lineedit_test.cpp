// The key reader, the prompt escapes, the history rules, and the line
// editor itself driven on a pseudo-terminal: a forked child runs edit_line
// on the slave side, the test types on the master side and feeds what comes
// back into a small terminal model, so the checks are on the screen the user
// would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include "cmdshell/lineedit/keycode.h"
#include "cmdshell/lineedit/lineedit.h"
#include "core/omnibin.h"

namespace {

// ---- read_key_code ----

struct KeySource {
    // fds[0] is the end the reader gets and fds[1] the end the test writes to; fds[1] is -1 once
    // closed.
    int fds[2];
    KeySource() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~KeySource() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    // All the bytes go out in one write, so a whole escape sequence is there when the reader looks
    // for its next byte.
    void send(std::string_view bytes) { ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void close_writer() {
        close(fds[1]);
        // Marks the end as closed, so the destructor does not close the same number again, which
        // might belong to another descriptor by then.
        fds[1] = -1;
    }
};

// All keys in bytes, read until the source is empty (time-out 0 after the
// last one gives KC_NONE with EAGAIN).
std::vector<int> keys_of(std::string_view bytes) {
    // The buffer has to live across the calls: bytes read along with one key but belonging to the
    // next wait in it.
    KeySource src;
    src.send(bytes);
    KeyBuffer kb{};
    std::vector<int> keys;
    for (int i = 0; i < 64; i++) {
        // The key code is the low 32 bits of the result; a cursor report carries the row and
        // column in the same 64-bit value, so the cast is needed before comparing.
        int k = static_cast<int32_t>(read_key_code(src.fds[0], &kb, 0));
        if (k == KC_NONE) {
            EXPECT_EQ(errno, EAGAIN);
            break;
        }
        keys.push_back(k);
    }
    return keys;
}

TEST(ReadKeyCode, SequencesAndBytes) {
    struct Case {
        const char* bytes;
        std::vector<int> keys;
    };
    // Bytes above 127 must come back positive: 0xe9 is 233, not the -23 a signed char would give,
    // since negative values are used for special keys.
    const Case cases[] = {
        {"a", {'a'}},
        {"ab\x01\x7f", {'a', 'b', 1, 127}},
        {"\xe9", {0xe9}},
        {"\033[A\033OA", {KC_UP, KC_UP}},
        {"\033[B\033OB\033[C\033OC\033[D\033OD", {KC_DOWN, KC_DOWN, KC_RIGHT, KC_RIGHT, KC_LEFT, KC_LEFT}},
        {"\033[H\033OH\033[1~\033[7~", {KC_HOME, KC_HOME, KC_HOME, KC_HOME}},
        {"\033[F\033OF\033[4~\033[8~", {KC_END, KC_END, KC_END, KC_END}},
        {"\033[2~\033[3~\033[5~\033[6~", {KC_INSERT, KC_DELETE, KC_PAGE_UP, KC_PAGE_DOWN}},
        {"\033[1;5C\033[1;5D\033[1;3C\033[1;3D", {KC_CTRL_RIGHT, KC_CTRL_LEFT, KC_ALT_RIGHT, KC_ALT_LEFT}},
        {"\033f\033b\033d\033\x7f\033\b", {KC_ALT_RIGHT, KC_ALT_LEFT, KC_ALT_D, KC_ALT_BACKSPACE, KC_ALT_BACKSPACE}},
        // Unknown sequences are swallowed whole; what follows is kept.
        {"\033[99~x", {'x'}},
        {"\033[1;2Ay", {'y'}},
        {"\033[[Az", {'z'}},
        {"\033OPq", {'q'}},
        {"\033xw", {'w'}},
        // An ESC with nothing after it within 50 ms is the ESC key.
        {"\033", {27}},
        {"a\033", {'a', 27}},
    };
    // Adding the comparison skips a leading ESC, so a failure message does not send a live escape
    // sequence to the terminal of whoever runs the test.
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << "bytes: " << c.bytes + (c.bytes[0] == 27);
    EXPECT_EQ(KC_ALT_RIGHT, -36);
    EXPECT_EQ(KC_CTRL_LEFT, -69);
}

TEST(ReadKeyCode, CursorPositionReport) {
    KeySource src;
    // Two valid reports are followed by three that must give no key: a zero row, a row of 40000
    // and a report with one number. The '!' shows that nothing of them is left over.
    src.send("\033[24;80R\033[1;1R\033[0;5R\033[40000;1R\033[12R!");
    KeyBuffer kb{};
    int64_t v = read_key_code(src.fds[0], &kb, 0);
    EXPECT_EQ(static_cast<int32_t>(v), KC_CURSOR_POS);
    EXPECT_EQ(key_cursor_row(v), 24);
    EXPECT_EQ(key_cursor_col(v), 80);
    // The whole 64-bit value stays negative even with the row and column packed in, so a sign test
    // works before the value is cut to 32 bits.
    EXPECT_NE(static_cast<uint64_t>(v) >> 63, 0u);
    v = read_key_code(src.fds[0], &kb, 0);
    EXPECT_EQ(static_cast<int32_t>(v), KC_CURSOR_POS);
    EXPECT_EQ(key_cursor_row(v), 1);
    EXPECT_EQ(key_cursor_col(v), 1);
    // Zero, too large, or one number only: swallowed.
    EXPECT_EQ(static_cast<int32_t>(read_key_code(src.fds[0], &kb, 0)), '!');
}

TEST(ReadKeyCode, SplitSequenceIsJoined) {
    KeySource src;
    KeyBuffer kb{};
    // The rest of the sequence is sent once the reader has taken the ESC and
    // waits for more (its 50 ms per byte), as a slow terminal line would.
    auto wait_taken = [&] {
        int pending = 1;
        // FIONREAD tells how many sent bytes are still unread. The loop ends when the count is 0,
        // and after 200000 rounds at the latest, so a stuck reader cannot hang the test.
        for (int i = 0; i < 200000 && pending > 0; i++) {
            ioctl(src.fds[0], FIONREAD, &pending);
            if (pending > 0) usleep(10);
        }
    };
    std::thread writer([&] {
        src.send("\033");
        wait_taken();
        src.send("[");
        wait_taken();
        src.send("A");
    });
    // The long time-out covers the start of the writer thread; it applies to the wait for the
    // first byte, while the later bytes have their own short limit.
    int k = static_cast<int32_t>(read_key_code(src.fds[0], &kb, 5000));
    writer.join();
    EXPECT_EQ(k, KC_UP);
    // bytes[0] is the count of stored bytes; 0 means the three pieces were used up completely.
    EXPECT_EQ(kb.bytes[0], 0);
}

TEST(ReadKeyCode, KeptBytesTimeOutsAndEnd) {
    KeySource src;
    KeyBuffer kb{};
    // Bytes already in the buffer are used before the descriptor is read.
    kb.bytes[0] = 2;
    // The buffer now reads as two stored bytes, ESC and '['. The 'D' from the descriptor completes
    // them to a Left key, and the 'k' sent with it is kept for the next call.
    kb.bytes[1] = 27;
    kb.bytes[2] = '[';
    src.send("Dk");
    EXPECT_EQ(static_cast<int32_t>(read_key_code(src.fds[0], &kb, 0)), KC_LEFT);
    EXPECT_EQ(static_cast<int32_t>(read_key_code(src.fds[0], &kb, -2)), 'k');
    // Nothing there: time-out.
    errno = 0;
    EXPECT_EQ(read_key_code(src.fds[0], &kb, 0), KC_NONE);
    EXPECT_EQ(errno, EAGAIN);
    // A sequence cut short is dropped; the next key comes through.
    src.send("\033[");
    EXPECT_EQ(read_key_code(src.fds[0], &kb, 0), KC_NONE);
    src.send("m");
    // The 'm' must arrive as itself. If the dropped ESC and '[' were still in the buffer, it would
    // be taken as the final byte of their sequence.
    EXPECT_EQ(static_cast<int32_t>(read_key_code(src.fds[0], &kb, 0)), 'm');
    // End of input: KC_NONE with errno 0.
    src.close_writer();
    // Sets errno to something else first, so the check proves that end of input clears it. Callers
    // rely on errno to tell a time-out (EAGAIN), the end (0) and an error apart.
    errno = EBADF;
    EXPECT_EQ(read_key_code(src.fds[0], &kb, -1), KC_NONE);
    EXPECT_EQ(errno, 0);
    // A read error.
    EXPECT_EQ(read_key_code(-1, &kb, -2), KC_NONE);
    EXPECT_EQ(errno, EBADF);
}

// ---- prompt escapes ----

const char* fake_variable(const char* name) {
    // PWD lies below HOME here, so \w has to shorten the path to ~/src/proj.
    if (strcmp(name, "PWD") == 0) return "/home/ann/src/proj";
    if (strcmp(name, "HOME") == 0) return "/home/ann";
    return nullptr;
}

TEST(Prompt, Escapes) {
    LineEditState st;
    st.hooks.get_variable = fake_variable;
    // The initializer zeroes the whole array and gethostname gets one byte less, so the name is
    // terminated even if it is cut.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    // Without a dot find gives npos, and substr then returns the full name.
    std::string short_host = std::string(host).substr(0, std::string(host).find('.'));
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    struct Case {
        const char* in;
        std::string out;
        unsigned width;
    };
    // The width counts the columns of the last prompt line only: "two\nlines: " gives 7, for
    // "lines: ". Text between \[ and \] counts as nothing, so the bold prompt is 6 wide. A BEL
    // from \a does count as one, \x without digits gives '?', an unknown escape gives its letter,
    // and a lone backslash at the end stays.
    const Case cases[] = {
        {"\\w \\W> ", "~/src/proj proj> ", 17},
        {"\\u@\\h:\\H", std::string(pw->pw_name) + "@" + short_host + ":" + host,
         static_cast<unsigned>(strlen(pw->pw_name) + short_host.size() + strlen(host) + 2)},
        {"\\$ ", geteuid() == 0 ? "# " : "$ ", 2},
        {"\\[\\e[1m\\]bold\\[\\e[0m\\]> ", "\033[1mbold\033[0m> ", 6},
        {"two\\nlines: ", "two\nlines: ", 7},
        {"\\x41\\X4a\\x\\101\\a\\q\\\\", "AJ?A\aq\\", 7},
        {"trailing\\", "trailing\\", 9},
    };
    for (const Case& c : cases) {
        unsigned w = 0;
        EXPECT_EQ(expand_prompt(&st, c.in, &w), c.out) << c.in;
        EXPECT_EQ(w, c.width) << c.in;
    }
    unsigned w;
    std::string t = expand_prompt(&st, "\\t", &w);
    EXPECT_EQ(t.size(), 8u);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
    // The home directory alone, and a directory that only starts like it.
    st.hooks.get_variable = [](const char* n) -> const char* {
        // Replacing HOME as a plain text prefix would make "~ex" of this path; it may be replaced
        // only where a path component ends.
        return strcmp(n, "PWD") == 0 ? "/home/annex" : strcmp(n, "HOME") == 0 ? "/home/ann" : nullptr;
    };
    EXPECT_EQ(expand_prompt(&st, "\\w", &w), "/home/annex");
    st.hooks.get_variable = [](const char* n) -> const char* {
        return strcmp(n, "PWD") == 0 ? "/home/ann" : strcmp(n, "HOME") == 0 ? "/home/ann" : nullptr;
    };
    EXPECT_EQ(expand_prompt(&st, "\\w|\\W", &w), "~|~");
    // The last component of "/" would be empty, so \W has to give the slash itself. HOME is unset
    // here too.
    st.hooks.get_variable = [](const char* n) -> const char* { return strcmp(n, "PWD") == 0 ? "/" : nullptr; };
    EXPECT_EQ(expand_prompt(&st, "\\W", &w), "/");
}

// ---- history ----

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/lineedit_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string file(const char* name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "r");
    // A text of its own keeps a missing file apart from an empty one in the comparisons.
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

TEST(History, AddSkipsRepeatsAndKeepsTheNewest) {
    TempDir dir;
    LineEditState st;
    st.history_file = dir.file("hist");
    history_add(&st, "one");
    history_add(&st, "two");
    history_add(&st, "two");
    history_add(&st, "");
    history_add(&st, "one");
    // Only the newest entry is compared for repeats: the second "two" is skipped, but the second
    // "one" is kept because "two" lies between. Empty lines are not stored.
    EXPECT_EQ(st.history, (std::vector<std::string>{"one", "two", "one"}));
    EXPECT_EQ(read_file(st.history_file), "one\ntwo\none\n");
    struct stat sb;
    ASSERT_EQ(stat(st.history_file.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    for (int i = 0; i < 300; i++) history_add(&st, "line " + std::to_string(i));
    EXPECT_EQ(st.history.size(), HISTORY_CAPACITY);
    EXPECT_EQ(st.history.front(), "line 44");
    EXPECT_EQ(st.history.back(), "line 299");
    // The position stands one past the newest entry, ready for the next recall to step back from
    // there.
    EXPECT_EQ(st.history_pos, HISTORY_CAPACITY);
    // Without the history flag nothing is kept.
    LineEditState off;
    off.flags = 0;
    history_add(&off, "x");
    EXPECT_TRUE(off.history.empty());
}

TEST(History, LoadSkipsEmptyLinesCutsLongOnesKeepsNewest) {
    TempDir dir;
    std::string text = "\n\nfirst\n\n" + std::string(600, 'x') + "\n";
    for (int i = 0; i < 300; i++) text += "cmd " + std::to_string(i) + "\n";
    text += "unterminated";
    write_file(dir.file("hist"), text);
    LineEditState st;
    st.history_file = dir.file("hist");
    history_load(&st);
    ASSERT_EQ(st.history.size(), HISTORY_CAPACITY);
    EXPECT_EQ(st.history.back(), "unterminated");
    EXPECT_EQ(st.history.front(), "cmd 45");
    // Counts the non-empty lines of the file, not the entries kept: "first", the long line, 300
    // commands and the unterminated one are 303. The 256 kept are the last line and "cmd 45" to
    // "cmd 299".
    EXPECT_EQ(st.history_file_lines, 303u);

    write_file(dir.file("short"), "a\n" + std::string(600, 'y') + "\nb\n");
    st.history_file = dir.file("short");
    history_load(&st);
    // Loading replaces the entries in memory instead of adding to them. The long line gives one
    // entry of 511 characters, and its remainder does not turn into a further entry.
    ASSERT_EQ(st.history.size(), 3u);
    EXPECT_EQ(st.history[1], std::string(511, 'y'));
    // A missing file changes nothing.
    st.history_file = dir.file("none");
    history_load(&st);
    EXPECT_EQ(st.history.size(), 3u);
}

TEST(History, FileIsCutBackWhenItGrowsPastFourTimesTheCapacity) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1023; i++) text += "old " + std::to_string(i) + "\n";
    write_file(dir.file("hist"), text);
    LineEditState st;
    st.history_file = dir.file("hist");
    history_load(&st);
    EXPECT_EQ(st.history_file_lines, 1023u);
    history_add(&st, "new 1");  // 1024 lines: not yet
    EXPECT_EQ(st.history_file_lines, 1024u);
    history_add(&st, "new 2");  // 1025: cut to the newest 256
    EXPECT_EQ(st.history_file_lines, HISTORY_CAPACITY);
    std::string now = read_file(st.history_file);
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 256);
    // The newest 256 are "new 1", "new 2" and 254 old lines, and those run from 769 to 1022.
    EXPECT_EQ(now.substr(0, now.find('\n')), "old 769");
    EXPECT_EQ(now.substr(now.size() - 12), "new 1\nnew 2\n");
    // The name of the temporary file used for the cut, built from the history path and the process
    // id; it must not be left behind.
    std::string tmp = st.history_file + "." + std::to_string(getpid()) + ".new";
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
}

TEST(History, UnwritableFileIsIgnored) {
    LineEditState st;
    st.history_file = "/nonexistent-dir/hist";
    history_add(&st, "kept in memory");
    EXPECT_EQ(st.history, std::vector<std::string>{"kept in memory"});
    // The line count follows what was really written, so a failed append does not raise it.
    EXPECT_EQ(st.history_file_lines, 0u);
}

// ---- the editor on a pseudo-terminal ----

// Enough of a terminal for what the editor writes: printable bytes with
// auto-wrap (and the pending wrap at the last column), CR, LF, BS, BEL,
// cursor motion, erase below, home and colours. OSC strings are collected: the
// child uses them as markers.
struct Screen {
    int width, height;
    std::vector<std::string> rows;
    int r = 0, c = 0;
    // True after a character was put in the last column: the cursor stays there and the wrap
    // happens with the next printable character. On 20 columns the 20th character leaves c at 19,
    // and the 21st goes to column 0 of the next row.
    bool pending_wrap = false;
    int bells = 0;
    // 0 is plain text, 1 follows an ESC, 2 is inside a CSI sequence and 3 inside an OSC string. It
    // is a member because one read may end in the middle of a sequence and the next feed has to go
    // on from there.
    int state = 0;
    std::string seq;
    std::vector<std::string> markers;

    Screen(int w, int h) : width(w), height(h), rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), ' ')) {}

    void line_feed() {
        // At the bottom the top row is dropped and a blank one added, so the row count stays equal
        // to height and r stays a valid index.
        if (++r >= height) {
            rows.erase(rows.begin());
            rows.emplace_back(static_cast<size_t>(width), ' ');
            r = height - 1;
        }
    }
    void csi(char final) {
        // A missing number means 1, as for cursor motion on a real terminal. 'H' and 'J' ignore
        // the number, so the model knows only home and erase below.
        int n = seq.empty() ? 1 : atoi(seq.c_str());
        pending_wrap = false;
        switch (final) {
        case 'A': r = std::max(0, r - n); break;
        case 'B': r = std::min(height - 1, r + n); break;
        case 'C': c = std::min(width - 1, c + n); break;
        case 'D': c = std::max(0, c - n); break;
        case 'H': r = c = 0; break;
        case 'm': break;  // colours take no room
        case 'J':
            rows[static_cast<size_t>(r)].replace(static_cast<size_t>(c), std::string::npos,
                                                 static_cast<size_t>(width - c), ' ');
            for (int i = r + 1; i < height; i++) rows[static_cast<size_t>(i)].assign(static_cast<size_t>(width), ' ');
            break;
        // A sequence the model does not know fails the test. If the editor starts to use a new
        // one, it has to be added here first.
        default: ADD_FAILURE() << "unexpected CSI " << seq << final;
        }
    }
    void feed(std::string_view data) {
        for (char ch : data) {
            unsigned char u = static_cast<unsigned char>(ch);
            if (state == 1) {
                state = ch == '[' ? 2 : ch == ']' ? 3 : 0;
                seq.clear();
            } else if (state == 2) {
                // Bytes from 0x40 to 0x7e end a CSI sequence; digits and semicolons lie below that
                // range and are collected as its parameters.
                if (u >= 0x40 && u <= 0x7e) {
                    csi(ch);
                    state = 0;
                } else {
                    seq.push_back(ch);
                }
            } else if (state == 3) {
                // This BEL ends the OSC string and is not counted in bells, so the markers do not
                // disturb the bell checks.
                if (ch == '\a') {
                    markers.push_back(seq);
                    state = 0;
                } else {
                    seq.push_back(ch);
                }
            } else if (u == 27) {
                state = 1;
            } else if (ch == '\r') {
                c = 0;
                pending_wrap = false;
            } else if (ch == '\n') {
                // A line feed moves down only and keeps the column; getting to column 0 takes a CR
                // of its own.
                line_feed();
                pending_wrap = false;
            } else if (ch == '\b') {
                if (c > 0) c--;
                pending_wrap = false;
            } else if (ch == '\a') {
                bells++;
            } else if (u >= 32) {
                if (pending_wrap) {
                    c = 0;
                    line_feed();
                    pending_wrap = false;
                }
                rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = ch;
                if (c == width - 1)
                    pending_wrap = true;
                else
                    c++;
            }
        }
    }
    std::string row(int i) const {
        std::string s = rows[static_cast<size_t>(i)];
        // Cuts trailing blanks, so the prompt "$ " compares as "$". For a blank row
        // find_last_not_of gives npos, adding 1 wraps it to 0, and the whole row is erased.
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

// A returned line ends in a newline, which the terminal could alter on output, and a BEL in it
// would end the marker early. As hex digits it passes through unchanged.
std::string hex(std::string_view s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string unhex(std::string_view s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    return out;
}

volatile sig_atomic_t child_signalled;

// In the child: called before every key is read. It marks the point in the
// output stream (the editor has flushed everything before it).
bool child_sync() {
    static const char mark[] = "\033]S\a";
    // Because the marker travels in the same stream as the screen output, the test has read
    // everything drawn before it once it sees the marker.
    write_fully(1, mark, sizeof mark - 1);
    // The flag is not reset, so after the signal every later call reports it again.
    return child_signalled != 0;
}

struct Result {
    int status;
    std::string line;
};

struct EditorSession {
    int master = -1;
    pid_t pid = -1;
    Screen screen;
    // Index of the first marker not yet looked at; screen.markers only grows, and wait_marker
    // moves this forward.
    size_t seen = 0;
    std::vector<Result> results;

    EditorSession(int width, const char* prompt, std::function<void(LineEditState*)> setup = {}, int lines = 20)
        : screen(width, 60) {
        // The size is given to openpty, so the terminal has it before the child starts, and it
        // matches the model's width and 60 rows.
        struct winsize ws = {};
        ws.ws_col = static_cast<unsigned short>(width);
        ws.ws_row = 60;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
            ADD_FAILURE() << "openpty: " << strerror(errno);
            return;
        }
        // Flushes stdio first, because the fork copies unwritten buffers and their text could then
        // come out twice.
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            close(master);
            // Only a session leader without a terminal can take one, so setsid comes before
            // TIOCSCTTY. With the pty as its controlling terminal the child gets SIGWINCH when the
            // test resizes it.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            if (slave > 1) close(slave);
            // Keeps a size exported by the shell that runs the tests from reaching the editor.
            unsetenv("COLUMNS");
            unsetenv("LINES");
            struct sigaction sa = {};
            // The handler only sets the flag, and it is installed without SA_RESTART, so a wait in
            // the editor is interrupted with EINTR.
            sa.sa_handler = [](int) { child_signalled = 1; };
            sigaction(SIGUSR1, &sa, nullptr);
            LineEditState st;
            st.hooks.signal_pending = child_sync;
            // Runs in the child after the fork: it can read the test's variables as they were
            // then, but changes it makes do not reach the test.
            if (setup) setup(&st);
            // One state serves all the lines, so the history carries over from one to the next.
            // The loop ends early on end of input (0) or a signal (-1), and then no further 'S'
            // marker comes.
            for (int i = 0; i < lines; i++) {
                std::string line;
                int r = edit_line(&st, prompt, &line);
                if (r == LINE_EDIT_INTERRUPTED) write_fully(1, "^C\n", 3);  // as the shell does
                std::string mark = "\033]D;" + std::to_string(r) + ";" + hex(line) + "\a";
                write_fully(1, mark.data(), mark.size());
                if (r == 0 || r == -1) break;
            }
            // Leaves without running the exit handlers and destructors copied from the test
            // process.
            _exit(0);
        }
        // With the parent's copy closed, the child holds the slave side alone, so reads on the
        // master fail once the child is gone and wait_marker can give up at once.
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Waits for the first request for a key, so the prompt is on the screen before a test
        // looks at it.
        wait_marker('S');
    }
    ~EditorSession() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }

    // Reads the terminal until the next marker of the kind ('S' before a
    // key is read, 'D' after a line was returned); false after 10 s.
    bool wait_marker(char kind) {
        for (int waited = 0; waited < 10000;) {
            // One read can bring several markers. Those behind the wanted one stay unseen for the
            // next call.
            while (seen < screen.markers.size()) {
                const std::string& m = screen.markers[seen++];
                // 'D' markers are recorded even while waiting for 'S'. So key(ENTER) can wait for
                // the next prompt and still leave the finished line in results. In "D;4;61620a0a"
                // the status starts at index 2 and the hex text after the second semicolon.
                if (m[0] == 'D') {
                    size_t semi = m.find(';', 2);
                    results.push_back({atoi(m.c_str() + 2), unhex(m.substr(semi + 1))});
                }
                if (m[0] == kind) return true;
            }
            struct pollfd pfd = {master, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) {
                // Only silent polls count towards the limit; output that keeps coming does not use
                // it up.
                waited += 100;
                continue;
            }
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            screen.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
        ADD_FAILURE() << "no marker " << kind << " from the editor";
        return false;
    }
    // One key (all its bytes at once); waits until the editor asks for the
    // next one.
    void key(std::string_view bytes, char until = 'S') {
        // One write keeps an escape sequence together. The wait that follows fits input that
        // yields one key; use 'D' for a key after which the child reads no further line.
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        wait_marker(until);
    }
    void type(std::string_view text) {
        for (char c : text) key(std::string_view(&c, 1));
    }
    // Status -99 stands for no line returned so far and differs from the results the tests expect.
    Result last() { return results.empty() ? Result{-99, ""} : results.back(); }
};

const char* CTRL_A = "\x01";
const char* CTRL_B = "\x02";
const char* CTRL_C = "\x03";
const char* CTRL_D = "\x04";
const char* CTRL_E = "\x05";
const char* CTRL_F = "\x06";
const char* CTRL_K = "\x0b";
const char* CTRL_L = "\x0c";
const char* CTRL_N = "\x0e";
const char* CTRL_P = "\x10";
const char* CTRL_R = "\x12";
const char* CTRL_U = "\x15";
const char* CTRL_W = "\x17";
const char* ENTER = "\r";
const char* TAB = "\t";
const char* DEL = "\x7f";
// RIGHT uses the ESC O form and the other arrows the ESC [ form, so both reach the editor.
const char* UP = "\033[A";
const char* DOWN = "\033[B";
const char* LEFT = "\033[D";
const char* RIGHT = "\033OC";
const char* HOME = "\033[H";
const char* END = "\033[F";
const char* DELETE = "\033[3~";
const char* ALT_B = "\033b";
const char* ALT_F = "\033f";
const char* ALT_D = "\033d";
const char* ALT_BS = "\033\x7f";
const char* CTRL_LEFT = "\033[1;5D";
const char* CTRL_RIGHT = "\033[1;5C";

TEST(Editor, TypingAndEditingKeys) {
    EditorSession s(80, "$ ");
    EXPECT_EQ(s.screen.row(0), "$");
    struct Case {
        std::vector<const char*> keys;
        const char* line;
    };
    // Ctrl-W goes by blanks and takes "b/c.txt" whole, while the Alt keys stop at punctuation.
    // With "foo.bar_x baz" the first Alt-Backspace removes "baz" and the second only the "x", as
    // the underscore ends a word too.
    const Case cases[] = {
        {{"hello", ENTER}, "hello"},
        {{"wrld", LEFT, LEFT, LEFT, "o", END, "!", CTRL_A, ">", CTRL_E, "<", ENTER}, ">world!<"},
        {{"abc", CTRL_B, CTRL_B, CTRL_F, "X", HOME, "^", ENTER}, "^abXc"},
        {{"abcd", LEFT, LEFT, DEL, DELETE, ENTER}, "ad"},
        {{"abcd", CTRL_A, CTRL_D, RIGHT, CTRL_D, ENTER}, "bd"},
        {{"one two", LEFT, LEFT, CTRL_K, ENTER}, "one t"},
        {{"one two", LEFT, LEFT, CTRL_U, ENTER}, "wo"},
        {{"cp a.txt  b/c.txt", CTRL_W, ENTER}, "cp a.txt  "},
        {{"cp a.txt  b", CTRL_W, CTRL_W, ENTER}, "cp "},
        {{"foo.bar baz", ALT_B, ALT_B, "X", ALT_F, "Y", ENTER}, "foo.XbarY baz"},
        {{"foo.bar baz", CTRL_LEFT, CTRL_LEFT, CTRL_LEFT, CTRL_RIGHT, "Z", ENTER}, "fooZ.bar baz"},
        {{"foo.bar baz", HOME, ALT_D, ENTER}, ".bar baz"},
        {{"foo.bar_x baz", END, ALT_BS, ALT_BS, ENTER}, "foo.bar_"},
        // Unbound keys do nothing; an unknown sequence is swallowed whole
        // (sent with the next key: it gives no key of its own).
        {{"x", "\x07", "\x1a", "\033[24~y", ENTER}, "xy"},
        {{ENTER}, ""},
    };
    for (const Case& c : cases) {
        size_t before = s.results.size();
        for (const char* k : c.keys) {
            // Plain text is typed one character at a time, since each gives a marker of its own. A
            // string that begins with ESC goes out in one piece, because split up it would be
            // other keys.
            if (strlen(k) > 1 && k[0] != 27)
                s.type(k);
            else
                s.key(k);
        }
        ASSERT_EQ(s.results.size(), before + 1) << c.line;
        EXPECT_EQ(s.last().line, std::string(c.line) + "\n");
        // The status is the length with its newline, so an empty line gives 1 and cannot be
        // confused with end of input, which is 0.
        EXPECT_EQ(s.last().status, int(strlen(c.line) + 1));
    }
    // What the user saw: each line below the other, the last prompt empty.
    EXPECT_EQ(s.screen.row(0), "$ hello");
    EXPECT_EQ(s.screen.row(1), "$ >world!<");
    EXPECT_EQ(s.screen.row(5), "$ one t");
    EXPECT_EQ(s.screen.row(14), "$");
    EXPECT_EQ(s.screen.row(15), "$");
    EXPECT_EQ(s.screen.r, 15);
    EXPECT_EQ(s.screen.c, 2);
}

TEST(Editor, LongLineWrapsAndTheCursorCrossesRows) {
    EditorSession s(20, "> ");
    std::string text;
    for (int i = 0; i < 45; i++) text.push_back(static_cast<char>('a' + i % 26));
    s.type(text);
    // 2 + 45 cells on a 20-column terminal: three rows.
    EXPECT_EQ(s.screen.row(0), "> " + text.substr(0, 18));
    EXPECT_EQ(s.screen.row(1), text.substr(18, 20));
    EXPECT_EQ(s.screen.row(2), text.substr(38));
    EXPECT_EQ(s.screen.r, 2);
    EXPECT_EQ(s.screen.c, 7);
    s.key(HOME);
    EXPECT_EQ(s.screen.r, 0);
    EXPECT_EQ(s.screen.c, 2);
    s.key(END);
    EXPECT_EQ(s.screen.r, 2);
    EXPECT_EQ(s.screen.c, 7);
    // The cursor stood at cell 47, counted from the start of the prompt. Ten steps back make 37,
    // which is row 1, column 17.
    for (int i = 0; i < 10; i++) s.key(LEFT);  // back over the row boundary
    EXPECT_EQ(s.screen.r, 1);
    EXPECT_EQ(s.screen.c, 17);
    s.key("#");  // inserting pushes the rest over the next row
    EXPECT_EQ(s.screen.row(1), text.substr(18, 17) + "#" + text.substr(35, 2));
    EXPECT_EQ(s.screen.row(2), text.substr(37));
    EXPECT_EQ(s.screen.r, 1);
    EXPECT_EQ(s.screen.c, 18);
    s.key(DEL);
    s.key(DEL);  // deleting pulls it back
    // The two deletions took the "#" and the character before it, text[34], so the row closes up
    // from text[35] and takes two characters back from the row below.
    EXPECT_EQ(s.screen.row(1), text.substr(18, 16) + text.substr(35, 4));
    EXPECT_EQ(s.screen.row(2), text.substr(39));
    s.key(CTRL_A);
    // 2 prompt cells and 19 characters make cell 21: row 1, column 1.
    for (int i = 0; i < 19; i++) s.key(RIGHT);
    EXPECT_EQ(s.screen.r, 1);
    EXPECT_EQ(s.screen.c, 1);
    s.key(CTRL_L);  // redraw at the top of a cleared screen
    EXPECT_EQ(s.screen.row(0), "> " + text.substr(0, 18));
    EXPECT_EQ(s.screen.r, 1);
    EXPECT_EQ(s.screen.c, 1);
    s.key(CTRL_K);
    EXPECT_EQ(s.screen.row(1), text.substr(18, 1));
    EXPECT_EQ(s.screen.row(2), "");
    // A line that ends exactly at the last column: Enter adds no empty row.
    s.type(text.substr(19, 19));
    // 2 + 38 cells fill two rows exactly. A terminal would hold the cursor at the last column with
    // its wrap pending, so the editor has to force the wrap for the cursor to be at the start of
    // row 2.
    EXPECT_EQ(s.screen.r, 2);
    EXPECT_EQ(s.screen.c, 0);
    s.key(LEFT);
    EXPECT_EQ(s.screen.r, 1);
    EXPECT_EQ(s.screen.c, 19);
    s.key(RIGHT);
    EXPECT_EQ(s.screen.r, 2);
    EXPECT_EQ(s.screen.c, 0);
    s.key(ENTER);
    EXPECT_EQ(s.last().line, text.substr(0, 38) + "\n");
    EXPECT_EQ(s.screen.row(2), ">");
}

TEST(Editor, LineStopsAt510Characters) {
    EditorSession s(80, "");
    std::string text(520, 'q');
    ASSERT_EQ(write(s.master, text.data(), text.size()), 520);
    // A refused character still makes the editor ask for the next key, so all 520 bytes give a
    // marker each. Waiting for every one keeps the later Enter in step.
    for (int i = 0; i < 520; i++) s.wait_marker('S');
    s.key(ENTER);
    EXPECT_EQ(s.last().line, std::string(510, 'q') + "\n");
}

TEST(Editor, WindowResizeRedraws) {
    EditorSession s(40, "$ ");
    s.type(std::string(30, 'w'));
    EXPECT_EQ(s.screen.row(0), "$ " + std::string(30, 'w'));
    struct winsize ws = {};
    ws.ws_col = 20;
    ws.ws_row = 60;
    // Setting a new size on the master makes the kernel send SIGWINCH to the child, which is in
    // the terminal's foreground group.
    ioctl(s.master, TIOCSWINSZ, &ws);
    // The model terminal gets narrower and rewraps its row, as terminal
    // windows do: the cursor stays after the text, now on the second row.
    s.screen.width = 20;
    for (auto& row : s.screen.rows) row.assign(20, ' ');
    s.screen.rows[0] = "$ " + std::string(18, 'w');
    s.screen.rows[1] = std::string(12, 'w') + std::string(8, ' ');
    s.screen.r = 1;
    s.screen.c = 12;
    s.screen.rows[2] = "old text, cleared" + std::string(3, ' ');
    // No key was sent: the marker comes because the editor redraws and then asks for input again.
    s.wait_marker('S');
    EXPECT_EQ(s.screen.row(2), "");
    s.key("x");
    EXPECT_EQ(s.screen.row(0), "$ " + std::string(18, 'w'));
    EXPECT_EQ(s.screen.row(1), std::string(12, 'w') + "x");
    EXPECT_EQ(s.screen.r, 1);
    // 2 + 30 + 1 cells on 20 columns end at row 1, column 13.
    EXPECT_EQ(s.screen.c, 13);
}

void fill_completion_dir(const TempDir& dir) {
    for (const char* f : {"alpha.txt", "file1", "file2", "my file", "bin/mycmd1", "bin/mycmd2", "bin/other"}) {
        // The second and third file in bin find the directory already there; that mkdir fails and
        // the failure is ignored. The files get no execute permission, and the completion cases
        // for commands still expect them.
        if (strchr(f, '/')) mkdir(dir.file("bin").c_str(), 0755);
        write_file(dir.file(f), "");
    }
    mkdir(dir.file("gamma").c_str(), 0755);
    mkdir(dir.file("gamma/deep").c_str(), 0755);
    write_file(dir.file("gamma/deep/leaf"), "");
}

TEST(Editor, TabCompletion) {
    TempDir dir;
    fill_completion_dir(dir);
    static std::string path;
    path = dir.file("bin");
    // The child inherits the working directory at the fork, so it must be set before the session
    // starts. The test itself then goes back to "/", so that it does not stand in the directory
    // when TempDir removes it.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EditorSession s(40, "$ ", [](LineEditState* st) {
        st->path = path;
        st->hooks.builtin_names = [](std::vector<std::string>* out) { *out = {"mybuiltin", "echo"}; };
        st->hooks.variable_names = [](std::vector<std::string>* out) { *out = {"FOO_ONE", "FOO_TWO", "BAR"}; };
    });
    ASSERT_EQ(chdir("/"), 0);
    struct Case {
        const char* typed;
        const char* line;
        int bells;
    };
    // A single match gets a blank after it, a directory a slash and ${ its closing brace. A bell
    // is due when several matches remain or none is found. "cd al" finds nothing because cd takes
    // directories only, and "gam" because a directory is no command. The open quote in 'my f is
    // turned into a backslash before the blank.
    const Case cases[] = {
        {"cat al", "cat alpha.txt ", 0},
        {"cat g", "cat gamma/", 0},
        {"cat gamma/d", "cat gamma/deep/", 0},
        {"cat gamma/deep/", "cat gamma/deep/leaf ", 0},
        {"cat my", "cat my\\ file ", 0},
        {"cat 'my f", "cat my\\ file ", 0},
        {"cat fi", "cat file", 1},
        {"cd g", "cd gamma/", 0},
        {"cd al", "cd al", 1},
        {"myc", "mycmd", 1},
        {"mybu", "mybuiltin ", 0},
        {"ls; mycmd2", "ls; mycmd2 ", 0},
        {"x >al", "x >alpha.txt ", 0},
        {"gam", "gam", 1},
        {"echo $BA", "echo $BAR ", 0},
        {"echo ${BA", "echo ${BAR}", 0},
        {"echo $FOO", "echo $FOO_", 1},
        {"echo a=fil", "echo a=file", 1},
    };
    for (const Case& c : cases) {
        // bells counts over the whole session, so each case compares with the count before its
        // Tab.
        int bells = s.screen.bells;
        s.type(c.typed);
        s.key(TAB);
        EXPECT_EQ(s.screen.bells - bells, c.bells) << c.typed;
        s.key(ENTER);
        EXPECT_EQ(s.last().line, std::string(c.line) + "\n") << c.typed;
    }
    // Completion in the middle of a line keeps what follows the cursor.
    s.type("cat al | wc");
    for (int i = 0; i < 5; i++) s.key(LEFT);
    s.key(TAB);
    s.key(ENTER);
    // One blank comes from the completion, the other was typed before the bar.
    EXPECT_EQ(s.last().line, "cat alpha.txt  | wc\n");
}

TEST(Editor, SecondTabListsTheMatchesInColumns) {
    TempDir dir;
    for (const char* f : {"ab1", "ab2", "ab3", "ab4", "ab5"}) write_file(dir.file(f), "");
    mkdir(dir.file("abdir").c_str(), 0755);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EditorSession s(20, "$ ");
    ASSERT_EQ(chdir("/"), 0);
    s.type("ls a");
    // The first Tab can still add the "b" all six names share. The second has nothing to add, so
    // it lists them.
    s.key(TAB);
    EXPECT_EQ(s.screen.row(0), "$ ls ab");
    s.key(TAB);
    // Column width 8 ("abdir/" + 2), 20 / 8 = 2 columns, filled downwards.
    EXPECT_EQ(s.screen.row(1), "ab1     ab4");
    EXPECT_EQ(s.screen.row(2), "ab2     ab5");
    EXPECT_EQ(s.screen.row(3), "ab3     abdir/");
    EXPECT_EQ(s.screen.row(4), "$ ls ab");
    EXPECT_EQ(s.screen.r, 4);
    EXPECT_EQ(s.screen.c, 7);
    // "abd" leaves one match, so this Tab completes it and prints no list.
    s.type("d");
    s.key(TAB);
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "ls abdir/\n");
}

TEST(Editor, HistoryRecall) {
    EditorSession s(80, "$ ");
    int bells = s.screen.bells;
    s.key(UP);  // nothing yet
    EXPECT_EQ(s.screen.bells, bells + 1);
    for (const char* l : {"first", "second", "second", "third"}) {
        s.type(l);
        s.key(ENTER);
    }
    s.key(UP);
    EXPECT_EQ(s.screen.row(4), "$ third");
    s.key(UP);
    s.key(CTRL_P);
    EXPECT_EQ(s.screen.row(4), "$ first");  // "second" was stored once
    bells = s.screen.bells;
    s.key(UP);
    EXPECT_EQ(s.screen.bells, bells + 1);
    // Down goes to "second", Ctrl-N to "third" and the next Ctrl-N past the newest entry to the
    // line being typed.
    s.key(DOWN);
    s.key(CTRL_N);
    s.key(CTRL_N);  // back to the new, empty line
    EXPECT_EQ(s.screen.row(4), "$");
    bells = s.screen.bells;
    s.key(DOWN);
    EXPECT_EQ(s.screen.bells, bells + 1);
    // Editing a recalled line gives a new line; the old entry stays.
    s.key(UP);
    s.type("-x");
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "third-x\n");
    // The newest entry is now "third-x", so the second Up reaches "third", unchanged by the edit.
    s.key(UP);
    s.key(UP);
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "third\n");
    // A half-typed line survives a trip into the history.
    s.type("draft");
    s.key(UP);
    s.key(DOWN);
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "draft\n");
}

TEST(Editor, MultiLinePromptRedrawsOnlyItsLastLine) {
    EditorSession s(40, "top \\W\\n\\[\\e[1m\\]>\\[\\e[0m\\] ");
    EXPECT_EQ(s.screen.row(0).substr(0, 4), "top ");
    EXPECT_EQ(s.screen.row(1), ">");
    s.type("one");
    s.key(ENTER);
    EXPECT_EQ(s.screen.row(1), "> one");
    // Kept to show that the upper prompt line is untouched by the redraw after Up and drawn again
    // by Ctrl-L. It holds the name of the working directory, which the test cannot know in
    // advance.
    std::string top = s.screen.row(2);
    s.type("two-long-line");
    s.key(UP);  // the hidden colour codes take no room: cursor after "> one"
    EXPECT_EQ(s.screen.row(2), top);
    EXPECT_EQ(s.screen.row(3), "> one");
    EXPECT_EQ(s.screen.r, 3);
    EXPECT_EQ(s.screen.c, 5);
    s.key(CTRL_L);
    EXPECT_EQ(s.screen.row(0), top);
    EXPECT_EQ(s.screen.row(1), "> one");
    EXPECT_EQ(s.screen.row(2), "");
}

TEST(Editor, ReverseSearch) {
    EditorSession s(80, "$ ");
    for (const char* l : {"echo alpha", "ls -l", "echo beta", "make"}) {
        s.type(l);
        s.key(ENTER);
    }
    s.key(CTRL_R);
    EXPECT_EQ(s.screen.row(4), "(reverse-i-search)'':");
    s.type("ech");
    EXPECT_EQ(s.screen.row(4), "(reverse-i-search)'ech': echo beta");
    // 18 characters of "(reverse-i-search)", 5 of the quoted pattern and 2 of ": " put the start
    // of the entry at column 25, and "ech" matches right there.
    EXPECT_EQ(s.screen.c, 25);  // at the match
    s.key(CTRL_R);
    EXPECT_EQ(s.screen.row(4), "(reverse-i-search)'ech': echo alpha");
    int bells = s.screen.bells;
    s.key(CTRL_R);  // nothing older
    EXPECT_EQ(s.screen.bells, bells + 1);
    s.key("z");  // no entry has "echz": the z is dropped again
    EXPECT_EQ(s.screen.bells, bells + 2);
    EXPECT_EQ(s.screen.row(4), "(reverse-i-search)'ech': echo alpha");
    // Shortening the pattern stays at the entry found and does not jump forward to the newer "echo
    // beta".
    s.key(DEL);
    EXPECT_EQ(s.screen.row(4), "(reverse-i-search)'ec': echo alpha");
    // Another key ends the search and is then handled: End, then typing.
    s.key(END);
    EXPECT_EQ(s.screen.row(4), "$ echo alpha");
    s.type(" x");
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "echo alpha x\n");
    // The search goes back past entries that stop matching.
    s.key(CTRL_R);
    // The "l" alone already matches the newer "echo alpha x"; with the "s" added the search has to
    // move on to "ls -l".
    s.type("ls");
    EXPECT_EQ(s.screen.row(5), "(reverse-i-search)'ls': ls -l");
    // Enter ends the search and returns the entry found with the one key.
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "ls -l\n");
}

TEST(Editor, HistoryFileIsWrittenAndReadBack) {
    TempDir dir;
    static std::string hist;
    hist = dir.file("history");
    auto with_file = [](LineEditState* st) { st->history_file = hist; };
    {
        // The inner scope ends the first session before the second starts. Its child is killed,
        // not shut down, so the file is right only if each line is written as it is entered.
        EditorSession s(80, "$ ", with_file);
        for (const char* l : {"ls /", "cd /tmp", "cd /tmp", "pwd"}) {
            s.type(l);
            s.key(ENTER);
        }
    }
    EXPECT_EQ(read_file(hist), "ls /\ncd /tmp\npwd\n");
    EditorSession s(80, "$ ", with_file);
    s.key(UP);
    s.key(UP);
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "cd /tmp\n");
    // "cd /tmp" is stored again, since the newest entry was "pwd".
    EXPECT_EQ(read_file(hist), "ls /\ncd /tmp\npwd\ncd /tmp\n");
}

TEST(Editor, InterruptAndEndOfInput) {
    EditorSession s(20, "$ ");
    // Ctrl-C: the line is dropped and the cursor left after it.
    s.type(std::string(25, 'k'));
    // Puts the cursor on the upper row, so Ctrl-C has to move it behind the last of the 27 cells
    // before returning; otherwise the "^C" would land in the text.
    s.key(CTRL_A);
    s.key(CTRL_C);
    EXPECT_EQ(s.last().status, LINE_EDIT_INTERRUPTED);
    EXPECT_EQ(s.last().line, "");
    EXPECT_EQ(s.screen.row(1), std::string(7, 'k') + "^C");
    EXPECT_EQ(s.screen.row(2), "$");
    // Ctrl-D inside a line deletes under the cursor, on an empty line ends.
    s.type("ab");
    s.key(LEFT);
    s.key(CTRL_D);
    s.key(ENTER);
    EXPECT_EQ(s.last().line, "a\n");
    // End of input stops the child's loop, so no 'S' follows and the wait has to be for 'D'.
    s.key(CTRL_D, 'D');
    EXPECT_EQ(s.last().status, 0);
    EXPECT_EQ(s.last().line, "");
    int st = -1;
    EXPECT_EQ(waitpid(s.pid, &st, 0), s.pid);
    // The child has been reaped, so the destructor must not signal or wait for that process id any
    // more.
    s.pid = -1;
    EXPECT_TRUE(WIFEXITED(st));
}

TEST(Editor, SignalEndsTheReadWhenInterruptible) {
    EditorSession s(80, "$ ");
    s.type("abc");
    s.key(LEFT);
    s.key(LEFT);
    kill(s.pid, SIGUSR1);
    // The child stops after status -1, so 'D' is the last marker to come.
    s.wait_marker('D');
    EXPECT_EQ(s.last().status, -1);
    EXPECT_EQ(s.screen.c, 5);  // left after the text for what the caller writes
    // Without LE_INTERRUPTIBLE the same signal is ridden out.
    EditorSession q(80, "$ ", [](LineEditState* st) { st->flags &= ~LE_INTERRUPTIBLE; });
    q.type("abc");
    kill(q.pid, SIGUSR1);
    // Waits for 'D' because the signal may already have made the editor ask for a key again, and
    // that extra 'S' would be taken as the answer to Enter.
    q.key(ENTER, 'D');
    EXPECT_EQ(q.last().line, "abc\n");
}

TEST(Editor, WithoutATerminalAPlainLineIsRead) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], "plain line\nsecond\n", 18), 18);
    // With the write end closed the third call meets end of input and returns 0.
    close(in[1]);
    LineEditState st;
    st.in_fd = in[0];
    st.out_fd = out[1];
    std::string line;
    EXPECT_EQ(edit_line(&st, "\\$> ", &line), 11);
    EXPECT_EQ(line, "plain line\n");
    // The second line must still be there: the first call may not read past its own newline and
    // lose the bytes.
    EXPECT_EQ(edit_line(&st, "p2 ", &line), 7);
    EXPECT_EQ(line, "second\n");
    EXPECT_EQ(edit_line(&st, "p3 ", &line), 0);
    // All the prompts are short enough to wait in the pipe, so one read after the calls gets them
    // together. They are expanded here as well: "\$> " comes out as "$> ", or "#> " for root.
    close(out[1]);
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))),
              std::string(geteuid() == 0 ? "#" : "$") + "> p2 p3 ");
    close(out[0]);
    close(in[0]);
    EXPECT_TRUE(st.history.empty());
}

}  // namespace
