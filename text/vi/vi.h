// State and operations shared by the stages of vi: the text buffer
// (buffer.cpp), reading and writing files (file.cpp), the terminal and the
// screen (screen.cpp), ex commands (ex.cpp), command-mode keys (command.cpp),
// insert and replace keys (insert.cpp) and start-up (vi.cpp).
#pragma once

#include <csetjmp>
#include <termios.h>

#include "core/omnibin.h"
#include "cmdshell/lineedit/keycode.h"

constexpr size_t NO_POS = SIZE_MAX;

enum : int { REG_DEFAULT = 26, REG_LINE = 27, REG_TOTAL = 28 };
enum : int { MODE_COMMAND = 0, MODE_INSERT = 1, MODE_REPLACE = 2 };
enum : unsigned {
    OPT_AUTOINDENT = 1,
    OPT_EXPANDTAB = 2,
    OPT_FLASH = 4,
    OPT_IGNORECASE = 8,
    OPT_SHOWMATCH = 16,
};
// find_text: direction and range.
enum : unsigned { FIND_FORWARD = 0, FIND_BACK = 1, FIND_IN_LINE = 2 };

enum UndoType : unsigned char {
    UNDO_DELETED,   // bytes were removed at start: bytes holds them
    UNDO_INSERTED,  // length bytes were inserted at start
    UNDO_SUBST,     // a substitution: spots in the old text where find became repl
};

struct UndoRecord {
    UndoRecord* next;
    size_t start;
    size_t length;
    char* bytes;  // UNDO_DELETED: the removed bytes; UNDO_SUBST: the replaced texts
    // UNDO_SUBST: count of spots, their old offsets, and the two lengths;
    // bytes holds one find text, or each matched text in turn (ignorecase).
    size_t* spots;
    size_t nspots;
    size_t find_len, repl_len;
    bool per_spot_bytes;
    UndoType type;
    bool chained;  // undone together with the record below it
};

struct Register {
    char* text;
    size_t len;
    bool whole_lines;
};

struct EditorState {
    // The whole text; it always ends with a newline.
    char* text;
    size_t len;
    size_t cap;
    size_t change_gen;  // counts every change, for the line-number caches

    size_t cursor;
    size_t top_of_screen;
    unsigned rows, columns;
    unsigned h_scroll;
    char* screen_image;  // rows * columns bytes of what the terminal shows
    unsigned image_rows, image_columns;

    unsigned change_count;
    bool read_only;
    bool readonly_option;  // -R
    char* file_name;
    bool missing_final_newline;  // the file had bytes but no final newline
    bool empty_origin;           // the file was empty or missing

    int input_mode;
    unsigned repeat_count;
    Register regs[REG_TOTAL];
    int active_register;
    bool keep_register;
    size_t marks[26];
    size_t context_mark;
    std::string search_string;  // first byte is the direction, '/' or '?'
    int find_char, find_cmd;    // last f/F/t/T

    // Keys of the last change, for '.', and the keys being replayed.
    int repeat_keys[128];
    unsigned repeat_len;
    unsigned repeat_count_rec;
    bool recording;
    bool record_overflow;
    std::vector<int> replay;
    size_t replay_pos;
    bool key_from_replay;

    unsigned options;
    unsigned tabstop;

    char message[256];
    bool message_pending;
    unsigned status_sum;

    UndoRecord* undo;
    // Typed characters waiting to become one insertion record.
    size_t pend_start, pend_len;
    bool pend_active, pend_chained;
    // Further records of the current command chain to its first one.
    bool chain_undo;

    // Per command.
    bool command_failed;
    bool vertical_move, last_vertical;
    size_t want_column;
    size_t line_seen;        // start of the line last copied for U
    size_t replace_start;    // where replace mode began
    std::string replaced;    // replace mode: pairs of 'r' and the overwritten byte, or 'i' and 0
    size_t autoindent_at;    // start of a line holding only automatic indentation
    size_t autoindent_len;

    // Terminal.
    struct termios saved_tty;
    bool tty_saved, raw_on, alt_screen;
    KeyBuffer kb;
    std::string out;

    // Files and the editing loop.
    char** files;
    int file_count;
    int file_index;
    int next_index;
    bool editing;
    ListNode* init_commands;
    sigjmp_buf restart;
    bool restart_set;

    // Line-number caches.
    size_t total_gen, total_lines;
    size_t cache_gen, cache_pos, cache_line;
};

extern EditorState* vi;

// ---- buffer.cpp ----
void buffer_reset();
size_t line_start(size_t p);
size_t line_end(size_t p);
size_t line_after(size_t p);
size_t line_before(size_t p);
size_t pos_of_line(size_t n);
size_t line_number(size_t p);
size_t line_count();
size_t lines_between(size_t a, size_t b);
size_t count_newlines(size_t a, size_t b);
size_t first_non_blank(size_t p);
unsigned char_width(unsigned char c, size_t col);
size_t display_column(size_t p);
size_t pos_at_column(size_t p, size_t col);
void open_gap(size_t p, size_t n);
void remove_span(size_t a, size_t b, bool undo);
void insert_text(size_t p, const char* s, size_t n, bool undo);
void insert_typed(size_t p, char c);
void record_insertion(size_t p, size_t n);
void flush_pending_insert();
void undo_last();
void undo_clear();
void substitute_spots(size_t* spots, size_t n, const char* find, size_t find_len, const char* repl, size_t repl_len,
                      const char* matched);
void copy_to_register(size_t a, size_t b, int reg, bool whole_lines);
void cut_or_copy(size_t a, size_t b, bool whole_lines, bool yank_only);
void register_clear(int reg);
size_t find_text(size_t p, const char* s, size_t n, unsigned how);
void marks_clear();
char register_name(int reg);

// ---- file.cpp ----
long long load_into(const char* name, size_t at, bool initial);
long long save_range(const char* name, size_t from, size_t to);

// ---- screen.cpp ----
void out_bytes(const char* s, size_t n);
void out_str(const char* s);
void out_fmt(const char* fmt, ...) OB_PRINTF(1, 2);
void flush_out();
void raw_mode_on();
void raw_mode_off();
void restore_terminal();
void query_terminal_size();
void update_screen(bool full);
void repaint_screen(bool full);
void update_status();
void refresh_screen();
void set_message(const char* fmt, ...) OB_PRINTF(1, 2);
void set_alert(const char* fmt, ...) OB_PRINTF(1, 2);
void signal_error();
std::string read_command_line(const char* prompt);
int next_key();
bool key_waiting();
void wait_hit_return();
void show_cursor_briefly(size_t p, int ms);
unsigned text_rows();
void install_signals();
void handle_pending_signals();

// ---- ex.cpp ----
void run_ex_command(const char* text);
bool write_command(const char* name, size_t from, size_t to, bool whole);

// ---- command.cpp ----
void do_key(int c);
void stop_recording();

// ---- insert.cpp ----
void insert_key(int c);
void replace_key(int c);
void enter_insert(size_t at);
std::string line_indent(size_t p);

// ---- vi.cpp ----
extern const char vi_features[];
void end_editing_check_more();
