// The parser: command lines into ShellNode trees (lists, and-or lists,
// pipelines, compound commands, function definitions, simple commands).
#include "cmdshell/lexer.h"

// Builds the tree by recursive descent over the tokens of the shared lex state. parse_command_line
// resets that state and calls parse_list, which goes down through parse_and_or and parse_pipeline
// to parse_command; compound commands call parse_list again for their bodies. A level that reads
// one token too many pushes it back, and its caller asks for it again with its own check flags.
// Errors leave through unexpected_token or syntax_error, and here-documents are queued on lex as
// their operators are met.
static ShellNode eof_marker_node;
// Compared by address: parse_list returns this for end of input, while an empty line gives null.
ShellNode* const PARSE_EOF = &eof_marker_node;

// A word of the form name=... (its text as the lexer left it): an
// assignment before a command's name, or an argument of export, local,
// readonly and alias.
bool is_assignment_word(const char* s) {
    const char* p = s;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_')) return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || (*p >= '0' && *p <= '9')) p++;
    return *p == '=';
}

namespace {

// These tokens close some list, not necessarily the one being read; the caller checks that it got
// its own.
bool is_list_ender(int t) {
    switch (t) {
    case TK_EOF: case TK_RPAREN: case TK_DSEMI: case TK_BACKQ_END: case TK_DO: case TK_DONE:
    case TK_ELIF: case TK_ELSE: case TK_ESAC: case TK_FI: case TK_THEN: case TK_RBRACE:
        return true;
    default:
        return false;
    }
}

// Only a flag is set, so a single token can be given back, and only before another one is read.
void push_back() { lex.pushed_back = true; }

// Takes the text and substitutions from lex by pointer, so it must run before the next token is
// read.
ShellNode* make_word() {
    ShellNode* w = new_node(NK_WORD);
    w->text = lex.word_text;
    w->cmds = lex.word_substs;
    return w;
}

void expect(int kind, int check = CW_KEYWORD | CW_SKIPNL) {
    int t = lex_token(check);
    if (t != kind) unexpected_token(t, kind);
}

// The text of a here-document delimiter: the word without its quoting.
char* unquoted_text(const char* s) {
    // Drops quote marks and escape marks; the byte after an escape mark is kept even if it looks
    // like a mark itself.
    std::string out;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == MARK_QUOTE) continue;
        if (c == MARK_ESC && s[1]) {
            out += *++s;
            continue;
        }
        out += *s;
    }
    return stack_strdup(out);
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// After TK_REDIR: its target word.
ShellNode* read_redir_target() {
    ShellNode* r = lex.redir;
    bool heredoc = r->kind == NK_HEREDOC;
    int t = lex_token(heredoc ? CW_HEREDOC_DELIM : 0);
    if (t != TK_WORD) unexpected_token(t, -1);
    if (heredoc) {
        auto* h = static_cast<PendingHeredoc*>(stack_zalloc(sizeof(PendingHeredoc)));
        h->redir = r;
        h->delim = unquoted_text(lex.word_text);
        // On a here-document node the background field arrives holding the strip-tabs flag. It
        // moves to the queue entry and is cleared here.
        h->strip_tabs = r->background;
        r->background = false;
        if (!lex.word_quoted) r->kind = NK_HEREDOC_EXPAND;
        // New entries go to the tail, so the queue keeps the order of the operators on the line.
        PendingHeredoc** tail = &lex.heredocs;
        while (*tail) tail = &(*tail)->next;
        *tail = h;
        return r;
    }
    if (r->kind == NK_DUP_OUT || r->kind == NK_DUP_IN) {
        // At most nine digits, so atoi cannot overflow: 999999999 still fits an int. A longer
        // number is kept as a word.
        if (!lex.word_quoted && all_digits(lex.word_text) && strlen(lex.word_text) < 10) {
            r->target_fd = atoi(lex.word_text);
            return r;
        }
        if (!lex.word_quoted && strcmp(lex.word_text, "-") == 0) {
            r->target_fd = -1;
            return r;
        }
        // -1 above stands for "-"; -2 says the descriptor is known only from the word stored
        // below, as in >&$fd.
        r->target_fd = -2;
    }
    r->target = make_word();
    return r;
}

ShellNode* parse_command(int first_check);

