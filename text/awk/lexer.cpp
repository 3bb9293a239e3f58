// The awk tokenizer: the token table with its operation words, string and
// regular-expression literals, numbers, names, the newline rules and the
// insertion of the invisible concatenation operator.
#include "text/awk/lexer.h"

// Built by lex_reset: nothing is constructed or destroyed for other applets.
StateRecord<AwkToken> tok;

namespace {

constexpr uint32_t L = F_EVAL_LEFT, R = F_EVAL_RIGHT, LS = F_LEFT_STR, RS = F_RIGHT_STR, LN = F_LEFT_NUM,
                   REQ = F_LEFT_REQUIRED;

// General builtins: minimum arguments in bits 30-31, evaluate argument k+1
// in bit 24+k, take it as a string in bit 27+k.
constexpr uint32_t BI(uint32_t no, uint32_t min, uint32_t eval, uint32_t str) {
    // Evaluate and string masks have three bits each, so only the first three arguments are
    // described. substr passes 2, 7 and 1: two arguments at least, all three evaluated, the first
    // as a string. gsub's 6 leaves out its first argument, the regex.
    return OC(C_BUILTIN) | no | (min << 30) | (eval << 24) | (str << 27);
}
// There is no count field here: REQ marks the builtins that cannot do without their argument, and
// a row without L evaluates none.
constexpr uint32_t SB(uint32_t no, uint32_t flags) { return OC(C_SIMPLE_BUILTIN) | no | flags; }

// One row: the exact text, a single class bit and the operation word handed to the parser. The
// same text may appear under several classes, as + does for addition and sign, and the caller's
// expected mask decides. Within a class a longer operator must come before its own prefix, so +=
// stands before +.
struct TokenEntry {
    const char* text;
    uint32_t cls;
    uint32_t op;
};

// In table order: the first match whose class is wanted wins.
constexpr TokenEntry token_table[] = {
    {"(", T_OPEN_PAREN, 0},
    {")", T_CLOSE_PAREN, 0},
    {"/", T_REGEX, 0},
    {">>", T_OUT_REDIRECT, 'a' | R | RS},
    {">", T_OUT_REDIRECT, 'w' | R | RS},
    {"|", T_OUT_REDIRECT, '|' | R | RS},
    {"++", T_POSTFIX, OC(C_UNARY) | PREC(9) | R | 'p'},
    {"--", T_POSTFIX, OC(C_UNARY) | PREC(9) | R | 'm'},
    {"++", T_PREFIX1, OC(C_UNARY) | PREC(9) | R | 'P'},
    {"--", T_PREFIX1, OC(C_UNARY) | PREC(9) | R | 'M'},
    {"$", T_PREFIX1, OC(C_FIELD) | PREC(5) | R},
    {"==", T_BINARY, OC(C_COMPARE) | PREC(39) | L | R | 5},
    {"=", T_BINARY, OC(C_ASSIGN) | PREC(74) | L | R},
    {"+=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '+'},
    {"-=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '-'},
    {"*=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '*'},
    {"/=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '/'},
    {"%=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '%'},
    {"^=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '&'},
    {"+", T_BINARY, OC(C_BINARY) | PREC(29) | L | LN | R | '+'},
    {"-", T_BINARY, OC(C_BINARY) | PREC(29) | L | LN | R | '-'},
    {"**=", T_BINARY, OC(C_COMPOUND_ASSIGN) | PREC(74) | L | LN | R | '&'},
    // Exponentiation groups right to left (even precedence), as in every awk.
    {"**", T_BINARY, OC(C_BINARY) | PREC(14) | L | LN | R | '&'},
    {"/", T_BINARY, OC(C_BINARY) | PREC(25) | L | LN | R | '/'},
    {"%", T_BINARY, OC(C_BINARY) | PREC(25) | L | LN | R | '%'},
    {"^", T_BINARY, OC(C_BINARY) | PREC(14) | L | LN | R | '&'},
    {"*", T_BINARY, OC(C_BINARY) | PREC(25) | L | LN | R | '*'},
    {"!=", T_BINARY, OC(C_COMPARE) | PREC(39) | L | R | 4},
    {">=", T_BINARY, OC(C_COMPARE) | PREC(39) | L | R | 3},
    {"<=", T_BINARY, OC(C_COMPARE) | PREC(39) | L | R | 0},
    {">", T_BINARY, OC(C_COMPARE) | PREC(39) | L | R | 1},
    {"<", T_BINARY, OC(C_COMPARE) | PREC(39) | L | R | 2},
    {"!~", T_BINARY, OC(C_MATCH) | PREC(45) | L | LS | '!'},
    {"~", T_BINARY, OC(C_MATCH) | PREC(45) | L | LS | '~'},
    {"&&", T_BINARY, OC(C_AND) | PREC(55) | L},
    {"||", T_BINARY, OC(C_OR) | PREC(59) | L},
    {"?", T_BINARY, OC(C_TERNARY) | PREC(64) | L},
    {":", T_BINARY, OC(C_COLON) | PREC(67)},
    {"in", T_IN, OC(C_IN) | PREC(49) | L | LS | R},
    {",", T_COMMA, OC(C_COMMA) | PREC(80) | L | LS | R | RS},
    {"|", T_PIPE, OC(C_CMD_GETLINE) | PREC(37) | L | LS | R},
    {"+", T_PREFIX2, OC(C_UNARY) | PREC(19) | R | '+'},
    {"-", T_PREFIX2, OC(C_UNARY) | PREC(19) | R | '-'},
    {"!", T_PREFIX2, OC(C_UNARY) | PREC(19) | R | '!'},
    {"]", T_CLOSE_BRACKET, 0},
    {"{", T_OPEN_BRACE, 0},
    {"}", T_CLOSE_BRACE, 0},
    {";", T_SEMICOLON, 0},
    {"\n", T_NEWLINE, 0},
    {"if", T_STATEMENT, OC(C_IF)},
    {"do", T_STATEMENT, OC(C_DO)},
    {"for", T_STATEMENT, OC(C_FOR)},
    {"break", T_STATEMENT, OC(C_BREAK)},
    {"continue", T_STATEMENT, OC(C_CONTINUE)},
    {"delete", T_STATEMENT, OC(C_DELETE) | L | REQ},
    {"printf", T_STATEMENT, OC(C_PRINTF)},
    {"print", T_STATEMENT, OC(C_PRINT)},
    {"nextfile", T_STATEMENT, OC(C_NEXTFILE)},
    {"next", T_STATEMENT, OC(C_NEXT)},
    {"return", T_STATEMENT, OC(C_RETURN) | L},
    {"exit", T_STATEMENT, OC(C_EXIT) | L | LN},
    {"while", T_WHILE, OC(C_WHILE)},
    {"else", T_ELSE, 0},
    {"and", T_BUILTIN, BI(12, 2, 3, 0)},
    {"compl", T_BUILTIN, BI(13, 1, 1, 0)},
    {"lshift", T_BUILTIN, BI(14, 2, 3, 0)},
    {"or", T_BUILTIN, BI(15, 2, 3, 0)},
    {"rshift", T_BUILTIN, BI(16, 2, 3, 0)},
    {"xor", T_BUILTIN, BI(17, 2, 3, 0)},
    {"close", T_BUILTIN, SB(12, L | LS | REQ)},
    {"system", T_BUILTIN, SB(10, L | LS | REQ)},
    {"fflush", T_BUILTIN, SB(11, L | LS)},
    {"atan2", T_BUILTIN, BI(0, 2, 3, 0)},
    {"cos", T_BUILTIN, SB(2, L | LN | REQ)},
    {"exp", T_BUILTIN, SB(3, L | LN | REQ)},
    {"int", T_BUILTIN, SB(0, L | LN | REQ)},
    {"log", T_BUILTIN, SB(4, L | LN | REQ)},
    {"rand", T_BUILTIN, SB(1, 0)},
    {"sin", T_BUILTIN, SB(5, L | LN | REQ)},
    {"sqrt", T_BUILTIN, SB(6, L | LN | REQ)},
    {"srand", T_BUILTIN, SB(7, L | LN)},
    {"gensub", T_BUILTIN, BI(9, 3, 6, 2)},
    {"gsub", T_BUILTIN, BI(10, 2, 6, 6)},
    {"index", T_BUILTIN, BI(1, 2, 3, 3)},
    {"match", T_BUILTIN, BI(2, 2, 1, 1)},
    {"split", T_BUILTIN, BI(3, 2, 3, 1)},
    {"sprintf", T_BUILTIN, OC(C_SPRINTF)},
    {"sub", T_BUILTIN, BI(11, 2, 6, 6)},
    {"substr", T_BUILTIN, BI(4, 2, 7, 1)},
    {"systime", T_BUILTIN, SB(8, 0)},
    {"strftime", T_BUILTIN, BI(5, 0, 3, 1)},
    {"mktime", T_BUILTIN, BI(6, 0, 3, 1)},
    {"tolower", T_BUILTIN, BI(7, 1, 1, 1)},
    {"toupper", T_BUILTIN, BI(8, 1, 1, 1)},
    {"length", T_LENGTH, SB(9, L | LS)},
    {"getline", T_GETLINE, OC(C_GETLINE) | L | LS | R},
    {"func", T_FUNCTION, 0},
    {"function", T_FUNCTION, 0},
    {"BEGIN", T_BEGIN, 0},
    {"END", T_END, 0},
};

// Classes looked for whatever the parser expects: `in`, newline, keywords.
constexpr uint32_t ALWAYS = T_IN | T_NEWLINE | T_STATEMENT | T_WHILE | T_ELSE | T_BUILTIN | T_LENGTH | T_GETLINE |
                            T_FUNCTION | T_BEGIN | T_END;
// Rows spelled with letters. They match only when no name character follows, so index is not read
// as in, nor iffy as if.
constexpr uint32_t KEYWORDS = T_IN | T_STATEMENT | T_WHILE | T_ELSE | T_BUILTIN | T_LENGTH | T_GETLINE |
                              T_FUNCTION | T_BEGIN | T_END;
// A newline after these is not a statement end.
constexpr uint32_t NL_SKIP_AFTER = T_BINARY | T_IN | T_COMMA | T_PIPE | T_OPEN_BRACE | T_CLOSE_BRACE |
                                   T_SEMICOLON | T_NEWLINE;
// T_LENGTH is in this set and the next one, because length without parentheses is a complete
// operand.
constexpr uint32_t ENDS_OPERAND = T_CLOSE_PAREN | T_POSTFIX | T_CLOSE_BRACKET | T_LENGTH | T_VARIABLE | T_STRING |
                                  T_NUMBER;
// A regex literal is left out: after an operand a slash means division.
constexpr uint32_t BEGINS_OPERAND = T_OPEN_PAREN | T_PREFIX1 | T_PREFIX2 | T_BUILTIN | T_LENGTH | T_GETLINE |
                                    T_VARIABLE | T_ARRAY | T_FUNCALL | T_STRING | T_NUMBER;
// Precedence 35 lies between + and - at 29 and the comparisons at 39, so 1 + 2 "x" == y adds
// first, then joins, then compares.
constexpr uint32_t CONCAT_OP = OC(C_CONCAT) | PREC(35) | F_EVAL_LEFT | F_LEFT_STR | F_EVAL_RIGHT | F_RIGHT_STR;

// The reading position and what is remembered between calls. prev_cls is the class last handed out
// and drives both the newline rule and concatenation. At most one token waits in each way:
// pushed_back repeats tok as it stands, while saved holds the real token behind an inserted
// concatenation.
struct LexState {
    const char* pos;
    uint32_t prev_cls;
    bool pushed_back;
    bool have_saved;
    AwkToken saved;
};
StateRecord<LexState> lx;

// Digits are accepted as well; read_raw takes a leading digit as a number first, so no name starts
// with one.
bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Skips spaces, tabs, comments and joined lines. The newline after a comment is left in place,
// since it may end a statement.
void skip_blanks() {
    for (;;) {
        const char* p = lx->pos;
        if (*p == ' ' || *p == '\t') {
            lx->pos++;
        } else if (*p == '\\' && p[1] == '\n') {
            lx->pos += 2;
            // A joined line yields no newline token, so it has to be counted here or later errors
            // would name the wrong line.
            awk.parse_line++;
        } else if (*p == '\\' && p[1] == '\r' && p[2] == '\n') {
            lx->pos += 3;
            awk.parse_line++;
        } else if (*p == '#') {
            while (*lx->pos && *lx->pos != '\n') lx->pos++;
        } else {
            return;
        }
    }
}

// Reads a literal into tok->text with its escapes already decoded. A bare newline or the end of
// the program inside the quotes is an error.
void read_string() {
    const char* p = lx->pos + 1;
    tok->text.clear();
    for (;;) {
        char c = *p;
        if (c == '\0' || c == '\n') parse_fail("Unexpected end of string");
        if (c == '"') break;
        if (c == '\\') {
            // A backslash at the end of a line continues the string; neither character is kept.
            if (p[1] == '\n') {
                awk.parse_line++;
                p += 2;
                continue;
            }
            if (p[1] == '\0') parse_fail("Unexpected end of string");
            size_t used;
            // Decoding starts after the backslash, which is why the step below is one more than
            // used.
            unsigned char d = decode_escape(p + 1, &used);
            if (used) {
                tok->text += static_cast<char>(d);
                p += 1 + used;
            } else {
                // An unknown escape loses its backslash here, while read_regex keeps it.
                tok->text += p[1];
                p += 2;
            }
            continue;
        }
        tok->text += c;
        p++;
    }
    lx->pos = p + 1;
    tok->cls = T_STRING;
    tok->op = 0;
}

// A regular-expression literal runs to the first '/' outside a bracket
// expression ([/] holds a slash). Escapes inside brackets are kept as
// written: compiling reads them (the same way as in a dynamic regex).
void read_regex() {
    const char* p = lx->pos + 1;
    tok->text.clear();
    bool bracket = false;
    for (;;) {
        char c = *p;
        if (c == '\0' || c == '\n') parse_fail("Unexpected end of string");
        if (c == '/' && !bracket) break;
        if (c == '[' && !bracket) {
            // [ then ^, then ] as a member
            bracket = true;
            // Takes the opening characters together, because a ] in first place is a member and
            // does not close the set. For [^]a] n goes from 2 to 3 and [^] is copied in one piece.
            size_t n = 1 + (p[1] == '^');
            if (p[n] == ']') n++;
            tok->text.append(p, n);
            p += n;
            continue;
        }
        if (c == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            // [:alpha:] and its kin, up to their own closing pair
            const char* e = p + 2;
            while (*e && *e != '\n' && !(e[0] == p[1] && e[1] == ']')) e++;
            // Found the closing pair. For [:alpha:] e stops at offset 7 and 9 characters are
            // copied. Otherwise the [ falls through as an ordinary member.
            if (*e == p[1]) {
                tok->text.append(p, static_cast<size_t>(e + 2 - p));
                p = e + 2;
                continue;
            }
        }
        if (c == ']' && bracket) bracket = false;
        if (c == '\\') {
            if (p[1] == '\0' || p[1] == '\n') parse_fail("Unexpected end of string");
            // Both characters are kept and stepped over together, so the second one cannot be
            // taken as the start of another escape or as the end of the set.
            if (p[1] == '\\' || bracket) {
                tok->text += c;
                tok->text += p[1];
                p += 2;
                continue;
            }
            size_t used;
            unsigned char d = decode_escape(p + 1, &used);
            if (used) {
                tok->text += static_cast<char>(d);
                p += 1 + used;
            } else {
                // The backslash stays so that the regex compiler still sees the character as
                // escaped. Consuming both here also keeps an escaped slash from ending the
                // literal.
                tok->text += '\\';
                tok->text += p[1];
                p += 2;
            }
            continue;
        }
        tok->text += c;
        p++;
    }
    lx->pos = p + 1;
    tok->cls = T_REGEX;
    tok->op = 0;
}

// Reads one raw token into tok (no concatenation or expectation checks).
void read_raw(uint32_t expected) {
    // Goes round again only when a newline is dropped; every other path returns or fails.
    for (;;) {
        skip_blanks();
        const char* p = lx->pos;
        tok->text.clear();
        tok->op = 0;
        if (*p == '\0') {
            // The position does not move, so asking again gives the end once more.
            tok->cls = T_EOT;
            return;
        }
        if (*p == '"') {
            read_string();
            return;
        }
        // A slash opens a regex only where the parser allows one; elsewhere the table reads it as
        // division.
        if (*p == '/' && (expected & T_REGEX)) {
            read_regex();
            return;
        }
        if ((*p >= '0' && *p <= '9') || *p == '.') {
            const char* end;
            double d = scan_number(p, &end);
            // A lone dot is not a number.
            if (end == p) parse_fail("Unexpected token");
            // Refuses forms like 1.2.3, which would otherwise split into two numbers and be
            // concatenated.
            if (*end == '.') parse_fail("Unexpected token");
            tok->num = d;
            tok->cls = T_NUMBER;
            lx->pos = end;
            return;
        }
        // After an operand, where an operator may come, a token that begins
        // an operand is looked for too: it becomes a concatenation.
        uint32_t wanted = expected | ALWAYS;
        if ((lx->prev_cls & ENDS_OPERAND) && (expected & T_BINOPS)) wanted |= BEGINS_OPERAND;
        const TokenEntry* hit = nullptr;
        for (const TokenEntry& e : token_table) {
            // Rows of unwanted classes are passed over, so a + where an operand is due finds the
            // sign row and not the addition.
            if (!(e.cls & wanted)) continue;
            size_t n = strlen(e.text);
            if (strncmp(p, e.text, n) != 0) continue;
            if ((e.cls & KEYWORDS) && name_char(p[n])) continue;
            hit = &e;
            break;
        }
        if (hit) {
            lx->pos = p + strlen(hit->text);
            tok->cls = hit->cls;
            tok->op = hit->op;
            if (tok->cls == T_NEWLINE) {
                // Counted before the test below, so dropped newlines still keep the line number
                // right.
                awk.parse_line++;
                // prev_cls is unchanged by a dropped newline, so a whole run of blank lines
                // disappears.
                if (lx->prev_cls & NL_SKIP_AFTER) continue;
            }
            return;
        }
        if (!name_char(*p)) parse_fail("Unexpected token");
        const char* q = p;
        while (name_char(*q)) q++;
        tok->text.assign(p, static_cast<size_t>(q - p));
        lx->pos = q;
        // In a definition, blanks may stand between the name and its parenthesis.
        if (lx->prev_cls & T_FUNCTION) {
            skip_blanks();
        } else if (expected & T_ARRAY) {
            const char* save = lx->pos;
            skip_blanks();
            // Blanks are skipped only for a subscript. Going back otherwise matters: x (y) must
            // stay a variable joined to a group, and without the blank it would pass for a call.
            if (*lx->pos != '[') lx->pos = save;
        }
        if (*lx->pos == '(') {
            tok->cls = T_FUNCALL;
            // The bracket or parenthesis belongs to the token, so the parser does not meet it
            // again.
            lx->pos++;
        } else if (*lx->pos == '[') {
            tok->cls = T_ARRAY;
            lx->pos++;
        } else {
            tok->cls = T_VARIABLE;
        }
        return;
    }
}

}  // namespace

// Starts on a new program text. The text is not copied, so it must stay in place while tokens are
// read.
void lex_reset(const char* text) {
    tok.reset();
    lx.reset();
    lx->pos = text;
    // Acting as if a newline came before lets blank lines at the top be dropped.
    lx->prev_cls = T_NEWLINE;
    lx->pushed_back = false;
    lx->have_saved = false;
}

// Only sets a flag: tok still holds the token, so nothing may overwrite it before the next
// lex_token call.
void push_back_token() { lx->pushed_back = true; }

// Returns the class of the next token and leaves its details in tok. expected is the set of
// classes the parser accepts: it steers how the text is read, and a token outside it is a syntax
// error.
uint32_t lex_token(uint32_t expected) {
    uint32_t before = lx->prev_cls;
    if (lx->pushed_back) {
        // The token is handed out again but checked against the new expected set.
        lx->pushed_back = false;
    } else if (lx->have_saved) {
        lx->have_saved = false;
        tok.get() = lx->saved;
    } else {
        read_raw(expected);
        // Two operands side by side mean concatenation, if an operator is allowed here. The
        // exception is length followed by a parenthesis, which opens its argument.
        if ((lx->prev_cls & ENDS_OPERAND) && (tok->cls & BEGINS_OPERAND) && (expected & T_BINOPS) &&
            !((lx->prev_cls & T_LENGTH) && (tok->cls & T_OPEN_PAREN))) {
            // For a b the call that reads b returns the concatenation instead, and the next call
            // returns b from saved. The copy must be made before tok is overwritten.
            lx->saved = tok.get();
            lx->have_saved = true;
            tok->cls = T_BINARY;
            tok->op = CONCAT_OP;
            tok->text.clear();
        }
    }
    // After an inserted operator this is T_BINARY, so the saved operand does not trigger a second
    // one.
    lx->prev_cls = tok->cls;
    if (!(tok->cls & expected)) {
        // Uses the class from before this call, since prev_cls now describes the token being
        // refused.
        if (before & (T_NEWLINE | T_EOT)) parse_fail("Unexpected end of string");
        parse_fail("Unexpected token");
    }
    return tok->cls;
}
