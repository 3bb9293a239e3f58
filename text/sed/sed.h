// State shared by the stages of sed: the compiled script (compile.cpp), the
// input, cycle and output (execute.cpp) and the command line (sed.cpp).
#pragma once

#include <memory>

#include "core/omnibin.h"
#include "text/sed/literal.h"

// A malloc'd string owned by a scope: freed also when a fatal error inside
// a run in process unwinds it.
struct SedFree {
    void operator()(void* p) const { free(p); }
};
using SedText = std::unique_ptr<char, SedFree>;

// A compiled expression with its literal prefilter.
struct SedRegex {
    regex_t re;
    LiteralFilter filter;
};

// How a line ended; the same code says what to write after it.
enum SedTerm : unsigned char {
    TERM_NEWLINE,  // newline
    TERM_NUL,      // NUL byte with more input after it
    TERM_NONE,     // last line of its file without a terminator
    TERM_NUL_END,  // NUL byte that was the last byte of its file
};

// An output stream and the last character written to it, so that output
// after a line without its terminator starts on a line of its own.
struct SedOut {
    FILE* f;
    char last_char;
};

struct SedCommand {
    SedCommand* next;
    SedRegex* first_regex;
    SedRegex* last_regex;
    SedRegex* subst_regex;
    int first_line;  // 0 none, N line, -1 '$', -2 used up
    int first_line_orig;
    int last_line;  // 0 none, N line, -1 '$', -2-N the form +N
    int last_line_orig;
    unsigned step;       // first~step: step above 0
    bool zero_start;     // 0,/re/: the range is open before line 1
    bool zero_used;      // ... and has already closed
    SedOut* write_out;   // w command or w flag of s
    char* text;          // a/i/c text, r/w name, label, replacement, y pairs
    size_t text_len;
    unsigned occurrence;  // s: the first match to replace (1 up)
    bool global;          // s: every match from occurrence on (g)
    int max_ref;          // s: highest \N the replacement uses, -1 none
    bool negated;
    bool range_open;
    bool print_after_subst;
    char cmd;
};

struct SedBuf {
    char* data = nullptr;
    size_t len = 0;
    size_t cap = 0;
};

// Line reader over one descriptor with a large buffer.
struct SedReader {
    int fd = -1;
    char* buf = nullptr;
    size_t cap = 0;
    size_t start = 0;
    size_t end = 0;
    size_t nul_at = 0;  // first NUL at or after start, or end when none
    bool eof = false;
};

struct SedWriteFile {
    char* name;
    SedOut* out;
};

// The whole state of one run, made by sed_main and freed when it ends (on
// return and on a fatal error inside a run in process alike).
struct SedState {
    SedCommand* head;
    SedCommand** tail;
    int quiet_count;
    int regex_flags;
    std::vector<const char*> inputs;
    size_t input_index;
    size_t pass_last;
    SedReader reader;
    bool reader_open;
    const char* reader_name;
    bool read_failed;  // this pass met an unreadable input
    SedOut stdout_out;
    SedOut stderr_out;
    SedOut temp_out;
    SedOut* output;
    char* temp_name;
    SedBuf hold;
    bool hold_set;
    SedRegex* last_regex_used;
    std::vector<SedRegex*> regexes;  // every one compiled; commands share them (//)
    regmatch_t match[10];
    SedBuf subst;
    std::vector<std::string> append_queue;
    char* pending_line;
    int sed_status;
    std::vector<SedWriteFile> write_files;
    bool quit;  // q ended the run
    // current pass
    SedBuf pattern;
    SedTerm pattern_term;
    SedBuf ahead;  // the line read ahead, so that '$' knows the last line
    bool have_ahead;
    SedTerm ahead_term;
    long line_number;
    bool substituted;
    char* fold;  // folded copy of a line for case-blind prefilters
    size_t fold_cap;
};

extern SedState* sed;
// Marks standard input in the input list (compared by address).
extern const char sed_stdin_marker[];

// compile.cpp
void sed_add_line(const char* line);

// execute.cpp
void sed_process_inputs();
bool sed_regex_exec(SedRegex* r, const char* text, size_t len, size_t from, size_t nmatch, regmatch_t* m,
                    int eflags);
void sed_flush_outputs();
