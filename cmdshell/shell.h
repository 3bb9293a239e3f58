// What the stages of the shell share: the parse tree, the scratch arena,
// the error unwinding, input sources, expansion, variables, options and the
// evaluator's entry points. Only files under cmdshell/ include this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/omnibin.h"
#include "cmdshell/shellcmds.h"

// ---- scratch arena for parse trees ----
// Parse trees and their texts live in blocks of at least 504 bytes; a
// function definition keeps the arena of the line it came from alive.
struct ShellStack {
    struct Block {
        Block* prev;
        size_t size;
    };
    Block* top = nullptr;
    char* next_free = nullptr;
    size_t room = 0;
    ~ShellStack();
};
using ArenaRef = std::shared_ptr<ShellStack>;
extern ArenaRef current_arena;
void* stack_alloc(size_t n);
void* stack_zalloc(size_t n);
char* stack_strdup(std::string_view s);

// ---- errors ----
enum ErrorKind { ERR_INTERRUPT = 0, ERR_ORDINARY = 1, ERR_EXIT_SHELL = 3, ERR_EXIT = 4 };
struct ShellError {
    int kind;
};
[[noreturn]] void sh_error(const char* fmt, ...) OB_PRINTF(1, 2);
// Prints a message in the shell's error form without raising.
void sh_warn(const char* fmt, ...) OB_PRINTF(1, 2);
[[noreturn]] void raise_error(int kind);
void init_stack_guard();
void check_stack();
// The same while reading input: the error names the line being read.
void check_stack_reading();
[[noreturn]] void exit_shell(int status);
extern const char* cmd_name;  // script, -c name, `.` file or builtin being run

// ---- parse tree ----
enum NodeKind : unsigned char {
    NK_SIMPLE, NK_PIPE, NK_REDIR, NK_BACKGROUND, NK_SUBSHELL, NK_AND, NK_OR, NK_SEQ,
    NK_IF, NK_WHILE, NK_UNTIL, NK_FOR, NK_CASE, NK_CASE_ITEM, NK_FUNCDEF, NK_WORD,
    NK_TO, NK_TO_ALL, NK_CLOBBER, NK_FROM, NK_FROMTO, NK_APPEND, NK_DUP_OUT, NK_DUP_IN,
    NK_HEREDOC, NK_HEREDOC_EXPAND, NK_NOT,
};

struct ShellNode;
struct ShellList {  // a cell of a command list (pipelines, substitutions)
    ShellList* next;
    ShellNode* node;
};

// One record for every kind; each kind uses the fields its comment names.
struct ShellNode {
    unsigned char kind;
    bool background;      // NK_PIPE
    int line;             // commands with a line number
    ShellNode* left;      // condition, command, left side, case subject
    ShellNode* right;     // body, then part, right side
    ShellNode* third;     // else part
    ShellNode* words;     // NK_SIMPLE arguments, NK_FOR list, NK_CASE_ITEM patterns, case items
    ShellNode* assigns;   // NK_SIMPLE assignments
    ShellNode* redirs;    // redirection list
    ShellNode* next;      // next word / redirection / case item
    ShellList* cmds;      // NK_PIPE commands; NK_WORD substitutions
    char* text;           // NK_WORD text, NK_FOR variable, NK_FUNCDEF name
    int fd;               // redirections: the descriptor redirected
    int target_fd;        // NK_DUP_*: target (-1 close, -2 use the target word)
    ShellNode* target;    // redirections: file word, target word or document
};
ShellNode* new_node(int kind);

// Marker bytes inside word texts.
enum : unsigned char {
    MARK_ESC = 0x81, MARK_VAR = 0x82, MARK_ENDVAR = 0x83, MARK_BACKQ = 0x84,
    MARK_ARITH = 0x86, MARK_ENDARITH = 0x87, MARK_QUOTE = 0x88, MARK_TOPROC = 0x89, MARK_FROMPROC = 0x8A,
};
enum : unsigned char {
    SUB_NORMAL = 1, SUB_DEFAULT, SUB_ALTERNATE, SUB_ERROR, SUB_ASSIGN, SUB_TRIM_SUFFIX,
    SUB_TRIM_SUFFIX_MAX, SUB_TRIM_PREFIX, SUB_TRIM_PREFIX_MAX, SUB_LENGTH,
    SUB_SUBSTR = 12, SUB_REPLACE, SUB_REPLACE_ALL, SUB_COLON = 0x10,
};
inline bool is_marker(unsigned char c) { return c >= 0x81 && c <= 0x8A; }

