// expr: evaluates an expression given one token per argument, by recursive
// descent over the operator levels, on signed 64-bit integers and strings.
#include "core/omnibin.h"

namespace {

// A token starts as text and becomes a number only when an operator needs one: "007" alone prints
// as 007, but "007 + 0" prints 7. num counts only while is_int is set, str otherwise.
struct ExprValue {
    bool is_int = false;
    long long num = 0;
    std::string str;
};

struct ExprParser {
    // The next unread token. The array ends in a null pointer, which every reader must test before
    // stepping on.
    char** args;
    int depth;  // primaries being parsed inside one another
};

// Parentheses and the keyword operators nest by recursion: bound it well
// inside the stack of the smallest machine.
constexpr int EXPR_MAX_DEPTH = 1000;

ExprValue make_int(long long v) {
    ExprValue r;
    r.is_int = true;
    r.num = v;
    return r;
}

ExprValue make_str(std::string s) {
    ExprValue r;
    r.str = std::move(s);
    return r;
}

std::string text_of(const ExprValue& v) { return v.is_int ? std::to_string(v.num) : v.str; }

// Converts a string that is a whole decimal number; a number beyond the
// 64-bit range is an error rather than a quietly clamped value.
bool to_int(ExprValue& v) {
    // Converts in place; on a false return v is untouched and still usable as text.
    if (v.is_int) return true;
    if (v.str.empty()) return false;
    const char* s = v.str.c_str();
    char* end;
    errno = 0;
    long long n = strtoll(s, &end, 10);
    // Tested before the range, so a long digit string with a trailing letter is plain text and not
    // an error.
    if (*end || end == s) return false;
    if (errno == ERANGE) fail_msg("number '%s' out of range", s);
    v.is_int = true;
    v.num = n;
    return true;
}

bool is_null(const ExprValue& v) {
    if (v.is_int) return v.num == 0;
    return v.str.empty() || v.str == "0";
}

const char* peek(ExprParser& p) { return *p.args; }

// False at the end of the tokens, so the operator loops stop there without a test of their own.
bool next_is(ExprParser& p, const char* op) { return *p.args && strcmp(*p.args, op) == 0; }

const char* take(ExprParser& p) {
    if (!*p.args) fail_msg("syntax error");
    return *p.args++;
}

// Declared early because a parenthesis in parse_primary leads back to the lowest level.
ExprValue parse_or(ExprParser& p);

ExprValue match_value(const ExprValue& sv, const ExprValue& rv) {
    std::string s = text_of(sv), r = text_of(rv);
    if (r[0] == '^')
        warn_msg("warning: '%s': using '^' as the first character\n"
                 "of a basic regular expression is not portable; it is ignored",
                 r.c_str());
    regex_t re;
    regcomp_or_fail(&re, r.c_str(), 0);
    // Slot 0 is the whole match and slot 1 the first group; later groups are not reported.
    regmatch_t m[2];
    bool groups = re.re_nsub > 0;
    // A match counts only from the first character: "abc" against "b" is found at offset 1 and so
    // fails, while "ab" gives length 2.
    bool hit = regexec(&re, s.c_str(), 2, m, 0) == 0 && m[0].rm_so == 0;
    regfree(&re);
    if (!hit) return groups ? make_str("") : make_int(0);
    if (!groups) return make_int(m[0].rm_eo);
    // A group that took no part in the match gives the null string.
    if (m[1].rm_so < 0) return make_str("");
    return make_str(s.substr(static_cast<size_t>(m[1].rm_so), static_cast<size_t>(m[1].rm_eo - m[1].rm_so)));
}

ExprValue parse_primary(ExprParser& p) {
    const char* t = peek(p);
    if (!t || strcmp(t, ")") == 0) fail_msg("syntax error");
    p.args++;
    // Its destructor undoes the count on every return, so operands side by side do not add up;
    // only nested ones do.
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(x) {
            if (++d > EXPR_MAX_DEPTH) fail_msg("expression nesting too deep");
        }
        ~Depth() { d--; }
    } depth(p.depth);
    // The next token is taken as it stands, so even "length" or "(" can be a plain string.
    if (strcmp(t, "quote") == 0) return make_str(take(p));
    if (strcmp(t, "length") == 0) {
        // The operand is one primary, so "length abc + 1" is 3 + 1 = 4.
        ExprValue v = parse_primary(p);
        return make_int(static_cast<long long>(text_of(v).size()));
    }
    if (strcmp(t, "match") == 0) {
        // Operands are read in separate statements because each call consumes tokens and their
        // order must be fixed.
        ExprValue s = parse_primary(p);
        ExprValue r = parse_primary(p);
        return match_value(s, r);
    }
    if (strcmp(t, "index") == 0) {
        std::string s = text_of(parse_primary(p));
        std::string chars = text_of(parse_primary(p));
        size_t at = s.find_first_of(chars);
        // Positions count from 1, leaving 0 for none: "hello" with "lo" is first hit at offset 2,
        // giving 3.
        return make_int(at == std::string::npos ? 0 : static_cast<long long>(at) + 1);
    }
    if (strcmp(t, "substr") == 0) {
        ExprValue sv = parse_primary(p);
        ExprValue pos = parse_primary(p);
        ExprValue len = parse_primary(p);
        std::string s = text_of(sv);
        // The lower bound is tested first, so the cast to unsigned never sees a negative position.
        if (!to_int(pos) || !to_int(len) || pos.num < 1 || static_cast<unsigned long long>(pos.num) > s.size() ||
            len.num < 1)
            return make_str("");
        // substr cuts an overlong length at the end of the text: "hello" from 4 for 10 gives "lo".
        return make_str(s.substr(static_cast<size_t>(pos.num - 1), static_cast<size_t>(len.num)));
    }
    if (strcmp(t, "(") == 0) {
        ExprValue v = parse_or(p);
        if (!next_is(p, ")")) fail_msg("syntax error");
        p.args++;
        return v;
    }
    // Anything else is text, even an operator in operand position: "+" alone prints +.
    return make_str(t);
}

