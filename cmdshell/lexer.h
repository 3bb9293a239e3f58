// The lexer's tokens and state, shared by lexer.cpp, heredoc.cpp and parser.cpp.
#pragma once

#include "cmdshell/shell.h"

enum TokenKind {
    TK_EOF, TK_NEWLINE, TK_REDIR, TK_WORD, TK_SEMI, TK_AMP, TK_AND, TK_OR, TK_PIPE, TK_LPAREN,
    TK_RPAREN, TK_DSEMI, TK_BACKQ_END, TK_NOT, TK_CASE, TK_DO, TK_DONE, TK_ELIF, TK_ELSE, TK_ESAC,
    TK_FI, TK_FOR, TK_FUNCTION, TK_IF, TK_IN, TK_THEN, TK_UNTIL, TK_WHILE, TK_LBRACE, TK_RBRACE,
};
enum CheckWord { CW_ALIAS = 1, CW_KEYWORD = 2, CW_SKIPNL = 4, CW_HEREDOC_DELIM = 8 };
enum SyntaxMode { SYN_BASE, SYN_DQUOTE, SYN_SQUOTE, SYN_ARITH };

struct PendingHeredoc {
    PendingHeredoc* next;
    ShellNode* redir;
    char* delim;
    bool strip_tabs;
};

struct LexState {
    int last_token = TK_EOF;
    bool pushed_back = false;
    char* word_text = nullptr;
    bool word_quoted = false;
    ShellList* word_substs = nullptr;
    ShellNode* redir = nullptr;  // the node of the last TK_REDIR
    bool in_dbracket = false;
    int tok_line = 0;
    PendingHeredoc* heredocs = nullptr;
};
extern LexState lex;

const char* token_text(int kind);
[[noreturn]] void syntax_error(const char* fmt, ...) OB_PRINTF(1, 2);
[[noreturn]] void unexpected_token(int kind, int expecting);
int lex_token(int check);
ShellNode* parse_list(int mode);
enum { PL_TOP = 1, PL_ENDER = 2, PL_EMPTY_OK = 4 };
void read_pending_heredocs();
// Reads one word from the current input in the given mode; for a here-document
// body the whole input is the word.
ShellNode* read_heredoc_word(bool expand, bool prompt = false);
