// Arithmetic expansion: signed 64-bit expressions with the C operators,
// assignments, ++/--, ?: and variables whose values are expressions too.
#include "cmdshell/shell.h"

namespace {

// Evaluates arithmetic text by recursive descent without a syntax tree: next() turns the text at p
// into one current token, and the parsing methods consume tokens and return values at once.
// Control runs from arith_eval through comma, assignment, conditional, the logical and binary
// levels, power and unary down to primary, which goes back to comma for parentheses. Because
// evaluation happens during parsing, a side that must not take effect is still parsed, with noeval
// raised. A variable's text goes back through arith_eval, and those nested runs share eval_chain.
enum Tok {
    T_END, T_NUM, T_NAME, T_LPAREN, T_RPAREN, T_COMMA, T_QUEST, T_COLON,
    T_OROR, T_ANDAND, T_OR, T_XOR, T_AND, T_EQ, T_NE, T_LT, T_GT, T_LE, T_GE, T_SHL, T_SHR,
    T_PLUS, T_MINUS, T_MUL, T_DIV, T_MOD, T_POW, T_NOT, T_TILDE, T_INC, T_DEC,
    T_ASSIGN, T_ASSIGN_OP,
};

struct OpText {
    const char* text;
    int tok;
    int assign_of;  // for op= forms: the binary operator
};
// Longest first.
constexpr OpText op_table[] = {
    {"<<=", T_ASSIGN_OP, T_SHL}, {">>=", T_ASSIGN_OP, T_SHR}, {"<<", T_SHL, 0}, {">>", T_SHR, 0},
    {"||", T_OROR, 0}, {"&&", T_ANDAND, 0}, {"!=", T_NE, 0}, {"<=", T_LE, 0}, {">=", T_GE, 0},
    {"==", T_EQ, 0}, {"|=", T_ASSIGN_OP, T_OR}, {"&=", T_ASSIGN_OP, T_AND}, {"*=", T_ASSIGN_OP, T_MUL},
    {"/=", T_ASSIGN_OP, T_DIV}, {"%=", T_ASSIGN_OP, T_MOD}, {"+=", T_ASSIGN_OP, T_PLUS},
    {"-=", T_ASSIGN_OP, T_MINUS}, {"--", T_DEC, 0}, {"^=", T_ASSIGN_OP, T_XOR}, {"++", T_INC, 0},
    {"**", T_POW, 0}, {"!", T_NOT, 0}, {"<", T_LT, 0}, {">", T_GT, 0}, {"=", T_ASSIGN, 0},
    {"|", T_OR, 0}, {"&", T_AND, 0}, {"*", T_MUL, 0}, {"/", T_DIV, 0}, {"%", T_MOD, 0},
    {"+", T_PLUS, 0}, {"-", T_MINUS, 0}, {"^", T_XOR, 0}, {"~", T_TILDE, 0}, {",", T_COMMA, 0},
    {"?", T_QUEST, 0}, {":", T_COLON, 0}, {")", T_RPAREN, 0}, {"(", T_LPAREN, 0},
};

[[noreturn]] void arith_error(const char* msg) { sh_error("%s", msg); }

// Points at a vector owned by the outermost arith_eval call and is null while no evaluation runs.
std::vector<std::string>* eval_chain;  // names being evaluated, to catch loops

struct Arith {
    // Stands just past the current token.
    const char* p;
    int tok = T_END;
    // Holds the binary operator of an op= token, such as T_PLUS for +=, and has meaning only while
    // tok is T_ASSIGN_OP.
    int tok_assign_of = 0;
    int64_t num = 0;
    std::string name;
    // A depth rather than a flag, because skipped sides nest, as in 0 && (0 && x). Above zero,
    // variables read as 0 and store() does nothing.
    int noeval = 0;