ExprValue parse_match(ExprParser& p) {
    ExprValue v = parse_primary(p);
    while (next_is(p, ":")) {
        p.args++;
        ExprValue r = parse_primary(p);
        v = match_value(v, r);
    }
    return v;
}

// The operands are copies, so converting them here leaves the caller's values alone.
long long arith(char op, ExprValue a, ExprValue b) {
    if (!to_int(a) || !to_int(b)) fail_msg("non-numeric argument");
    long long r = 0;
    bool overflow = false;
    switch (op) {
    case '+': overflow = __builtin_add_overflow(a.num, b.num, &r); break;
    case '-': overflow = __builtin_sub_overflow(a.num, b.num, &r); break;
    case '*': overflow = __builtin_mul_overflow(a.num, b.num, &r); break;
    default:
        if (b.num == 0) fail_msg("division by zero");
        // The one quotient that does not fit: the smallest number by -1.
        if (a.num == INT64_MIN && b.num == -1) overflow = true;
        else r = op == '/' ? a.num / b.num : a.num % b.num;
        break;
    }
    if (overflow) fail_msg("integer overflow");
    return r;
}

ExprValue parse_mul(ExprParser& p) {
    ExprValue v = parse_match(p);
    for (;;) {
        const char* t = peek(p);
        if (!t || (strcmp(t, "*") != 0 && strcmp(t, "/") != 0 && strcmp(t, "%") != 0)) return v;
        p.args++;
        ExprValue r = parse_match(p);
        // Folding into v groups from the left: 20 / 5 * 2 is 8.
        v = make_int(arith(t[0], v, r));
    }
}

ExprValue parse_add(ExprParser& p) {
    ExprValue v = parse_mul(p);
    for (;;) {
        const char* t = peek(p);
        if (!t || (strcmp(t, "+") != 0 && strcmp(t, "-") != 0)) return v;
        p.args++;
        ExprValue r = parse_mul(p);
        v = make_int(arith(t[0], v, r));
    }
}

// The index of each entry is its case number in parse_compare; keep the two in step.
constexpr const char* compare_ops[] = {"<", "<=", "=", "==", "!=", ">=", ">"};

int compare_op(const char* t) {
    if (!t) return -1;
    for (int i = 0; i < 7; i++)
        if (strcmp(t, compare_ops[i]) == 0) return i;
    return -1;
}

ExprValue parse_compare(ExprParser& p) {
    ExprValue v = parse_add(p);
    int op;
    while ((op = compare_op(peek(p))) >= 0) {
        p.args++;
        ExprValue r = parse_add(p);
        int c;
        // Numeric only if both sides convert: 10 < 9 is 0, but 10 < 9a compares bytes and is 1.
        bool li = to_int(v), ri = to_int(r);
        if (li && ri) c = v.num < r.num ? -1 : v.num > r.num;
        else c = strcmp(text_of(v).c_str(), text_of(r).c_str());
        bool res = false;
        switch (op) {
        case 0: res = c < 0; break;
        case 1: res = c <= 0; break;
        case 2:
        case 3: res = c == 0; break;
        case 4: res = c != 0; break;
        case 5: res = c >= 0; break;
        default: res = c > 0; break;
        }
        v = make_int(res);
    }
    return v;
}

ExprValue parse_and(ExprParser& p) {
    ExprValue v = parse_compare(p);
    while (next_is(p, "&")) {
        p.args++;
        // Parsed even when v is already null, since parsing is what moves past its tokens.
        ExprValue r = parse_compare(p);
        if (is_null(v) || is_null(r)) v = make_int(0);
    }
    return v;
}

ExprValue parse_or(ExprParser& p) {
    ExprValue v = parse_and(p);
    while (next_is(p, "|")) {
        p.args++;
        ExprValue r = parse_and(p);
        // The right value is taken even if it is null too.
        if (is_null(v)) v = r;
    }
    return v;
}

}  // namespace

int expr_main(int /*argc*/, char** argv) {
    fatal_exit_code = 2;
    ExprParser p{argv + 1, 0};
    // A lone "--" is kept as the string to evaluate.
    if (*p.args && strcmp(*p.args, "--") == 0 && p.args[1]) p.args++;
    if (!*p.args) fail_msg("too few arguments");
    ExprValue v = parse_or(p);
    // Catches tokens no level consumed, as in "1 2" or a stray ")".
    if (*p.args) fail_msg("syntax error");
    if (v.is_int) printf("%lld\n", v.num);
    else printf("%s\n", v.str.c_str());
    if (check_stdout()) return 2;
    // The status follows the value, not success: "1 - 1" prints 0 and exits with 1.
    return is_null(v) ? 1 : 0;
}
