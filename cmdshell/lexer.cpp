// The lexer: tokens, words in marker form (quotes, parameter expansions,
// arithmetic, command and process substitutions), redirection operators,
// keywords and aliases.
#include "cmdshell/lexer.h"

// Turns input characters into tokens for the parser, with each word packed into a string where
// marker bytes stand for quotes, expansions and substitutions. lex_token picks operators itself
// and hands the rest to read_word, which keeps a stack of contexts so that nested `${...}` and
// `$((...))` are read in one loop. Command and process substitutions go back through parse_list,
// and their trees are kept in a list beside the text. Results are left in lex, so a caller must
// take word_text, word_substs or redir before it asks for another token. Nested parses save and
// replace lex for the same reason.
LexState lex;

namespace {

// Indexed by token kind, so the order must follow the TK_ values. The entries up to TK_WORD are
// descriptions, not source text, which is why unexpected_token prints them without quotes.
constexpr const char* token_names[] = {
    "end of file", "newline", "redirection", "word", ";", "&", "&&", "||", "|", "(", ")", ";;", "`",
    "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "function", "if", "in", "then",
    "until", "while", "{", "}",
};

// Keywords in byte order, beside their token kinds.
struct Keyword {
    const char* text;
    int kind;
};
constexpr Keyword keyword_table[] = {
    {"!", TK_NOT},       {"case", TK_CASE}, {"do", TK_DO},         {"done", TK_DONE},   {"elif", TK_ELIF},
    {"else", TK_ELSE},   {"esac", TK_ESAC}, {"fi", TK_FI},         {"for", TK_FOR},     {"function", TK_FUNCTION},
    {"if", TK_IF},       {"in", TK_IN},     {"then", TK_THEN},     {"until", TK_UNTIL}, {"while", TK_WHILE},
    {"{", TK_LBRACE},    {"}", TK_RBRACE},
};

// The comparison is `>=`, so a duplicate entry fails the build as well as a misplaced one.
constexpr bool keywords_sorted() {
    for (size_t i = 1; i < std::size(keyword_table); i++)
        if (std::string_view(keyword_table[i - 1].text) >= std::string_view(keyword_table[i].text)) return false;
    return true;
}
static_assert(keywords_sorted(), "keyword table must be sorted by text");

// Binary search; returns -1 for a word that is no keyword. With 17 entries, "do" is compared with
// "for" (8), "done" (3), "case" (1) and then found at 2.
int keyword_kind(std::string_view s) {
    int lo = 0, hi = static_cast<int>(std::size(keyword_table)) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = s.compare(keyword_table[mid].text);
        if (c == 0) return keyword_table[mid].kind;
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

enum CharClass {
    CC_WORD, CC_NEWLINE, CC_BACKSLASH, CC_SQUOTE, CC_DQUOTE, CC_ENDQUOTE, CC_BACKQUOTE, CC_VAR,
    CC_ENDVAR, CC_LPAREN, CC_RPAREN, CC_EOF, CC_CTL, CC_SPECIAL,
};

// Gives the meaning of a character in the current quoting mode. Pattern characters such as `*` are
// CC_CTL inside quotes, so they go out behind MARK_ESC and stay distinct from unquoted ones.
int char_class(int c, int mode) {
    if (c == END_OF_INPUT) return CC_EOF;
    // Input bytes with these values would look like markers in the finished word, so they are
    // escaped in every mode, before the mode is looked at.
    if (c >= 0x81 && c <= 0x8A) return CC_CTL;
    switch (c) {
    case '\t': case ' ': case '&': case ';': case '<': case '>': case '|':
        return mode == SYN_BASE ? CC_SPECIAL : CC_WORD;
    case '\n': return CC_NEWLINE;
    case '!': case '*': case '-': case ':': case '=': case '?': case '[': case ']': case '~':
        return mode == SYN_DQUOTE || mode == SYN_SQUOTE ? CC_CTL : CC_WORD;
    case '"':
        return mode == SYN_BASE ? CC_DQUOTE : mode == SYN_DQUOTE ? CC_ENDQUOTE : CC_WORD;
    case '$': return mode == SYN_SQUOTE ? CC_WORD : CC_VAR;
    case '\'':
        return mode == SYN_BASE ? CC_SQUOTE : mode == SYN_SQUOTE ? CC_ENDQUOTE : CC_WORD;
    case '(': return mode == SYN_BASE ? CC_SPECIAL : mode == SYN_ARITH ? CC_LPAREN : CC_WORD;
    case ')': return mode == SYN_BASE ? CC_SPECIAL : mode == SYN_ARITH ? CC_RPAREN : CC_WORD;
    case '\\': return mode == SYN_SQUOTE ? CC_CTL : CC_BACKSLASH;
    case '`': return mode == SYN_SQUOTE ? CC_WORD : CC_BACKQUOTE;
    case '}': return mode == SYN_SQUOTE ? CC_WORD : CC_ENDVAR;
    default: return CC_WORD;
    }
}

bool is_name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// The test for zero is needed because strchr also finds the string's terminator.
bool is_special_param(int c) { return c != END_OF_INPUT && c && strchr("!#$*-0123456789?@", c); }

// input_getc with every backslash-newline pair removed.
int getc_join() {
    for (;;) {
        int c = input_getc();
        if (c != '\\') return c;
        int n = input_getc();
        if (n == '\n') continue;
        // Only the character after the backslash goes back; the backslash itself is the result and
        // the caller decides what it escapes.
        input_ungetc();
        return c;
    }
}

// One level of nesting within a word. The bottom entry is the word itself; `${...}` with an
// operand and `$((...))` each push one and pop it at their closing character.
struct WordCtx {
    int mode;
    bool in_var;     // a ${...} context
    bool var_in_dq;  // its operand is read as inside double quotes (quotes only group)
    int paren;       // parenthesis depth inside $((...))
    int outer_mode;  // mode to go back to when the context closes
    bool inner_dq = false;  // a "..." inside such an operand is open: `}` is text
};

// Collects one word. Pass it by reference only: subst_tail starts out pointing at the object's own
// substs member, so a copy would append to the original's list.
struct WordReader {
    std::string out;
    std::vector<WordCtx> ctx;
    ShellList* substs = nullptr;
    ShellList** subst_tail = &substs;
    // Set once some part of the word was quoted or escaped. lex_token then skips the keyword and
    // alias checks, and the digits of `"2">f` are not taken as a descriptor.
    bool quoted = false;
    bool heredoc = false;  // reading a here-document body
    bool prompt = false;   // reading a prompt: \$ keeps its backslash
    bool delim = false;    // reading a here-document delimiter

    // Appends in reading order. The substitution markers in out carry no index, so the nth marker
    // belongs to the nth cell, and each caller must add exactly one marker per tree.
    void add_subst(ShellNode* cmd) {
        auto* cell = static_cast<ShellList*>(stack_zalloc(sizeof(ShellList)));
        cell->node = cmd;
        *subst_tail = cell;
        subst_tail = &cell->next;
    }
    void put_ctl(int c) {
        out += static_cast<char>(MARK_ESC);
        out += static_cast<char>(c);
    }
};

// Parses the list of `$(...)` or `<(...)` straight from the current input, up to and including the
// `)`. The outer word's WordReader is untouched, since words inside get their own in lex_token.
ShellNode* parse_nested_list() {
    LexState saved = lex;
    // A fresh state keeps the inner parse from seeing the outer one's pushed-back token or its
    // pending here-documents.
    lex = LexState{};
    ShellNode* n = parse_list(PL_ENDER | PL_EMPTY_OK);
    int t = lex_token(0);
    if (t != TK_RPAREN) unexpected_token(t, TK_RPAREN);
    lex = saved;
    return n;
}

ShellNode* parse_string_list(const std::string& text) {
    LexState saved = lex;
    lex = LexState{};
    push_string_input(text.c_str(), false);
    // Removes the string input and brings back the outer lexer state when the function is left;
    // the tree in n is already complete by then.
    ScopeExit restore{[&] {
        pop_input();
        lex = saved;
    }};
    ShellNode* n = parse_list(PL_ENDER | PL_EMPTY_OK);
    int t = lex_token(0);
    if (t != TK_EOF) unexpected_token(t, -1);
    return n;
}

// Old-style `...`: collect the text, then parse it as a string.
void read_backquote(WordReader& w, bool in_dq) {
    std::string text;
    for (;;) {
        int c = input_getc();
        if (c == END_OF_INPUT) syntax_error("EOF in backquote substitution");
        if (c == '`') break;
        // One level of backslashes is removed here, because the text is lexed a second time. `\$`
        // becomes `$`, and an inner backquote written with a backslash becomes a plain one that
        // opens a nested substitution in the second pass.
        if (c == '\\') {
            int n = input_getc();
            if (n == '$' || n == '\\' || n == '`' || (in_dq && n == '"')) {
                text += static_cast<char>(n);
                continue;
            }
            if (n == END_OF_INPUT) syntax_error("EOF in backquote substitution");
            // Other pairs are kept whole. That includes backslash-newline, which the second pass
            // joins or keeps according to the quoting it finds there.
            text += '\\';
            text += static_cast<char>(n);
            continue;
        }
        text += static_cast<char>(c);
    }
    w.add_subst(parse_string_list(text));
    w.out += static_cast<char>(MARK_BACKQ);
}

// $'...' with backslash escapes decoded.
void read_dollar_single(WordReader& w) {
    std::string raw;
    for (;;) {
        int c = input_getc();
        if (c == END_OF_INPUT) syntax_error("unterminated quoted string");
        if (c == '\'') break;
        raw += static_cast<char>(c);
        // The character after a backslash is taken along at once, so that `\'` does not end the
        // string.
        if (c == '\\') {
            int n = input_getc();
            if (n == END_OF_INPUT) syntax_error("unterminated quoted string");
            raw += static_cast<char>(n);
        }
    }
    // Escapes pattern characters, backslashes and marker bytes, so decoded text counts as quoted:
    // `$'a\t*'` gives a, a tab, then MARK_ESC and `*`, between two MARK_QUOTE bytes.
    auto emit = [&w](unsigned char c) {
        if (strchr("!*-:=?[]~\\", c) || is_marker(c)) w.put_ctl(c);
        else w.out += static_cast<char>(c);
    };
    w.quoted = true;
    w.out += static_cast<char>(MARK_QUOTE);
    for (size_t i = 0; i < raw.size(); i++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '\\' && i + 1 < raw.size()) {
            char n = raw[i + 1];
            if (n == '\'' || n == '"') {
                emit(n);
                i++;
                continue;
            }
            if (strchr("nrbtfavx\\01234567", n)) {
                size_t used = 0;
                unsigned char v = decode_escape(raw.c_str() + i + 1, &used);
                if (used) {
                    // An escape that decodes to zero adds nothing to the word, but its text is
                    // still skipped.
                    if (v) emit(v);
                    // used counts the characters after the backslash; the loop's own i++ accounts
                    // for the backslash. For `\t`, used is 1 and the next round starts right after
                    // the t.
                    i += used;
                    continue;
                }
            }
        }
        emit(c);
    }
    w.out += static_cast<char>(MARK_QUOTE);
}

// After `$`: a parameter expansion, arithmetic, command substitution or a plain `$`.
void read_dollar(WordReader& w) {
    WordCtx& cur = w.ctx.back();
    int c = getc_join();
    if (c == '(') {
        int n = getc_join();
        // Two parentheses together are taken as arithmetic without looking further, so a
        // substitution that starts with a subshell needs a blank: `$( (cmd) )`.
        if (n == '(') {
            w.out += static_cast<char>(MARK_ARITH);
            // Only the context is pushed here. read_word goes on with the expression and emits
            // MARK_ENDARITH at the matching `))`.
            w.ctx.push_back({SYN_ARITH, false, false, 0, cur.mode});
            return;
        }
        input_ungetc();
        w.add_subst(parse_nested_list());
        w.out += static_cast<char>(MARK_BACKQ);
        return;
    }
    if (c == '\'' && cur.mode == SYN_BASE && !w.heredoc) {
        bool in_dq = false;
        // The current mode alone is not enough: in `"${a:-${b%$'x'}}"` the inner pattern is read
        // in SYN_BASE, yet it lies in an operand that counts as double-quoted, so the `$` stays
        // plain there.
        for (auto& x : w.ctx)
            if (x.var_in_dq) in_dq = true;
        if (!in_dq) {
            read_dollar_single(w);
            return;
        }
    }
    if (c != '{' && !is_name_start(c) && !is_special_param(c)) {
        w.out += '$';
        input_ungetc();
        return;
    }
    // The encoding is MARK_VAR, a subtype byte, the name and `=`. Forms with an operand continue
    // with its text and MARK_ENDVAR: `${x:-y}` becomes MARK_VAR, SUB_COLON|SUB_DEFAULT, `x=y`,
    // MARK_ENDVAR. The forms `$x`, `${x}` and `${#x}` stop at the `=`.
    w.out += static_cast<char>(MARK_VAR);
    // The operator comes after the name in the source, so the byte is written as SUB_NORMAL first
    // and patched through this position later.
    size_t subtype_pos = w.out.size();
    w.out += static_cast<char>(SUB_NORMAL);
    if (c != '{') {
        // Short form: $name, $1, $?
        if (is_name_start(c)) {
            while (is_name_char(c)) {
                w.out += static_cast<char>(c);
                c = getc_join();
            }
            input_ungetc();
        } else {
            // A single character is taken, so `$12` is `$1` followed by the text 2; `${12}` is
            // needed for the twelfth parameter.
            w.out += static_cast<char>(c);
        }
        w.out += '=';
        return;
    }
    // Long form.
    c = getc_join();
    int subtype = 0;
    if (c == '#') {
        int n = getc_join();
        if (n == '}') {
            input_ungetc();  // ${#}
        } else if (n == '#' || n == '-' || n == '?') {
            // ${##} is the length of $#, ${##x} trims x from $#.
            int m = getc_join();
            if (m == '}') {
                input_ungetc();
                subtype = SUB_LENGTH;
                c = n;
            } else {
                // Both characters go back and c is still `#`, so the code below reads `#` as the
                // parameter and meets the operator again. For `${##x}` it then finds `#` followed
                // by x, a prefix trim.
                input_ungetc();
                input_ungetc();
            }
        } else if (is_name_start(n) || is_special_param(n)) {
            subtype = SUB_LENGTH;
            c = n;
        } else {
            input_ungetc();  // ${#-x} and friends: the parameter #
        }
    }
    if (is_name_start(c)) {
        while (is_name_char(c)) {
            w.out += static_cast<char>(c);
            c = getc_join();
        }
    } else if (is_digit(c)) {
        while (is_digit(c)) {
            w.out += static_cast<char>(c);
            c = getc_join();
        }
    } else if (is_special_param(c)) {
        w.out += static_cast<char>(c);
        c = getc_join();
    } else {
        syntax_error("bad substitution");
    }
    w.out += '=';
    // A length takes no operator, so `${#x%y}` is an error.
    if (subtype == SUB_LENGTH) {
        if (c != '}') syntax_error("bad substitution");
        w.out[subtype_pos] = static_cast<char>(SUB_LENGTH);
        return;
    }
    if (c == '}') return;  // ${name}
    if (c == '\n' || c == END_OF_INPUT) syntax_error("missing '}'");
    switch (c) {
    case ':': {
        int n = getc_join();
        if (n == '-' || n == '+' || n == '?' || n == '=') {
            subtype = SUB_COLON | (n == '-' ? SUB_DEFAULT : n == '+' ? SUB_ALTERNATE : n == '?' ? SUB_ERROR : SUB_ASSIGN);
        } else {
            // Anything else after the colon starts a substring offset. A negative one therefore
            // needs a blank: `${x: -1}` is a substring, while `${x:-1}` is a default value.
            input_ungetc();
            subtype = SUB_SUBSTR;
        }
        break;
    }
    case '-': subtype = SUB_DEFAULT; break;
    case '+': subtype = SUB_ALTERNATE; break;
    case '?': subtype = SUB_ERROR; break;
    case '=': subtype = SUB_ASSIGN; break;
    case '%': case '#': {
        int n = getc_join();
        if (n == c) subtype = c == '%' ? SUB_TRIM_SUFFIX_MAX : SUB_TRIM_PREFIX_MAX;
        else {
            input_ungetc();
            subtype = c == '%' ? SUB_TRIM_SUFFIX : SUB_TRIM_PREFIX;
        }
        break;
    }
    case '/': {
        int n = getc_join();
        if (n == '/') subtype = SUB_REPLACE_ALL;
        else {
            input_ungetc();
            subtype = SUB_REPLACE;
        }
        break;
    }
    default: syntax_error("bad substitution");
    }
    w.out[subtype_pos] = static_cast<char>(subtype);
    // Patterns of the trim and replace forms keep their own quoting even
    // inside double quotes; other operands are read as the text around them.
    int k = subtype & 0xf;
    // The range test needs the four trim subtypes to have adjacent values, with SUB_TRIM_SUFFIX
    // lowest and SUB_TRIM_PREFIX_MAX highest.
    bool pattern = (k >= SUB_TRIM_SUFFIX && k <= SUB_TRIM_PREFIX_MAX) || k == SUB_REPLACE || k == SUB_REPLACE_ALL;
    bool in_dq = cur.mode == SYN_DQUOTE && !pattern;
    // The operand is left to read_word, which reads it in this context until the closing `}` and
    // then puts cur.mode back as the outer mode.
    w.ctx.push_back({in_dq ? SYN_DQUOTE : SYN_BASE, true, in_dq, 0, cur.mode});
}

// Builds the redirection node once read_word has met the operator c; word holds the digits written
// directly before it, or nothing. The node goes to lex.redir without its target.
int finish_redirection(int c, const std::string& word) {
    int fd = -1;
    if (!word.empty()) fd = atoi(word.c_str());
    int kind;
    if (c == '&') {
        input_getc();  // the '>'
        kind = NK_TO_ALL;
    } else if (c == '>') {
        int n = getc_join();
        if (n == '>') kind = NK_APPEND;
        else if (n == '|') kind = NK_CLOBBER;
        else if (n == '&') kind = NK_DUP_OUT;
        else {
            input_ungetc();
            kind = NK_TO;
        }
    } else {
        int n = getc_join();
        if (n == '&') kind = NK_DUP_IN;
        else if (n == '>') kind = NK_FROMTO;
        else if (n == '<') {
            int m = getc_join();
            ShellNode* r = new_node(NK_HEREDOC);
            // A here-document feeds standard input unless a descriptor was given.
            r->fd = fd < 0 ? 0 : fd;
            r->background = m == '-';  // strip tabs
            if (m != '-') input_ungetc();
            lex.redir = r;
            return TK_REDIR;
        } else {
            input_ungetc();
            kind = NK_FROM;
        }
    }
    ShellNode* r = new_node(kind);
    bool out_kind = kind == NK_TO || kind == NK_TO_ALL || kind == NK_CLOBBER || kind == NK_APPEND || kind == NK_DUP_OUT;
    // Without a number, output operators act on descriptor 1 and the others, `<>` included, on 0.
    // So `>>log` gets 1 and `3>>log` gets 3.
    r->fd = fd >= 0 ? fd : out_kind ? 1 : 0;
    lex.redir = r;
    return TK_REDIR;
}

// True for an empty string too, which means that no descriptor was written; finish_redirection
// then picks the default.
bool all_digits_fd(const std::string& s) {
    // Nine digits keep the later atoi within an int: 999999999 fits, while ten digits may not.
    if (s.size() > 9) return false;
    for (char ch : s)
        if (!is_digit(static_cast<unsigned char>(ch))) return false;
    return true;
}

// Process substitution <(...) / >(...) after the '<' or '>'.
void read_procsubst(WordReader& w, int c) {
    getc_join();  // '('
    w.add_subst(parse_nested_list());
    w.out += static_cast<char>(c == '<' ? MARK_FROMPROC : MARK_TOPROC);
}

// Reads one word whose first character is c and returns TK_WORD, or TK_REDIR when the text turns
// out to be the start of a redirection. In here-document mode it reads to the end of the input and
// returns TK_WORD.
int read_word(int c, WordReader& w) {
    check_stack_reading();
    // A here-document body starts out as if inside double quotes: expansions work, while blanks
    // and single quotes are text.
    w.ctx.push_back({w.heredoc ? SYN_DQUOTE : SYN_BASE, false, false, 0, SYN_BASE});
    // Every `continue` comes through here and sees the mode just set, so the first character after
    // an opening single quote is already read raw and a backslash-newline in the quotes is kept.
    for (;; c = w.ctx.back().mode == SYN_SQUOTE ? input_getc() : getc_join()) {
        // Fetched anew each round, because read_dollar may push a context and thereby move the
        // vector's elements.
        WordCtx& cur = w.ctx.back();
        int cls = char_class(c, cur.mode);
        if (w.heredoc && c == '"') cls = CC_WORD;
        switch (cls) {
        case CC_WORD:
            w.out += static_cast<char>(c);
            continue;
        case CC_CTL:
            w.put_ctl(c);
            continue;
        case CC_BACKSLASH: {
            int n = input_getc();
            if (n == END_OF_INPUT) {
                w.put_ctl('\\');
                continue;
            }
            if (w.prompt && n == '$') {
                w.put_ctl('\\');
                w.put_ctl('$');
                continue;
            }
            if (cur.mode == SYN_DQUOTE) {
                // Within double quotes a backslash escapes only these characters. Before others it
                // stays as text, so `"\a"` keeps both; so does `\"` in a here-document body.
                bool special = n == '$' || n == '\\' || n == '`' || (n == '"' && !w.heredoc) || (n == '}' && cur.in_var);
                // getc_join has normally dropped such a pair already. It gets here when it opens a
                // here-document body, whose first character comes from plain input_getc.
                if (n == '\n') continue;
                if (!special) {
                    w.put_ctl('\\');
                    input_ungetc();
                    continue;
                }
            }
            w.put_ctl(n);
            // This is what makes `\ls` bypass an alias and `\if` an ordinary word.
            w.quoted = true;
            continue;
        }
        case CC_SQUOTE:
            cur.mode = SYN_SQUOTE;
            w.out += static_cast<char>(MARK_QUOTE);
            w.quoted = true;
            continue;
        case CC_DQUOTE:
            cur.mode = SYN_DQUOTE;
            w.out += static_cast<char>(MARK_QUOTE);
            w.quoted = true;
            continue;
        case CC_ENDQUOTE:
            if (cur.mode == SYN_SQUOTE) {
                cur.mode = cur.var_in_dq ? SYN_DQUOTE : SYN_BASE;
                w.out += static_cast<char>(MARK_QUOTE);
            } else if (cur.in_var && cur.var_in_dq) {
                // Quotes inside "${x:-"..."}" only group; inside them a `}`
                // does not close the expansion.
                cur.inner_dq = !cur.inner_dq;
            } else {
                cur.mode = SYN_BASE;
                w.out += static_cast<char>(MARK_QUOTE);
            }
            continue;
        case CC_VAR:
            if (w.delim) {
                // A here-document delimiter is not expanded: after `<<$x` the delimiter is the
                // text `$x`.
                w.out += '$';
                continue;
            }
            read_dollar(w);
            continue;
        case CC_ENDVAR:
            // Outside `${...}` a `}` is plain text, so `a}` is one word, and a lone `}` reaches
            // the keyword check in lex_token.
            if (cur.in_var && !cur.inner_dq) {
                w.out += static_cast<char>(MARK_ENDVAR);
                // Copied out first, since pop_back destroys the context that cur refers to.
                int outer = cur.outer_mode;
                w.ctx.pop_back();
                w.ctx.back().mode = outer;
            } else {
                w.out += '}';
            }
            continue;
        case CC_LPAREN:
            cur.paren++;
            w.out += '(';
            continue;
        case CC_RPAREN:
            // A `)` that matches an earlier `(` is part of the expression. In `$(((1+2)*3))` the
            // first `)` brings paren from 1 to 0, and the next one has to be followed directly by
            // another.
            if (cur.paren > 0) {
                cur.paren--;
                w.out += ')';
                continue;
            } else {
                int n = getc_join();
                if (n != ')') syntax_error("missing '))'");
                w.out += static_cast<char>(MARK_ENDARITH);
                int outer = cur.outer_mode;
                w.ctx.pop_back();
                w.ctx.back().mode = outer;
                continue;
            }
        case CC_BACKQUOTE:
            if (w.delim) {
                w.out += '`';
                continue;
            }
            read_backquote(w, cur.mode == SYN_DQUOTE);
            continue;
        default:
            break;
        }
        // special, newline, end of input
        if (w.ctx.size() == 1 && cur.mode == SYN_BASE && !w.heredoc) {
            if ((c == '<' || c == '>') ) {
                int n = getc_join();
                // Only a look ahead: read_procsubst consumes the `(` itself, and a plain
                // redirection needs this character again.
                input_ungetc();
                if (n == '(') {
                    read_procsubst(w, c);
                    continue;
                }
            }
            break;
        }
        if (c == END_OF_INPUT) {
            if (w.heredoc && w.ctx.size() == 1) break;
            // The innermost open context decides which closing text is reported as missing.
            if (w.ctx.back().mode == SYN_ARITH) syntax_error("missing '))'");
            if (w.ctx.back().in_var) syntax_error("missing '}'");
            syntax_error("unterminated quoted string");
        }
        // Inside quotes or an operand these characters are text, so `${x:-a b}` stays one word
        // with the blank in it.
        w.out += static_cast<char>(c);
    }
    if (w.heredoc) return TK_WORD;
    // c ended the word.
    if (!w.quoted && (c == '<' || c == '>' || c == '&') && all_digits_fd(w.out) && w.substs == nullptr) {
        if (c != '&' || (input_getc() == '>' && (input_ungetc(), true))) return finish_redirection(c, w.out);
    }
    // Given back for the next lex_token call: in `a;b` the word is a, and the `;` becomes the
    // following token.
    input_ungetc();
    return TK_WORD;
}

}  // namespace