    void next() {
        while (*p == ' ' || *p == '\t' || *p == '\n') p++;
        if (!*p) {
            tok = T_END;
            return;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= '0' && c <= '9') {
            char* end;
            errno = 0;
            // Base 0 lets strtoull read 0x1f as hexadecimal and 017 as octal. A number too large
            // for 64 bits becomes 0.
            unsigned long long v = strtoull(p, &end, 0);
            if (errno == ERANGE) v = 0;
            num = static_cast<int64_t>(v);
            p = end;
            tok = T_NUM;
            return;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            const char* s = p;
            while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || (*p >= '0' && *p <= '9')) p++;
            name.assign(s, p - s);
            tok = T_NAME;
            return;
        }
        // Single-byte operators whose byte starts no longer one go at once.
        unsigned char n1 = static_cast<unsigned char>(p[1]);
        // Staying at -1 sends the byte on to op_table, where <<= must come before << so that the
        // longer operator wins.
        int single = -1;
        switch (c) {
        case '+': if (n1 != '+' && n1 != '=') single = T_PLUS; break;
        case '-': if (n1 != '-' && n1 != '=') single = T_MINUS; break;
        case '*': if (n1 != '*' && n1 != '=') single = T_MUL; break;
        case '/': if (n1 != '=') single = T_DIV; break;
        case '%': if (n1 != '=') single = T_MOD; break;
        case '(': single = T_LPAREN; break;
        case ')': single = T_RPAREN; break;
        case ',': single = T_COMMA; break;
        case '?': single = T_QUEST; break;
        case ':': single = T_COLON; break;
        case '~': single = T_TILDE; break;
        }
        if (single >= 0) {
            p++;
            tok = single;
            tok_assign_of = 0;
            return;
        }
        for (const OpText& o : op_table) {
            if (o.text[0] != *p) continue;
            size_t n = std::char_traits<char>::length(o.text);
            if (strncmp(p, o.text, n) == 0) {
                p += n;
                tok = o.tok;
                tok_assign_of = o.assign_of;
                return;
            }
        }
        arith_error("arithmetic syntax error");
    }

    // An unset or empty variable counts as 0, a plain decimal is read directly, and other text is
    // evaluated: with a holding b+1 and b holding 4, a gives 5.
    int64_t var_value(const std::string& n) {
        const char* v = var_value_of(n);
        if (!v || !*v) return 0;
        // A plain decimal value needs no parsing as an expression.
        const char* d = v + (*v == '-');
        if (*d >= '1' && *d <= '9') {
            int64_t r = 0;
            const char* q = d;
            while (*q >= '0' && *q <= '9' && q - d < 18) r = r * 10 + (*q++ - '0');
            if (!*q) return *v == '-' ? -r : r;
        }
        if (v[0] == '0' && !v[1]) return 0;
        // A name stays on the chain while its own text is evaluated. If a holds b and b holds a,
        // the second visit to a ends in this error instead of endless recursion.
        for (auto& s : *eval_chain)
            if (s == n) arith_error("expression recursion loop detected");
        eval_chain->push_back(n);
        int64_t r = arith_eval(v);
        eval_chain->pop_back();
        return r;
    }

    void store(const std::string& n, int64_t v) {
        if (noeval) return;
        char buf[32];
        assign_var(n, arith_text(v, buf), 0);
    }