ShellNode* parse_pipeline(int first_check) {
    int t = lex_token(CW_ALIAS | CW_KEYWORD | first_check);
    bool negate = false;
    // Each "!" flips the result, so "! ! cmd" is the plain command.
    while (t == TK_NOT) {
        negate = !negate;
        t = lex_token(CW_ALIAS | CW_KEYWORD);
    }
    push_back();
    ShellNode* cmd = parse_command(0);
    t = lex_token(0);
    if (t == TK_PIPE) {
        // Only a real pipe gets an NK_PIPE node; a single command is passed up as it is.
        ShellNode* p = new_node(NK_PIPE);
        auto* cell = static_cast<ShellList*>(stack_zalloc(sizeof(ShellList)));
        cell->node = cmd;
        p->cmds = cell;
        ShellList** tail = &cell->next;
        while (t == TK_PIPE) {
            auto* c = static_cast<ShellList*>(stack_zalloc(sizeof(ShellList)));
            c->node = parse_command(CW_SKIPNL);
            *tail = c;
            tail = &c->next;
            t = lex_token(0);
        }
        cmd = p;
    }
    push_back();
    // The negation wraps the whole pipeline, not its first command.
    if (negate) {
        ShellNode* n = new_node(NK_NOT);
        n->left = cmd;
        cmd = n;
    }
    return cmd;
}

// && and || bind equally and group to the left: "a && b || c" becomes OR(AND(a, b), c).
ShellNode* parse_and_or(int first_check) {
    ShellNode* left = parse_pipeline(first_check);
    for (;;) {
        int t = lex_token(0);
        if (t != TK_AND && t != TK_OR) {
            push_back();
            return left;
        }
        ShellNode* n = new_node(t == TK_AND ? NK_AND : NK_OR);
        n->left = left;
        n->right = parse_pipeline(CW_SKIPNL);
        left = n;
    }
}

// Order is kept because it matters: ">f 2>&1" and "2>&1 >f" send descriptor 2 to different places.
void append_redir(ShellNode** tail_slot, ShellNode* r) {
    while (*tail_slot) tail_slot = &(*tail_slot)->next;
    *tail_slot = r;
}

ShellNode* with_redirections(ShellNode* cmd, int line) {
    ShellNode* redirs = nullptr;
    for (;;) {
        int t = lex_token(0);
        if (t != TK_REDIR) {
            push_back();
            break;
        }
        append_redir(&redirs, read_redir_target());
    }
    if (!redirs) return cmd;
    if (cmd->kind == NK_SUBSHELL) {
        cmd->redirs = redirs;
        return cmd;
    }
    ShellNode* r = new_node(NK_REDIR);
    r->line = line;
    r->left = cmd;
    r->redirs = redirs;
    return r;
}

// A null list means the body was empty and its ender was pushed back. If that is the very token
// the caller wants, as in "if then", the error names no expected token, since asking for it would
// mislead.
ShellNode* require_list(int ender) {
    ShellNode* n = parse_list(PL_ENDER);
    if (!n) {
        int t = lex_token(CW_KEYWORD);
        unexpected_token(t, t == ender ? -1 : ender);
    }
    return n;
}

ShellNode* parse_if() {
    ShellNode* n = new_node(NK_IF);
    n->left = require_list(TK_THEN);
    expect(TK_THEN);
    // This body may also end at elif or else; TK_FI only serves the message for an empty one.
    n->right = require_list(TK_FI);
    int t = lex_token(CW_KEYWORD | CW_SKIPNL);
    if (t == TK_ELIF) {
        // The nested call reads the one closing fi, so this level must not look for another.
        n->third = parse_if();
        return n;
    }
    if (t == TK_ELSE) {
        n->third = require_list(TK_FI);
        t = lex_token(CW_KEYWORD | CW_SKIPNL);
    }
    if (t != TK_FI) unexpected_token(t, TK_FI);
    return n;
}

ShellNode* parse_for(int line) {
    ShellNode* n = new_node(NK_FOR);
    n->line = line;
    int t = lex_token(0);
    if (t != TK_WORD || lex.word_quoted || !is_valid_name(lex.word_text)) syntax_error("bad for loop variable");
    n->text = lex.word_text;
    t = lex_token(CW_KEYWORD | CW_SKIPNL);
    if (t == TK_IN) {
        ShellNode** tail = &n->words;
        for (;;) {
            t = lex_token(0);
            if (t == TK_WORD) {
                *tail = make_word();
                tail = &(*tail)->next;
                continue;
            }
            // "for x in; do" leaves words null and so loops over nothing, unlike a loop without
            // "in".
            if (t == TK_NEWLINE || t == TK_SEMI) break;
            unexpected_token(t, -1);
        }
        expect(TK_DO);
    } else {
        // No list: the quoted positional parameters.
        static const char at_text[] = {char(MARK_QUOTE), char(MARK_VAR), char(SUB_NORMAL), '@', '=', char(MARK_QUOTE), 0};
        n->words = new_node(NK_WORD);
        n->words->text = stack_strdup(at_text);
        // In "for x; do" the do is still to be read; in "for x do" it is already in t.
        if (t == TK_SEMI) expect(TK_DO);
        else if (t != TK_DO) unexpected_token(t, TK_DO);
    }
    n->right = require_list(TK_DONE);
    expect(TK_DONE);
    return n;
}

