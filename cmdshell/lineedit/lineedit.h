// The interactive line editor and its history, for the shell (and anything
// else that reads lines from a terminal).
//
// The caller owns one LineEditState for its whole life and reads each line
// with
//
//   int n = edit_line(&state, prompt, &line);
//
//   n > 0   a line was read; line holds it with its final '\n' (length n).
//   n == 0  end of input: the end-of-file character (Ctrl-D) on an empty
//           line, or the terminal went away (errno 0).
//   LINE_EDIT_INTERRUPTED  the terminal's interrupt character (Ctrl-C) was
//           typed; line is empty and the cursor stands after the text. The
//           caller writes "^C\n" and acts as for SIGINT.
//   -1      a read error, or with LE_INTERRUPTIBLE a signal the caller's
//           hook reported (errno EINTR).
//
// The prompt is expanded here (backslash escapes such as \u \h \w \$ \[ \]);
// the caller has already done its own parameter expansion. Input is read
// from in_fd, output (prompt, echo) goes to out_fd. When in_fd is no
// terminal, or is in canonical mode without echo, the prompt is printed and
// a plain line of at most 511 bytes is read without editing.
//
// What the editor needs from the shell comes through LineEditHooks; every
// hook may be null.
#pragma once

#include <string>
#include <vector>

#include "cmdshell/lineedit/keycode.h"

enum : unsigned {
    LE_HISTORY = 1,         // keep a history (and its file, when named)
    LE_COMPLETION = 2,      // Tab completes names
    LE_PATH_LOOKUP = 0x10,  // command completion searches path
    LE_INTERRUPTIBLE = 0x20,  // a signal (hooks.signal_pending) ends the read
    LE_SHELL_FLAGS = 0x33,
};

enum : int { LINE_EDIT_INTERRUPTED = -2 };

// Maximum line: 510 typed characters, the newline and a NUL fit in 512.
constexpr size_t LINE_EDIT_MAX = 510;
constexpr size_t HISTORY_CAPACITY = 256;

struct LineEditHooks {
    // Value of a shell variable (PWD and HOME for the prompt), or null.
    const char* (*get_variable)(const char* name) = nullptr;
    // Adds the names of the builtin commands / shell variables to *out.
    void (*builtin_names)(std::vector<std::string>* out) = nullptr;
    void (*variable_names)(std::vector<std::string>* out) = nullptr;
    // Asked before every key is read: true when a signal arrived that
    // should end the read (only acted on with LE_INTERRUPTIBLE).
    bool (*signal_pending)() = nullptr;
};

struct LineEditState {
    unsigned flags = LE_SHELL_FLAGS;
    int timeout_ms = -1;     // per key; -1 waits for ever
    std::string path;        // searched for command completion
    LineEditHooks hooks;
    int in_fd = 0;
    int out_fd = 1;
    KeyBuffer keys{};  // bytes of a key read but not used yet

    // History, oldest first, at most HISTORY_CAPACITY lines.
    std::vector<std::string> history;
    size_t history_pos = 0;      // index of the line being recalled
    size_t history_file_lines = 0;  // lines known to be in the file
    std::string history_file;    // empty: no file
};

int edit_line(LineEditState* st, const char* prompt, std::string* line);

// Adds a line (without its newline) to the history and appends it to the
// history file; a line equal to the newest entry is not stored again.
void history_add(LineEditState* st, const std::string& line);
// Replaces the history with the newest lines of the history file.
void history_load(LineEditState* st);

// Tab completion of the text before the cursor: the matches (whole words),
// the part of the text they replace and what to put there.
struct Completion {
    std::vector<std::string> matches;  // sorted, unique
    size_t replace_from = 0;    // index in the text where the typed word starts
    std::string insert;         // replacement for text[replace_from, end); empty: none
    size_t display_skip = 0;    // leading bytes of a match not shown in a listing
};
void find_completions(const LineEditState* st, std::string_view text, Completion* out);

// The prompt text after the escapes; *width gets the visible width of its
// last line.
std::string expand_prompt(const LineEditState* st, const char* prompt, unsigned* width);