const char* token_text(int kind) { return token_names[kind]; }
bool is_keyword(std::string_view s) { return keyword_kind(s) >= 0; }

// Accepts ASCII letters, digits and underscores, with no digit in front; an empty string is no
// name.
bool is_valid_name(std::string_view s) {
    if (s.empty() || !is_name_start(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!is_name_char(static_cast<unsigned char>(c))) return false;
    return true;
}

// Reports at the line the input has reached, cutting the message to fit buf. Callers count on this
// not returning: read_backquote, for one, would go on to append the end-of-input value as a
// character.
void syntax_error(const char* fmt, ...) {
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    lineno = input_line();
    sh_error("syntax error: %s", buf);
}

// Reports at the line of the last token read. A negative expecting leaves out the second part; a
// typical message is: unexpected end of file (expecting "done").
void unexpected_token(int kind, int expecting) {
    char what[40], exp[60] = "";
    snprintf(what, sizeof what, kind <= TK_WORD ? "%s" : "\"%s\"", token_text(kind));
    if (expecting >= 0) snprintf(exp, sizeof exp, expecting <= TK_WORD ? " (expecting %s)" : " (expecting \"%s\")", token_text(expecting));
    lineno = lex.tok_line;
    sh_error("syntax error: unexpected %s%s", what, exp);
}

// Returns the next token kind; the CW_ bits in check say what the parser allows at this place.
// Setting lex.pushed_back makes the next call return the same token again, with a fresh keyword
// check but no alias lookup.
[[gnu::hot]] int lex_token(int check) {
    if (lex.pushed_back) {
        lex.pushed_back = false;
        // A word read where no keyword was possible (after the `)` or `}`
        // closing a compound command) is a keyword where one is.
        if (lex.last_token == TK_WORD && (check & CW_KEYWORD) && !lex.word_quoted) {
            int k = keyword_kind(lex.word_text);
            if (k >= 0) lex.last_token = k;
        }
        return lex.last_token;
    }
    for (;;) {
        int c = getc_join();
        while (c == ' ' || c == '\t') c = getc_join();
        // Once a newline has been read the line count is already one further, so one is taken off
        // to name the line it ends.
        lex.tok_line = input_line() - (c == '\n');
        int t;
        if (c == '#') {
            // A comment runs to the newline; a backslash in it joins nothing.
            do c = input_getc();
            while (c != '\n' && c != END_OF_INPUT);
            // The newline goes back so that it passes through its own case below, which also reads
            // waiting here-documents.
            if (c == '\n') input_ungetc();
            continue;
        }
        switch (c) {
        case '\n':
            // Bodies start right after this newline, so they must be read before any further
            // token, even when the newline itself is skipped.
            read_pending_heredocs();
            if (opt_on(OPT_i)) prompt_kind = 2;
            if (check & CW_SKIPNL) continue;
            t = TK_NEWLINE;
            break;
        case END_OF_INPUT:
            // Documents announced on the last line end with the input.
            if (lex.heredocs) read_pending_heredocs();
            t = TK_EOF;
            break;
        case '(': t = TK_LPAREN; break;
        case ')': t = TK_RPAREN; break;
        case '&': {
            int n = getc_join();
            if (n == '&') {
                t = TK_AND;
                break;
            }
            input_ungetc();
            // `&>` is a redirection. The `>` has been put back and c is still `&`, which is how
            // read_word and finish_redirection expect it.
            if (n == '>') goto word;
            t = TK_AMP;
            break;
        }
        case '|': {
            int n = getc_join();
            if (n == '|') t = TK_OR;
            else {
                input_ungetc();
                t = TK_PIPE;
            }
            break;
        }
        case ';': {
            int n = getc_join();
            if (n == ';') t = TK_DSEMI;
            else {
                input_ungetc();
                t = TK_SEMI;
            }
            break;
        }
        default:
        word : {
            WordReader w;
            w.delim = check & CW_HEREDOC_DELIM;
            t = read_word(c, w);
            // The operator is in lex.redir; the word fields keep their former values.
            if (t == TK_REDIR) break;
            // Copied because w and its string end with this block, while the parser uses the text
            // afterwards.
            lex.word_text = stack_strdup(w.out);
            lex.word_quoted = w.quoted;
            lex.word_substs = w.substs;
            bool recheck = alias_blank_popped;
            alias_blank_popped = false;
            if (!w.quoted) {
                // Keywords come before aliases, so where a keyword is allowed an alias of the same
                // name has no effect.
                if (check & CW_KEYWORD) {
                    int k = keyword_kind(w.out);
                    if (k >= 0) {
                        t = k;
                        break;
                    }
                }
                if ((check & CW_ALIAS) || recheck) {
                    Alias* a = alias_lookup(w.out);
                    if (a && !(a->flags & 1)) {
                        push_alias_text(a->value, a);
                        // Checked only because an alias ended in a blank: the
                        // first word of this value is checked the same way.
                        if (recheck) alias_blank_popped = true;
                        // Starts over on the alias text, so the token returned comes from the
                        // value and not from the alias name.
                        continue;
                    }
                }
            }
            break;
        }
        }
        if (t != TK_WORD) alias_blank_popped = false;
        // Inside `[[ ]]` these two reach the parser as ordinary words. The quoted flag and
        // substitution list are reset so that nothing from the word before sticks to them.
        if (lex.in_dbracket && (t == TK_AND || t == TK_OR)) {
            lex.word_text = stack_strdup(t == TK_AND ? "&&" : "||");
            lex.word_quoted = false;
            lex.word_substs = nullptr;
            t = TK_WORD;
        }
        lex.last_token = t;
        return t;
    }
}

// Reads the current input to its end into an NK_WORD node. Without expand, the text is copied as
// it is, with only marker bytes escaped, so `$` and backquotes stay literal.
ShellNode* read_heredoc_word(bool expand, bool prompt) {
    WordReader w;
    w.heredoc = true;
    w.prompt = prompt;
    int c = input_getc();
    if (expand) {
        read_word(c, w);
    } else {
        for (; c != END_OF_INPUT; c = input_getc()) {
            if (is_marker(c)) w.put_ctl(c);
            else w.out += static_cast<char>(c);
        }
    }
    ShellNode* n = new_node(NK_WORD);
    n->text = stack_strdup(w.out);
    n->cmds = w.substs;
    return n;
}
