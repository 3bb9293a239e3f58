// read_key_code: one key from a terminal, with the ESC sequences of the
// usual terminals turned into KeyCode values. The bytes of a sequence that
// arrive split over several reads are collected here (50 ms per byte).
#include <poll.h>

#include "core/omnibin.h"
#include "cmdshell/lineedit/keycode.h"

namespace {

// How long the rest of an ESC sequence may take to arrive, per byte.
constexpr int SEQUENCE_BYTE_MS = 50;

struct EscapeEntry {
    char seq[6];  // the bytes after ESC
    KeyCode code;
};

// Searched in this order; no entry is a prefix of another.
constexpr EscapeEntry escape_table[] = {
    {"\x7f", KC_ALT_BACKSPACE}, {"\b", KC_ALT_BACKSPACE}, {"d", KC_ALT_D},
    {"f", KC_ALT_RIGHT},        {"b", KC_ALT_LEFT},       {"OA", KC_UP},
    {"[A", KC_UP},              {"OB", KC_DOWN},          {"[B", KC_DOWN},
    {"OC", KC_RIGHT},           {"[C", KC_RIGHT},         {"OD", KC_LEFT},
    {"[D", KC_LEFT},            {"OH", KC_HOME},          {"[H", KC_HOME},
    {"OF", KC_END},             {"[F", KC_END},           {"[1~", KC_HOME},
    {"[2~", KC_INSERT},         {"[3~", KC_DELETE},       {"[4~", KC_END},
    {"[5~", KC_PAGE_UP},        {"[6~", KC_PAGE_DOWN},    {"[7~", KC_HOME},
    {"[8~", KC_END},            {"[1;5C", KC_CTRL_RIGHT}, {"[1;5D", KC_CTRL_LEFT},
    {"[1;3C", KC_ALT_RIGHT},    {"[1;3D", KC_ALT_LEFT},
};

enum FetchResult { FETCH_ERROR = -1, FETCH_TIMEOUT = 0, FETCH_OK = 1 };

// Reads one more byte into the buffer; timeout as for read_key_code.
FetchResult fetch_byte(int fd, KeyBuffer* kb, int timeout_ms) {
    if (kb->bytes[0] >= sizeof kb->bytes - 1) return FETCH_ERROR;
    if (timeout_ms >= -1) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, timeout_ms);
        if (r < 0) return FETCH_ERROR;
        if (r == 0) return FETCH_TIMEOUT;
    }
    unsigned char c;
    ssize_t n = read(fd, &c, 1);
    if (n != 1) {
        if (n == 0) errno = 0;
        return FETCH_ERROR;
    }
    kb->bytes[1 + kb->bytes[0]++] = c;
    return FETCH_OK;
}

void consume(KeyBuffer* kb, unsigned n) {
    unsigned have = kb->bytes[0];
    if (n > have) n = have;
    memmove(kb->bytes + 1, kb->bytes + 1 + n, have - n);
    kb->bytes[0] = static_cast<unsigned char>(have - n);
}

// Whether the bytes after ESC (seq, len of them) form a whole sequence:
// "[" parameters and one final byte, "O" and one byte, or one other byte.
bool sequence_complete(const unsigned char* seq, unsigned len) {
    if (len == 0) return false;
    if (seq[0] == 'O') return len >= 2;
    if (seq[0] != '[') return true;
    if (len >= 2 && seq[1] == '[') return len >= 3;  // Linux console "[[A"
    return len >= 2 && seq[len - 1] >= 0x40 && seq[len - 1] <= 0x7e;
}

// "[row;colR" with both numbers in 1..32767: the cursor position report.
bool parse_cursor_report(const unsigned char* seq, unsigned len, int* row, int* col) {
    if (len < 5 || seq[0] != '[' || seq[len - 1] != 'R') return false;
    int nums[2] = {0, 0};
    int which = 0;
    bool digits = false;
    for (unsigned i = 1; i + 1 < len; i++) {
        if (seq[i] == ';' && which == 0 && digits) {
            which = 1;
            digits = false;
        } else if (seq[i] >= '0' && seq[i] <= '9') {
            nums[which] = nums[which] * 10 + (seq[i] - '0');
            if (nums[which] >= 32768) return false;
            digits = true;
        } else {
            return false;
        }
    }
    if (which != 1 || !digits || nums[0] == 0 || nums[1] == 0) return false;
    *row = nums[0];
    *col = nums[1];
    return true;
}

}  // namespace

int64_t read_key_code(int fd, KeyBuffer* kb, int timeout_ms) {
    for (;;) {
        if (kb->bytes[0] == 0) {
            errno = 0;
            FetchResult r = fetch_byte(fd, kb, timeout_ms);
            if (r == FETCH_TIMEOUT) errno = EAGAIN;
            if (r != FETCH_OK) return KC_NONE;
        }
        unsigned char first = kb->bytes[1];
        if (first != 27) {
            consume(kb, 1);
            return first;
        }

        // ESC: try the table, reading the following bytes as they are needed.
        const unsigned char* after = kb->bytes + 2;
        bool discarded = false;
        for (const EscapeEntry& e : escape_table) {
            bool match = true;
            for (unsigned i = 0; e.seq[i]; i++) {
                while (kb->bytes[0] < i + 2u) {
                    FetchResult r = fetch_byte(fd, kb, SEQUENCE_BYTE_MS);
                    if (r == FETCH_ERROR) return KC_NONE;
                    if (r == FETCH_TIMEOUT) {
                        if (kb->bytes[0] == 1) {
                            consume(kb, 1);
                            return 27;  // a lone ESC key
                        }
                        kb->bytes[0] = 0;  // a broken sequence is dropped
                        discarded = true;
                        break;
                    }
                }
                if (discarded) break;
                if (after[i] != static_cast<unsigned char>(e.seq[i])) {
                    match = false;
                    break;
                }
            }
            if (discarded) break;
            if (match) {
                kb->bytes[0] = 0;
                return e.code;
            }
        }
        if (discarded) continue;

        // Unknown: swallow the rest of the sequence (at most 15 bytes in all);
        // it may be the terminal's cursor position report.
        while (!sequence_complete(after, kb->bytes[0] - 1u) && kb->bytes[0] < sizeof kb->bytes - 1) {
            FetchResult r = fetch_byte(fd, kb, SEQUENCE_BYTE_MS);
            if (r == FETCH_ERROR) return KC_NONE;
            if (r == FETCH_TIMEOUT) break;
        }
        int row, col;
        bool report = parse_cursor_report(after, kb->bytes[0] - 1u, &row, &col);
        kb->bytes[0] = 0;
        if (report) {
            uint64_t high = 0x80000000u | static_cast<uint64_t>(row) << 16 | static_cast<uint64_t>(col);
            return static_cast<int64_t>(high << 32 | static_cast<uint32_t>(KC_CURSOR_POS));
        }
    }
}