ShellNode* parse_case(int line) {
    ShellNode* n = new_node(NK_CASE);
    n->line = line;
    int t = lex_token(0);
    if (t != TK_WORD) unexpected_token(t, TK_WORD);
    n->left = make_word();
    expect(TK_IN);
    ShellNode** tail = &n->words;
    for (;;) {
        t = lex_token(CW_KEYWORD | CW_SKIPNL);
        if (t == TK_ESAC) break;
        // After "(" the word is read without the keyword check, so "(esac)" is a pattern while a
        // bare esac ends the case. The test that follows relies on the reserved words being
        // numbered from TK_NOT up.
        if (t == TK_LPAREN) t = lex_token(0);
        else if (t >= TK_NOT) {
            // Any other reserved word is the first pattern: `in)`, `if)`.
            lex.word_text = stack_strdup(token_text(t));
            // These fields may still describe an earlier word, and make_word would copy its
            // substitutions.
            lex.word_quoted = false;
            lex.word_substs = nullptr;
            t = TK_WORD;
        }
        ShellNode* item = new_node(NK_CASE_ITEM);
        ShellNode** ptail = &item->words;
        for (;;) {
            if (t != TK_WORD) unexpected_token(t, TK_WORD);
            *ptail = make_word();
            ptail = &(*ptail)->next;
            t = lex_token(0);
            if (t == TK_PIPE) {
                t = lex_token(0);
                continue;
            }
            if (t != TK_RPAREN) unexpected_token(t, TK_RPAREN);
            break;
        }
        // "a) ;;" is allowed and leaves right null.
        item->right = parse_list(PL_ENDER | PL_EMPTY_OK);
        *tail = item;
        tail = &item->next;
        t = lex_token(CW_KEYWORD | CW_SKIPNL);
        // The last item may leave out its ";;".
        if (t == TK_ESAC) break;
        if (t != TK_DSEMI) unexpected_token(t, TK_ESAC);
    }
    return n;
}

// Redirections after the body are read by this parse_command, so in "f() { a; } >x" they belong to
// the body and not to the definition.
ShellNode* function_body() {
    ShellNode* body = parse_command(CW_SKIPNL);
    return body;
}

ShellNode* make_funcdef(const char* name, int line, bool quoted) {
    if (quoted || !is_valid_name(name) || is_special_builtin(name)) syntax_error("bad function name");
    ShellNode* f = new_node(NK_FUNCDEF);
    f->line = line;
    f->text = const_cast<char*>(name);
    f->right = function_body();
    return f;
}

// t is the first token, already read by parse_command. Assignments count only before the command
// name: in "a=1 cmd b=2" the last word is an argument. Redirections may stand anywhere and do not
// end the leading part.
ShellNode* parse_simple(int t) {
    ShellNode* n = new_node(NK_SIMPLE);
    n->line = lex.tok_line;
    ShellNode** atail = &n->assigns;
    ShellNode** wtail = &n->words;
    bool leading = true;
    bool first_word = true;
    for (;;) {
        if (t == TK_WORD) {
            if (leading && is_assignment_word(lex.word_text)) {
                *atail = make_word();
                atail = &(*atail)->next;
            } else {
                // Saved now because the look-ahead for "(" below overwrites the word in lex.
                const char* text = lex.word_text;
                bool quoted = lex.word_quoted;
                ShellNode* w = make_word();
                // A name can open a function definition only if no assignment or redirection came
                // before it.
                if (first_word && !n->assigns && !n->redirs) {
                    // name ( ) is a function definition.
                    int t2 = lex_token(0);
                    if (t2 == TK_LPAREN) {
                        expect(TK_RPAREN, 0);
                        return make_funcdef(text, n->line, quoted);
                    }
                    push_back();
                }
                if (first_word && !quoted && strcmp(text, "[[") == 0) lex.in_dbracket = true;
                else if (lex.in_dbracket && !quoted && strcmp(text, "]]") == 0) lex.in_dbracket = false;
                first_word = false;
                leading = false;
                *wtail = w;
                wtail = &w->next;
            }
        } else if (t == TK_REDIR) {
            append_redir(&n->redirs, read_redir_target());
        } else {
            push_back();
            break;
        }
        // Until the command name is seen the next word may be that name, so aliases still apply.
        // Keywords are no longer checked: in "a=1 if" the if is a plain word.
        t = lex_token(leading ? CW_ALIAS : 0);
    }
    // A "[[" without its "]]" must not affect how the next command is read.
    lex.in_dbracket = false;
    return n;
}