    static int64_t binop(int op, int64_t a, int64_t b) {
        // Sums, differences and products are taken unsigned, where overflow wraps instead of being
        // undefined: INT64_MAX + 1 gives INT64_MIN.
        uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        switch (op) {
        case T_PLUS: return static_cast<int64_t>(ua + ub);
        case T_MINUS: return static_cast<int64_t>(ua - ub);
        case T_MUL: return static_cast<int64_t>(ua * ub);
        case T_DIV:
        case T_MOD:
            if (b == 0) arith_error("divide by zero");
            // The most negative value (and zero) divide by 1 instead: no overflow trap.
            if (b == -1 && (a == INT64_MIN || a == 0)) b = 1;
            return op == T_DIV ? a / b : a % b;
        // The mask keeps the count within 0 to 63, since wider shifts are undefined in C++; 1 <<
        // 64 therefore gives 1.
        case T_SHL: return static_cast<int64_t>(ua << (ub & 63));
        case T_SHR: return a >> (ub & 63);
        case T_AND: return a & b;
        case T_OR: return a | b;
        case T_XOR: return a ^ b;
        case T_POW: {
            if (b < 0) arith_error("exponent less than 0");
            // By squaring, wrapping as repeated multiplication would.
            uint64_t r = 1;
            // For 3 ** 5, e runs through 5, 2 and 1 while ua goes 3, 9, 81; r picks up 3 and then
            // 81, giving 243.
            for (uint64_t e = ub; e; e >>= 1) {
                if (e & 1) r *= ua;
                ua *= ua;
            }
            return static_cast<int64_t>(r);
        }
        case T_EQ: return a == b;
        case T_NE: return a != b;
        case T_LT: return a < b;
        case T_GT: return a > b;
        case T_LE: return a <= b;
        case T_GE: return a >= b;
        }
        return 0;
    }

    int64_t primary() {
        if (tok == T_NUM) {
            int64_t v = num;
            next();
            return v;
        }
        if (tok == T_LPAREN) {
            next();
            int64_t v = comma();
            if (tok != T_RPAREN) arith_error("arithmetic syntax error");
            next();
            return v;
        }
        if (tok == T_NAME) {
            // The copy is needed because next() overwrites name when another name follows.
            std::string n = name;
            next();
            if (tok == T_INC || tok == T_DEC) {
                int64_t old = noeval ? 0 : var_value(n);
                // The new value is stored but the old one returned: with x at 5, x++ yields 5 and
                // leaves 6.
                store(n, binop(tok == T_INC ? T_PLUS : T_MINUS, old, 1));
                next();
                return old;
            }
            return noeval ? 0 : var_value(n);
        }
        arith_error("arithmetic syntax error");
    }

    int64_t unary() {
        check_stack();
        switch (tok) {
        case T_NOT: next(); return !unary();
        case T_TILDE: next(); return ~unary();
        // Negating through binop makes INT64_MIN wrap to itself instead of overflowing.
        case T_MINUS: next(); return binop(T_MINUS, 0, unary());
        case T_PLUS: next(); return unary();
        case T_INC:
        case T_DEC: {
            int op = tok == T_INC ? T_PLUS : T_MINUS;
            next();
            if (tok != T_NAME) arith_error("arithmetic syntax error");
            std::string n = name;
            next();
            int64_t v = binop(op, noeval ? 0 : var_value(n), 1);
            store(n, v);
            return v;
        }
        default: return primary();
        }
    }

    // The left operand comes from unary(), so -2 ** 2 is (-2) ** 2, which is 4. The right one
    // comes from power() itself, which groups to the right: 2 ** 3 ** 2 is 2 ** 9, or 512.
    int64_t power() {
        int64_t a = unary();
        if (tok == T_POW) {
            next();
            int64_t b = power();
            return noeval ? 0 : binop(T_POW, a, b);
        }
        return a;
    }

    // Binary levels from loosest to tightest.
    static int level_of(int t) {
        switch (t) {
        case T_OR: return 0;
        case T_XOR: return 1;
        case T_AND: return 2;
        case T_EQ: case T_NE: return 3;
        case T_LT: case T_GT: case T_LE: case T_GE: return 4;
        case T_SHL: case T_SHR: return 5;
        case T_PLUS: case T_MINUS: return 6;
        case T_MUL: case T_DIV: case T_MOD: return 7;
        // Being below all the levels, -1 makes binary() return at a token that is not one of its
        // operators.
        default: return -1;
        }
    }

    // Precedence climbing over the binary levels: an operand, then while
    // the next operator binds at least as tightly as `level`, its right
    // side with the operators that bind tighter still.
    int64_t binary(int level) {
        int64_t a = power();
        for (;;) {
            int l = level_of(tok);
            if (l < level) return a;
            int op = tok;
            next();
            // Asking for l + 1 groups equal operators to the left: 10 - 4 - 3 takes 4 alone, gets
            // 6, then takes 3 and gets 3.
            int64_t b = binary(l + 1);
            // Variables read as 0 in a skipped side, so running the operator there could report a
            // division by zero for 0 && 1 / x.
            a = noeval ? 0 : binop(op, a, b);
        }
    }

