// The parse tree the parser builds and the evaluator and the expander walk,
// and the marker bytes inside word texts.
#pragma once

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
