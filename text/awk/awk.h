// Shared declarations of the awk applet's stages: the node form the parser
// builds, the value and table runtime, records and fields, streams and the
// evaluator's global state. Only the files under text/awk/ include this.
#pragma once

#include <regex.h>

#include "core/omnibin.h"

// ---- values ----
enum : unsigned {
    V_NUMBER = 1,       // the number is the primary value
    V_ARRAY = 2,        // link holds the element table
    V_CACHED = 4,       // the other representation is valid
    V_USER = 8,         // text from input; may count as a number
    V_SPECIAL = 16,     // assignment runs special handling
    V_WALKING = 32,     // link holds for-in snapshots
    V_SHARED = 64,      // str points into a buffer owned elsewhere
    V_PARAM = 128,      // function parameter; link is the caller's value
    V_ASSIGNED = 256,   // set explicitly
    V_CONST = 512,      // program constant (never a target)
};

struct AwkTable;

struct AwkValue {
    unsigned flags;
    unsigned gen;      // CONVFMT generation of a cached number text (0: any)
    double num;
    char* str;         // NUL-terminated when valid
    size_t len;
    size_t cap;        // owned buffer size (0 when none or shared)
    void* link;
};

// ---- hash tables (variables, arrays, functions) ----
struct AwkItem {
    AwkItem* chain;
    uint32_t hash;
    uint32_t name_len;
    AwkValue value;
    char* name() { return reinterpret_cast<char*>(this + 1); }
};

struct AwkTable {
    unsigned count;
    unsigned size;
    unsigned growth_step;
    size_t names_length;
    AwkItem** buckets;
};

AwkTable* table_new();
AwkItem* table_lookup(AwkTable* t, const char* name, size_t len);
AwkItem* table_find(AwkTable* t, const char* name, size_t len);  // creates
void table_remove(AwkTable* t, const char* name, size_t len);
void table_clear(AwkTable* t);
void table_free(AwkTable* t);

// ---- regular expressions ----
struct ReAtom;
struct AwkRegex {
    regex_t ext;
    regex_t icase;
    bool have_icase;
    bool literal;        // plain text: searched without regexec
    bool anchor_start, anchor_end;
    char* text;          // pattern as given
    char* posix;         // the pattern the library compiles (brackets translated)
    char* lit;           // literal form
    size_t lit_len;
    ReAtom* atoms;       // a chain of one-character sets matched without regexec
    int natoms;
    bool groups;         // has a group (so regexec gives its submatches)
    int prefix_len;      // leading atoms that are single characters
    char prefix[16];
};

// Compiles pattern (fatal "bad regex" on failure); basic_fallback retries
// as a basic expression before failing.
AwkRegex* regex_compile(const char* pattern, bool basic_fallback);
void regex_free(AwkRegex* re);
// The character set of a pattern that is one set matching one character.
const uint8_t* regex_single_set(const AwkRegex* re);
// Finds the first match in text[0..len) (text NUL-terminated at len).
// nmatch slots of m are filled (m[0] the whole match) when m is given.
bool regex_search(AwkRegex* re, const char* text, size_t len, bool notbol, regmatch_t* m, size_t nmatch);

// ---- nodes ----
enum : uint32_t {
    C_DELETE = 0x01, C_NOP = 0x02, C_SET_SOURCE = 0x03, C_PRINT = 0x04, C_PRINTF = 0x05, C_FOR_IN_START = 0x06,
    C_BRANCH = 0x07, C_BREAK = 0x08, C_CONTINUE = 0x09, C_EXIT = 0x0a, C_NEXT = 0x0b, C_NEXTFILE = 0x0c,
    C_RULE = 0x0d, C_FOR_IN_STEP = 0x0e,
    C_BINARY = 0x10, C_BUILTIN = 0x11, C_COLON = 0x12, C_COMMA = 0x13, C_COMPARE = 0x14, C_CONCAT = 0x15,
    C_SIMPLE_BUILTIN = 0x16, C_FIELD = 0x17, C_PARAM = 0x18, C_CALL = 0x19, C_GETLINE = 0x1a, C_IN = 0x1b,
    C_AND = 0x1c, C_OR = 0x1d, C_MATCH = 0x1e, C_ASSIGN = 0x1f, C_CMD_GETLINE = 0x20, C_REGEX = 0x21,
    C_COMPOUND_ASSIGN = 0x22, C_RETURN = 0x23, C_SPRINTF = 0x24, C_TERNARY = 0x25, C_UNARY = 0x26,
    C_VARIABLE = 0x27, C_END_OF_SEQUENCE = 0x28,
    C_IF = 0x30, C_DO = 0x31, C_FOR = 0x32, C_WHILE = 0x33,
};