    int64_t logical_and() {
        int64_t a = binary(0);
        while (tok == T_ANDAND) {
            next();
            // The right side must be parsed even when its value cannot matter, to move past it. a
            // is reassigned after noeval is lowered, so both tests see the same value and the
            // depth stays balanced.
            if (!a) noeval++;
            int64_t b = binary(0);
            if (!a) noeval--;
            a = a && b;
        }
        return a;
    }

    int64_t logical_or() {
        int64_t a = logical_and();
        while (tok == T_OROR) {
            next();
            if (a) noeval++;
            int64_t b = logical_and();
            if (a) noeval--;
            a = a || b;
        }
        return a;
    }

    // Both branches are parsed, with noeval raised for the one not chosen. The last branch goes
    // through assignment(), so a further ?: may follow: 0 ? 1 : 0 ? 2 : 3 gives 3.
    int64_t conditional() {
        int64_t c = logical_or();
        if (tok != T_QUEST) return c;
        next();
        if (!c) noeval++;
        int64_t a = comma();
        if (!c) noeval--;
        if (tok != T_COLON) arith_error("malformed ?: operator");
        next();
        if (c) noeval++;
        int64_t b = assignment();
        if (c) noeval--;
        return c ? a : b;
    }

    int64_t assignment() {
        if (tok == T_NAME) {
            // Look ahead for an assignment operator.
            const char* save_p = p;
            std::string n = name;
            next();
            if (tok == T_ASSIGN || tok == T_ASSIGN_OP) {
                // Zero can mark a plain = because it is the value of T_END, which is no binary
                // operator.
                int op = tok == T_ASSIGN ? 0 : tok_assign_of;
                next();
                // The right side is worked out before the old value is read, so with x at 1, x +=
                // x = 5 first sets x to 5 and then gives 10.
                int64_t v = assignment();
                if (op) v = noeval ? 0 : binop(op, var_value(n), v);
                store(n, v);
                return v;
            }
            // Putting back p, name and tok lets primary() meet the name as if nothing after it had
            // been read.
            p = save_p;
            name = n;
            tok = T_NAME;
        }
        int64_t v = conditional();
        // Catches an assignment to something other than a lone name, as in a + b = 3.
        if (tok == T_ASSIGN || tok == T_ASSIGN_OP) arith_error("arithmetic syntax error");
        return v;
    }

    int64_t comma() {
        int64_t v = assignment();
        while (tok == T_COMMA) {
            next();
            v = assignment();
        }
        return v;
    }
};

}  // namespace

// Digits come out lowest first, so the buffer is filled backwards from its end. The longest
// result, 19 digits and a sign, leaves room to spare.
const char* arith_text(int64_t v, char* buf) {
    char* e = buf + 31;
    *e = 0;
    // Negating as unsigned also gives the right magnitude for INT64_MIN, which has no positive
    // counterpart in int64_t.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do *--e = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0) *--e = '-';
    return e;
}

int64_t arith_eval(const char* text) {
    std::vector<std::string> chain;
    // The outermost call alone sets and clears the pointer; calls nested through var_value() add
    // to the chain already there.
    bool outer = eval_chain == nullptr;
    if (outer) eval_chain = &chain;
    ScopeExit end_chain{[&] {
        if (outer) eval_chain = nullptr;
    }};
    Arith a;
    a.p = text;
    a.next();
    // Empty or blank text counts as 0 rather than as a syntax error.
    if (a.tok == T_END) return 0;
    int64_t v = a.comma();
    // Tokens left over, as in 1 2, mean that the text was not one whole expression.
    if (a.tok != T_END) arith_error("arithmetic syntax error");
    return v;
}