// ---- input ----
constexpr int END_OF_INPUT = 256;
int input_getc();
void input_ungetc();
// verbose false: text the shell made itself (prompts, PS4, `...` bodies),
// never shown by option -v.
void push_string_input(const char* text, bool verbose = true);
int push_file_input(const char* path, int flags);  // flags: 1 push, 2 return -1 on failure
void push_fd_input(int fd);
void pop_input();
int input_depth();
int input_line();
void set_input_line(int n);
bool input_from_file();
int input_fd();
void move_input_fd(int from, int to);
void discard_input();
void push_alias_text(const char* text, struct Alias* alias);
extern bool alias_blank_popped;  // an alias value ending in a blank was read to its end
extern int prompt_kind;
extern bool interrupt_echoed;  // the line editor already wrote "^C\n"  // 1 PS1, 2 PS2 before the next read; 0 none

// ---- lexer and parser ----
extern ShellNode* const PARSE_EOF;
ShellNode* parse_command_line(bool interactive);
bool is_valid_name(std::string_view s);
bool is_keyword(std::string_view s);
bool is_special_builtin(const char* name);

struct Alias {
    Alias* next;
    char* name;
    char* value;
    int flags;  // 1 in use, 2 dead
};
Alias* alias_lookup(std::string_view name);
void alias_set(const char* name, const char* value);
int alias_remove(const char* name);
void alias_remove_all();
void alias_release(Alias* a);
void for_each_alias(void (*fn)(Alias*));

// ---- expansion ----
enum ExpandFlags : unsigned {
    XF_SPLIT_GLOB = 0x1, XF_TILDE = 0x2, XF_ASSIGN_TILDE = 0x4, XF_REDIR_TARGET = 0x8,
    XF_CASE_PATTERN = 0x10, XF_ASSIGN_COLON_TILDE = 0x20, XF_OPERAND_WORD = 0x40,
    XF_IN_DQUOTES = 0x100, XF_KEEP_NUL = 0x200, XF_NO_OUTPUT = 0x400,
};
void expand_word(ShellNode* word, std::vector<std::string>& out, unsigned flags);
std::string expand_one(ShellNode* word, unsigned flags);
std::string expand_case_pattern(ShellNode* word);
std::string expand_heredoc(ShellNode* doc);
std::string expand_text_dquoted(const char* text);
std::string expand_prompt_text(const char* text);  // PS1/PS2: \$ stays for the editor
bool pattern_match(const char* pattern, const char* s);
int64_t arith_eval(const char* text);
// Decimal text of v in buf (32 bytes); returns where it starts in buf.
const char* arith_text(int64_t v, char* buf);
std::string single_quote(std::string_view s);

// ---- variables ----
enum VarFlags : int {
    VAR_EXPORT = 0x01, VAR_READONLY = 0x02, VAR_FIXED_SLOT = 0x04, VAR_FIXED_TEXT = 0x08,
    VAR_STACK_TEXT = 0x10, VAR_UNSET = 0x20, VAR_NO_CALLBACK = 0x40, VAR_TEST_ONLY = 0x80,
    VAR_TAKE_TEXT = 0x100,
};
struct ShellVar {
    ShellVar* next;
    int flags;
    char* text;  // name=value, or the bare name when unset
    void (*callback)(const char* value);  // run when assigned (value, or null when unset)
    const char* (*produce)();             // value made when read
};
void init_vars(char** environ_list);
const char* var_value_of(std::string_view name);
ShellVar* find_var(std::string_view name);
const char* path_value();     // var_value_of("PATH"), faster
const char* ifs_var_value();  // var_value_of("IFS"), faster
void assign_var(std::string_view name, const char* value, int flags);
void assign_var_text(const char* text, int flags);
void remove_var(std::string_view name);
void save_as_local(const char* text, int flags);
void push_local_frame();
void pop_local_frame();
bool in_local_frame();
// Every variable changed or unset between these two calls is put back as it
// was (a command substitution run inside the shell leaves no trace).
void open_var_snapshot();
void close_var_snapshot();
std::vector<ShellVar*> collect_vars(int on, int off);
std::vector<char*> build_environment();
void list_vars_sorted(const char* prefix, int on);
extern int lineno;         // line of the command being run
extern const char* funcname;