// Operand flags (bits 16-22 of the operation word).
enum : uint32_t {
    F_EVAL_LEFT = 0x01u << 16,
    F_EVAL_RIGHT = 0x02u << 16,
    F_LEFT_STR = 0x04u << 16,
    F_RIGHT_STR = 0x08u << 16,
    F_LEFT_NUM = 0x10u << 16,
    F_RANGE = 0x20u << 16,
    F_LEFT_REQUIRED = 0x40u << 16,
};

constexpr uint32_t op_class(uint32_t code) { return (code >> 8) & 0xff; }
constexpr uint32_t op_sub(uint32_t code) { return code & 0x7f; }
constexpr uint32_t op_prec(uint32_t code) { return (code >> 24) & 0x7f; }
constexpr uint32_t OC(uint32_t cls) { return cls << 8; }
constexpr uint32_t PREC(uint32_t p) { return p << 24; }

struct AwkFunction;

struct AwkNode {
    uint32_t code;
    uint32_t line;
    AwkNode* left;
    AwkNode* right;
    AwkNode* next;
    union {
        AwkValue* var;       // variable: the value (global or constant)
        AwkRegex* re[2];     // regex literal: extended, case-insensitive (lazy)
        AwkFunction* func;   // call
        int param;           // param: index in the frame
        const char* source;  // set_source
    } info;
};

struct AwkSequence {
    AwkNode* first;
    AwkNode* last;
    const char* source;
};

struct AwkFunction {
    int nparams;
    bool defined;
    AwkSequence body;
    const char* name;
};

// ---- streams ----
struct AwkStream {
    char* name;
    FILE* fp;           // output streams and pipes
    int fd;             // input descriptor (-1 when none)
    bool is_pipe;
    bool is_output;
    bool eof;
    bool busy;          // a read filled the buffer: read in large blocks
    char* buf;          // input buffer
    size_t size, pos, avail;
};

// ---- global state ----
struct AwkFrame {
    AwkValue* values;
    int count;
};

struct AwkSplitter {
    char ch;            // one-character splitter (when re is null)
    AwkRegex* re;
    bool space;         // " ": runs of blanks
};

struct AwkState {
    AwkTable* globals;
    AwkTable* functions;
    AwkTable* params;    // parameter names while parsing a function
    AwkSequence begin_seq, main_seq, end_seq;

    // special variables
    AwkValue *v_convfmt, *v_ofmt, *v_fs, *v_ofs, *v_ors, *v_rs, *v_rt, *v_filename, *v_subsep, *v_argind,
        *v_argc, *v_argv, *v_errno, *v_fnr, *v_nr, *v_nf, *v_ignorecase, *v_environ, *v_rstart, *v_rlength;
    AwkValue record;
    unsigned convfmt_gen;

    // fields
    AwkValue** fields;   // fields[0] is $1
    int field_cap;
    int nfields;
    char* split_buf;
    size_t split_cap;
    bool record_split;
    AwkSplitter fs_split, rs_split;
    bool paragraph_mode;
    bool icase;

    // streams
    std::vector<AwkStream*>* streams;
    AwkStream* main_input;
    bool input_opened;   // some input file has been opened
    bool used_stdin;

    // evaluation
    AwkFrame* frame;
    const char* source;  // for run-time messages
    unsigned line;
    int stop;            // pending control transfer (STOP_*)
    unsigned char exit_status;
    bool end_done;
    bool in_end;
    bool next_file;
    unsigned long seed;
    uintptr_t stack_base;  // frame address at entry
    size_t stack_room;     // how deep calls may take the stack

    // parse state
    const char* lex_pos;
    const char* parse_source;
    unsigned parse_line;
};

enum { STOP_NONE = 0, STOP_NEXT, STOP_EXIT, STOP_RETURN };

extern AwkState awk;

// ---- values.cpp ----
// Flags a value keeps when it gets a new content.
constexpr unsigned KEEP_FLAGS = V_ARRAY | V_SPECIAL | V_WALKING | V_PARAM | V_ASSIGNED;

