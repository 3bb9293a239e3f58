// Terminal key reader shared by the line editor, vi and less: turns the
// bytes a terminal sends for a key (plain bytes and ESC sequences) into one
// key code. Nothing here knows about the shell.
//
//   KeyBuffer kb{};                          // zeroed once, kept between calls
//   int64_t v = read_key_code(fd, &kb, -1);  // wait for ever
//   int key = static_cast<int32_t>(v);       // byte 0..255 or a KeyCode
//
// Timeout in milliseconds: -1 waits for ever; 0 or more polls that long and
// gives KC_NONE with errno EAGAIN when nothing came; below -1 reads without
// polling. KC_NONE (-1) also means end of input (errno 0) or a read error /
// interrupted wait (errno set, EINTR for a signal). For KC_CURSOR_POS (the
// terminal's answer to "\033[6n") the high 32 bits hold
// 0x80000000 | row << 16 | column; see key_cursor_row/key_cursor_col.
#pragma once

#include <cstdint>

enum KeyCode : int {
    KC_NONE = -1,
    KC_UP = -2,
    KC_DOWN = -3,
    KC_RIGHT = -4,
    KC_LEFT = -5,
    KC_HOME = -6,
    KC_END = -7,
    KC_INSERT = -8,
    KC_DELETE = -9,
    KC_PAGE_UP = -10,
    KC_PAGE_DOWN = -11,
    // The Alt and Ctrl arrows are the plain arrows with bit 0x20 (Alt) or
    // 0x40 (Ctrl) cleared.
    KC_ALT_RIGHT = KC_RIGHT & ~0x20,
    KC_ALT_LEFT = KC_LEFT & ~0x20,
    KC_ALT_BACKSPACE = -44,
    KC_ALT_D = -45,
    KC_CTRL_RIGHT = KC_RIGHT & ~0x40,
    KC_CTRL_LEFT = KC_LEFT & ~0x40,
    KC_CURSOR_POS = -256,
};
static_assert(KC_ALT_RIGHT == -36 && KC_ALT_LEFT == -37 && KC_CTRL_RIGHT == -68 && KC_CTRL_LEFT == -69);

// Byte 0: how many bytes were read but not used yet; bytes 1..15 hold them.
struct KeyBuffer {
    unsigned char bytes[16];
};

int64_t read_key_code(int fd, KeyBuffer* kb, int timeout_ms);

inline int key_cursor_row(int64_t v) { return static_cast<int>((static_cast<uint64_t>(v) >> 48) & 0x7fff); }
inline int key_cursor_col(int64_t v) { return static_cast<int>((static_cast<uint64_t>(v) >> 32) & 0xffff); }