struct PosParams {
    std::vector<std::string> args;
    int optind = 1;
    int optoff = -1;
};
extern PosParams* pos;
extern const char* shell_arg0;  // $0 (an argv string)
void set_positional(char** argv);

// ---- options ----
enum OptIndex {
    OPT_e, OPT_f, OPT_I, OPT_i, OPT_m, OPT_n, OPT_s, OPT_c, OPT_x, OPT_v, OPT_C, OPT_a, OPT_b,
    OPT_u, OPT_E, OPT_vi, OPT_pipefail, OPT_COUNT
};
extern unsigned char shell_opts[OPT_COUNT];
inline bool opt_on(int i) { return shell_opts[i] != 0; }
// Returns the index of the first operand; login/cmd are only for the command line.
int read_shell_options(char** argv, int start, bool cmdline, bool* login, const char** cmd);
void apply_options();
std::string option_letters();
void list_options(bool plus);

// ---- evaluation ----
enum EvalFlags { EF_EXIT_AFTER = 1, EF_CONDITION = 2 };
enum JumpKind { JUMP_BREAK = 1, JUMP_CONTINUE = 2, JUMP_RETURN = 4, JUMP_RETURN_DEFAULT = 8 };
extern int last_status, subst_status, pending_jump, jump_levels, loop_level, func_depth;
extern pid_t top_pid, last_bg_pid;
extern int subshell_level;
int run_node(ShellNode* n, int flags);
int run_text(const char* text, int flags);
int read_eval_loop(bool top);
int run_file(const char* path, bool must_exist);

// ---- redirections ----
void apply_redirections(ShellNode* list, bool save);
int apply_redirections_safe(ShellNode* list);
void open_redir_frame();
void undo_redirections(bool drop);
int move_fd_high(int fd);
void close_on_undo(int fd);
// Where descriptor fd of the shell was before the innermost redirections
// (its saved copy; -1 when it was closed).
int fd_before_redirections(int fd);

// ---- commands ----
struct ShellFunction {
    ShellNode* body;
    ArenaRef arena;
    int refs;
    int line;
};
using BuiltinFn = int (*)(int argc, char** argv);
struct BuiltinEntry {
    const char* name;  // leading flag digit: 1 special, 2 regular, 4 assignment
    BuiltinFn fn;
};
enum { BF_SPECIAL = 1, BF_REGULAR = 2, BF_ASSIGN = 4 };
const BuiltinEntry* find_builtin(std::string_view name);
void builtin_names(std::vector<std::string>* out);
inline int builtin_flags(const BuiltinEntry* b) { return b->name[0] - '0'; }
inline const char* builtin_name(const BuiltinEntry* b) { return b->name + 1; }

enum CmdKind { CMD_UNKNOWN = -1, CMD_EXTERNAL = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2 };
struct CommandEntry {
    int kind;
    int index;  // PATH directory index for programs
    ShellFunction* func;
    const BuiltinEntry* builtin;
};
enum LookupFlags { LOOK_REPORT = 1, LOOK_STAT = 2, LOOK_NO_FUNC = 4, LOOK_NOT_PATH = 8, LOOK_REGULAR_ONLY = 16 };
void locate_command(const char* name, CommandEntry* entry, int flags, const char* path);
std::string path_for(const char* name, int index, const char* path);
[[noreturn]] void exec_external(char** argv, const char* path, int index);
void define_function(const char* name, ShellNode* body, int line);
bool unset_function(const char* name);
void hash_clear_programs();
void hash_mark_recheck();
void hash_print();
int hash_forget(const char* name);
void path_changed(const char* value);

// ---- processes ----
pid_t fork_child(bool background, bool job);
int wait_pid_status(pid_t pid);
int status_from_wait(int raw);
[[noreturn]] void child_exit(int status);
void setup_shell_signals();
void check_interrupt();

// ---- builtin helpers ----
extern int bopt_index;     // next argument of builtin_getopt
extern const char* bopt_arg;
void builtin_getopt_reset();
int builtin_getopt(char** argv, const char* optstring);
int parse_number(const char* s);
void out_write(std::string_view s);
int out_flush();
extern bool out_error;
extern int out_errno;  // the error of the first failed write since it was cleared