ShellNode* parse_command(int first_check) {
    // Nested commands recurse through here, so the check runs at each level before going deeper.
    check_stack_reading();
    int t = lex_token(CW_ALIAS | CW_KEYWORD | first_check);
    // Kept here because reading the body moves lex.tok_line on.
    int line = lex.tok_line;
    ShellNode* n;
    switch (t) {
    case TK_IF:
        n = parse_if();
        break;
    case TK_WHILE:
    case TK_UNTIL:
        n = new_node(t == TK_WHILE ? NK_WHILE : NK_UNTIL);
        n->left = require_list(TK_DO);
        expect(TK_DO);
        n->right = require_list(TK_DONE);
        expect(TK_DONE);
        break;
    case TK_FOR:
        n = parse_for(line);
        break;
    case TK_CASE:
        n = parse_case(line);
        break;
    case TK_LPAREN:
        n = new_node(NK_SUBSHELL);
        n->line = line;
        n->left = require_list(TK_RPAREN);
        expect(TK_RPAREN);
        break;
    case TK_LBRACE:
        // Braces get no node of their own; the list inside is the result.
        n = require_list(TK_RBRACE);
        expect(TK_RBRACE);
        break;
    case TK_FUNCTION: {
        int w = lex_token(0);
        if (w != TK_WORD) unexpected_token(w, TK_WORD);
        const char* name = lex.word_text;
        bool quoted = lex.word_quoted;
        int b = lex_token(CW_KEYWORD | CW_SKIPNL);
        if (b == TK_LPAREN) {
            expect(TK_RPAREN, 0);
        } else {
            // Without parentheses b is already the start of the body and must open a compound
            // command or "[[": "function f echo" is an error, though "f() echo" is accepted.
            bool ok = b == TK_LBRACE || b == TK_IF || b == TK_CASE || b == TK_UNTIL || b == TK_WHILE || b == TK_FOR ||
                      (b == TK_WORD && !lex.word_quoted && strcmp(lex.word_text, "[[") == 0);
            if (!ok) unexpected_token(b, -1);
            push_back();
        }
        return make_funcdef(name, line, quoted);
    }
    case TK_WORD:
    case TK_REDIR:
        // Returned directly, since a simple command collects its own redirections.
        return parse_simple(t);
    default:
        // This call must not return: n has no value here.
        unexpected_token(t, -1);
    }
    return with_redirections(n, line);
}

}  // namespace

[[gnu::hot]] ShellNode* parse_list(int mode) {
    bool top = mode & PL_TOP;
    ShellNode* result = nullptr;
    for (;;) {
        // At the top level a newline ends the command line, so it must be seen; inside a compound
        // command it is skipped.
        int t = lex_token(CW_ALIAS | CW_KEYWORD | (top ? 0 : CW_SKIPNL));
        if (top && t == TK_EOF) {
            if (!result) return PARSE_EOF;
            push_back();
            return result;
        }
        if (top && t == TK_NEWLINE) return result;
        if (is_list_ender(t)) {
            push_back();
            if ((mode & PL_ENDER) && (result || (mode & PL_EMPTY_OK))) return result;
            // Null lets require_list report the empty body with the token it was waiting for.
            if (mode & PL_ENDER) return nullptr;
            unexpected_token(t, -1);
        }
        push_back();
        ShellNode* n = parse_and_or(0);
        t = lex_token(CW_KEYWORD);
        if (t == TK_AMP) {
            // "&" takes the whole and-or list just read, but not earlier commands: "a; b &" puts
            // only b in the background. A pipeline has a flag for this and a redirection node is
            // changed in place; the rest get a wrapper.
            if (n->kind == NK_PIPE) {
                n->background = true;
            } else if (n->kind == NK_REDIR) {
                n->kind = NK_BACKGROUND;
            } else {
                ShellNode* b = new_node(NK_BACKGROUND);
                b->left = n;
                b->line = lex.tok_line;
                n = b;
            }
        }
        if (result) {
            // Sequences lean left: "a; b; c" becomes SEQ(SEQ(a, b), c).
            ShellNode* s = new_node(NK_SEQ);
            s->left = result;
            s->right = n;
            result = s;
        } else {
            result = n;
        }
        if (t == TK_SEMI || t == TK_AMP) continue;
        if (t == TK_NEWLINE) {
            if (top) return result;
            continue;
        }
        push_back();
        if (top && t == TK_EOF) return result;
        // The last command needs no separator before an ender such as ")"; the ender stays pushed
        // back for the caller.
        if ((mode & PL_ENDER) && is_list_ender(t)) return result;
        unexpected_token(t, -1);
    }
}

ShellNode* parse_command_line(bool interactive) {
    // Clears what a line abandoned by an error may have left: a pushed-back token, queued
    // here-documents or an open "[[".
    lex.pushed_back = false;
    lex.heredocs = nullptr;
    lex.in_dbracket = false;
    alias_blank_popped = false;
    prompt_kind = interactive ? 1 : 0;
    ShellNode* n = parse_list(PL_TOP);
    return n;
}