inline void val_free(AwkValue* v) {
    if (v->cap) free(v->str);
    v->str = nullptr;
    v->cap = 0;
    v->len = 0;
}
inline void val_set_num(AwkValue* v, double d) {
    if (v->flags & V_SHARED) {
        v->str = nullptr;
        v->cap = 0;
    }
    v->flags = (v->flags & KEEP_FLAGS) | V_ASSIGNED | V_NUMBER;
    v->num = d;
}
double val_num_convert(AwkValue* v);
inline double val_num(AwkValue* v) { return (v->flags & (V_NUMBER | V_CACHED)) ? v->num : val_num_convert(v); }
void val_clear(AwkValue* v);
void val_set_str(AwkValue* v, const char* s, size_t n);
void val_set_user(AwkValue* v, const char* s, size_t n);
void val_set_shared(AwkValue* v, char* s, size_t n);
void val_copy(AwkValue* dst, const AwkValue* src);
void val_move(AwkValue* dst, AwkValue* src);
const char* val_str(AwkValue* v);
size_t val_len(AwkValue* v);
bool val_is_numeric(AwkValue* v);
bool val_truth(AwkValue* v);
AwkValue* val_array(AwkValue* v);   // makes v an array; returns it
AwkTable* val_table(AwkValue* v);
char* val_buffer(AwkValue* v, size_t n);  // owned buffer of n+1 bytes for a new string
double scan_number(const char* s, const char** end);
int64_t to_int64(double d);
// Formats n for output or conversion with the format held by fmtvar (OFMT
// or CONVFMT); result in buf (240 bytes). An unusable format is fatal.
size_t format_number(char* buf, AwkValue* fmtvar, double n);
// Checks one printf conversion after its '%' (CONV_*; *at: the letter).
enum { CONV_OK, CONV_BAD, CONV_STAR, CONV_UNTERMINATED };
int scan_conversion(const char* p, size_t n, size_t* at);
AwkValue* global_var(const char* name);
void after_assign(AwkValue* v);

// ---- lexer.cpp / parser.cpp ----
void parse_source(const char* text, const char* source);
[[noreturn]] void parse_fail(const char* msg);

// ---- fields.cpp ----
void split_record();
AwkValue* get_field(int64_t k);
void set_nf(double n);
void rebuild_record();
void build_splitter(AwkSplitter* s, const char* text, size_t len);
int split_text(const char* text, size_t len, AwkSplitter* s, AwkTable* target);
void set_record(const char* s, size_t n);
int read_record(AwkStream* st, AwkValue* target);
bool is_field(AwkValue* v, int* index);

// ---- streams (awk.cpp) ----
AwkStream* stream_lookup(const char* name);
AwkStream* output_stream(const char* name, int mode);
AwkStream* input_stream(const char* name, bool pipe);
AwkStream* next_input_file();
int close_stream(const char* name);
void flush_all_streams();
void write_or_fail_stream(FILE* f, const char* name);

// ---- interp.cpp ----
[[noreturn]] void run_fail(const char* msg);
// Whether the stack is used up to the room left for libc and messages:
// every recursive stage checks this rather than run off the stack.
inline bool stack_exhausted() {
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return awk.stack_base > here && awk.stack_base - here > awk.stack_room;
}
// Fails with "%s nesting too deep" (what, e.g. "expression") and status 2,
// in the parser's or the evaluator's message form.
[[noreturn]] void nesting_fail(const char* what, bool parsing);
AwkValue* eval(AwkNode* n, AwkValue* tmp);
bool is_pure(AwkNode* n);
void run_seq(AwkNode* n);
AwkValue* lvalue(AwkNode* n);
AwkRegex* regex_operand(AwkNode* n, bool* temp);
void run_program();

// ---- builtins.cpp ----
AwkValue* eval_builtin(AwkNode* n, AwkValue* res);
AwkValue* eval_simple_builtin(AwkNode* n, AwkValue* res);
void format_text(AwkNode* args, std::string* out);
int substitute(AwkRegex* re, const char* repl, size_t repl_len, int64_t which, AwkValue* src, std::string* out,
               bool backrefs);

// A temporary value that frees its string when it goes out of scope.
struct AwkTemp {
    AwkValue v{};
    AwkTemp() = default;
    AwkTemp(const AwkTemp&) = delete;
    AwkTemp& operator=(const AwkTemp&) = delete;
    ~AwkTemp() {
        if (v.cap) free(v.str);
    }
};

// List walking: a comma node's left is the first element, its right the rest.
inline AwkNode* list_next(AwkNode** cur) {
    AwkNode* n = *cur;
    if (!n) return nullptr;
    if (op_class(n->code) == C_COMMA) {
        *cur = n->right;
        return n->left;
    }
    *cur = nullptr;
    return n;
}
