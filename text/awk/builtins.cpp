// The awk builtin functions, formatted output (printf and sprintf) and the
// substitution engine behind sub, gsub and gensub.
// The evaluator's hot paths: built for speed, not size.
#pragma GCC optimize("O2")
#include <cmath>

#include "text/awk/mathfn.h"
#include <ctime>

#include "text/awk/awk.h"

// ---- formatting ----

static void append_printf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a small buffer first. A longer result is formatted a second time straight into the
// string, which needs a new va_start because the first pass used up the argument list.
static void append_printf(std::string* out, const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(small)) {
        out->append(small, static_cast<size_t>(n));
        return;
    }
    size_t at = out->size();
    // The extra byte is room for the NUL that vsnprintf writes; the last resize cuts it off again.
    out->resize(at + static_cast<size_t>(n) + 1);
    va_start(ap, fmt);
    vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    out->resize(at + static_cast<size_t>(n));
}

// "%s", "%-12s", "%.3s", "%8d" and the like without snprintf; false for
// forms left to snprintf.
static bool simple_conversion(std::string* out, const std::string& spec, char conv, AwkValue* v) {
    // spec runs from the '%' up to, but not including, the letter. Nothing is appended before a
    // false return, so the caller can still hand the same piece to snprintf.
    const char* p = spec.c_str() + 1;
    bool left = false;
    if (*p == '-') {
        left = true;
        p++;
    }
    if (*p == '0' || *p == '-') return false;
    // SIZE_MAX stands for no precision. A bare dot, as in "%.s", sets it to 0 and prints no text.
    size_t width = 0, prec = SIZE_MAX;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
    if (*p == '.') {
        // For integers a precision is a minimum number of digits, not a cut, so that form is left
        // to snprintf.
        if (conv != 's') return false;
        p++;
        prec = 0;
        while (*p >= '0' && *p <= '9') prec = prec * 10 + static_cast<size_t>(*p++ - '0');
    }
    // Anything still unread is a flag this path does not know, such as '+' or '#'.
    if (*p || width > 4096) return false;
    char num[24];
    const char* text;
    size_t len;
    if (conv == 's') {
        text = val_str(v);
        // Measured with strlen, so the text ends at an embedded NUL just as it does with
        // snprintf's %s.
        len = strlen(text);
        if (len > prec) len = prec;
    } else {
        int64_t x = to_int64(val_num(v));
        char* e = num + sizeof(num);
        char* b = e;
        // The magnitude is negated as unsigned, since the lowest int64_t has no positive
        // counterpart. Digits are then written backwards from the end of num, whose 24 bytes hold
        // 19 digits and a sign.
        uint64_t u = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
        do *--b = static_cast<char>('0' + u % 10);
        while (u /= 10);
        if (x < 0) *--b = '-';
        text = b;
        len = static_cast<size_t>(e - b);
    }
    // "%-5s" with "ab" gives width 5 and len 2, so three blanks follow the text. A text longer
    // than the width is never cut.
    size_t pad = width > len ? width - len : 0;
    if (!left) out->append(pad, ' ');
    out->append(text, len);
    if (left) out->append(pad, ' ');
    return true;
}

// The first element of the list is the format; each conversion then takes and evaluates the next
// one in order. Arguments beyond the last conversion are not evaluated.
void format_text(AwkNode* args, std::string* out) {
    AwkNode* list = args;
    AwkNode* first = list_next(&list);
    if (!first) run_fail("Too few arguments");
    // A constant format is used in place; others are copied, since the
    // arguments may change the value they came from.
    std::string copy;
    std::string_view fmt;
    AwkTemp ft;
    AwkValue* f = eval(first, &ft.v);
    if ((f->flags & V_CONST) || f == &ft.v) {
        fmt = std::string_view(val_str(f), val_len(f));
    } else {
        copy.assign(val_str(f), val_len(f));
        fmt = copy;
    }
    size_t n = fmt.size();
    std::string spec;
    for (size_t i = 0; i < n;) {
        char c = fmt[i];
        if (c != '%') {
            size_t j = fmt.find('%', i);
            if (j == std::string::npos) j = n;
            out->append(fmt.data() + i, j - i);
            i = j;
            continue;
        }
        if (i + 1 < n && fmt[i + 1] == '%') {
            *out += '%';
            i += 2;
            continue;
        }
        // Only flags, width and precision may stand between the '%' and
        // the letter: the piece reaches snprintf with one argument of the
        // letter's kind, so positions, length modifiers and %n never do.
        size_t at = 0;
        int check = scan_conversion(fmt.data() + i + 1, n - i - 1, &at);
        if (check == CONV_STAR) run_fail("%*x formats are not supported");
        // A '%' with no letter before the end of the format is copied as plain text along with all
        // that follows it.
        if (check == CONV_UNTERMINATED) {
            out->append(fmt.data() + i, n - i);
            break;
        }
        if (check != CONV_OK) run_fail("Invalid format specifier");
        size_t j = i + 1 + at;
        char conv = fmt[j];
        if (!strchr("csdiouxXeEfFgGaA", conv)) run_fail("Invalid format specifier");
        // For "%-5.2f" this keeps "%-5.2", so the cases below can add a length modifier that fits
        // the type they pass.
        spec.assign(fmt.data() + i, j - i);
        i = j + 1;
        AwkTemp t;
        AwkNode* an = list_next(&list);
        // With the arguments used up, the conversion works on the zeroed temporary.
        AwkValue* v = an ? eval(an, &t.v) : &t.v;
        if ((conv == 's' || conv == 'd' || conv == 'i') && simple_conversion(out, spec, conv, v)) continue;
        switch (conv) {
        case 'c': {
            int ch;
            // A number is cut to its low eight bits, so 321 prints as 65, "A". Text gives its
            // first byte, and an empty text a NUL byte, which append_printf keeps because it goes
            // by length.
            if (val_is_numeric(v))
                ch = static_cast<int>(static_cast<unsigned char>(to_int64(v->num)));
            else
                ch = static_cast<unsigned char>(val_str(v)[0]);
            spec += 'c';
            append_printf(out, spec.c_str(), ch);
            break;
        }
        case 's':
            spec += 's';
            append_printf(out, spec.c_str(), val_str(v));
            break;
        case 'd':
        case 'i':
            spec += "lld";
            append_printf(out, spec.c_str(), static_cast<long long>(to_int64(val_num(v))));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // The same 64 bits are passed as unsigned, so -1 with %u prints 18446744073709551615.
            spec += "ll";
            spec += conv;
            append_printf(out, spec.c_str(), static_cast<unsigned long long>(to_int64(val_num(v))));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            spec += conv;
            append_printf(out, spec.c_str(), val_num(v));
            break;
        default:
            run_fail("Invalid format specifier");
        }
    }
}

// ---- substitution ----

static void append_replacement(std::string* out, const char* repl, size_t rl, const char* text, regmatch_t* m,
                               bool backrefs) {
    // Handles one run of k backslashes and the character after it at a time. Before '&', each pair
    // becomes one backslash and an odd one left over makes the '&' literal: "&" is the match, "\&"
    // a plain "&", "\\&" a backslash and the match.
    size_t i = 0;
    while (i < rl) {
        size_t k = 0;
        while (i + k < rl && repl[i + k] == '\\') k++;
        // Backslashes at the very end have nothing to escape and are kept as they are.
        if (i + k >= rl) {
            out->append(repl + i, k);
            break;
        }
        char c = repl[i + k];
        bool digit = backrefs && c >= '0' && c <= '9';
        if (c == '&' || digit) {
            out->append(k / 2, '\\');
            // The added 1 turns the test round for digits: "\1" has k = 1, so 2 is even and group
            // 1 is inserted, while a bare "1" has k = 0 and stays a digit.
            if ((k + (digit ? 1 : 0)) % 2 == 1) {
                *out += c;
            } else {
                int g = digit ? c - '0' : 0;
                // A group that took no part in the match has rm_so -1 and adds nothing.
                if (m[g].rm_so >= 0) out->append(text + m[g].rm_so, static_cast<size_t>(m[g].rm_eo - m[g].rm_so));
            }
        } else {
            out->append(repl + i, k + 1);
        }
        i += k + 1;
    }
}

int substitute(AwkRegex* re, const char* repl, size_t repl_len, int64_t which, AwkValue* src, std::string* out,
               bool backrefs) {
    // With which at 0 or below every match is replaced, otherwise only that one. The result counts
    // the matches found, so asking for the third of two returns 2 with the text unchanged.
    int count = 0;
    // The source is not changed until the caller stores the result.
    size_t len = val_len(src);
    const char* t = val_str(src);
    bool plain_repl = !memchr(repl, '&', repl_len) && !memchr(repl, '\\', repl_len);
    out->reserve(len + 16);
    // Such a pattern always takes exactly one character, so the rules for empty matches below
    // don't apply. This path appends without clearing, so out must come in empty.
    if (const uint8_t* set = plain_repl ? regex_single_set(re) : nullptr) {
        // One character at a time: a single pass, no search per match.
        const unsigned char* u = reinterpret_cast<const unsigned char*>(t);
        size_t run = 0;
        for (size_t i = 0; i < len; i++) {
            // The set is a bit map indexed by byte value: 'A' is 65, which is byte 8, bit 1.
            if (!(set[u[i] >> 3] & (1u << (u[i] & 7)))) continue;
            count++;
            if (which > 0 && count != which) continue;
            out->append(t + run, i - run);
            out->append(repl, repl_len);
            // run is the start of the text not yet copied; it moves only when a match is replaced,
            // so skipped matches go out with the text around them.
            run = i + 1;
            if (which > 0) break;
        }
        out->append(t + run, len - run);
        return count;
    }
    size_t pos = 0;
    // No offset can equal this value, so an empty match at the very start is accepted.
    size_t last_end = static_cast<size_t>(-1);
    regmatch_t m[10];
    size_t nm = backrefs ? 10 : 1;
    out->clear();
    // Equality is allowed so that a pattern such as /$/ can still match the empty text at the end.
    while (pos <= len) {
        // From the second search on, notbol is set so that '^' does not match again in the middle
        // of the text.
        if (!regex_search(re, t + pos, len - pos, pos > 0, m, nm)) break;
        size_t so = pos + static_cast<size_t>(m[0].rm_so);
        size_t eo = pos + static_cast<size_t>(m[0].rm_eo);
        if (so == eo && so == last_end) {
            // An empty match right after a match is no new match.
            if (so >= len) break;
            out->append(t + pos, so - pos + 1);
            pos = so + 1;
            continue;
        }
        count++;
        out->append(t + pos, so - pos);
        if (which <= 0 || count == which) {
            for (size_t g = 0; g < nm; g++) {
                if (m[g].rm_so >= 0) {
                    // regex_search gives offsets from t + pos, while append_replacement reads from
                    // the start of t. Groups that did not match must keep their -1.
                    m[g].rm_so += static_cast<regoff_t>(pos);
                    m[g].rm_eo += static_cast<regoff_t>(pos);
                }
            }
            if (plain_repl)
                out->append(repl, repl_len);
            else
                append_replacement(out, repl, repl_len, t, m, backrefs);
            if (which > 0) {
                pos = eo;
                break;
            }
        } else {
            out->append(t + so, eo - so);
        }
        // After an empty match one character is copied and stepped over; otherwise the next search
        // would find the same place for ever.
        if (eo == so) {
            if (so >= len) {
                pos = len + 1;
                break;
            }
            *out += t[so];
            pos = so + 1;
        } else {
            pos = eo;
            last_end = eo;
        }
    }
    // Copies what follows the last match handled, including the whole text when nothing matched.
    if (pos < len) out->append(t + pos, len - pos);
    return count;
}

// ---- helpers ----

static uint32_t to_u32(double d) {
    // Keeps the low 32 bits. Negative numbers wrap round: -1 gives 4294967295.
    if (d < 0) return 0u - static_cast<uint32_t>(to_int64(-d));
    return static_cast<uint32_t>(to_int64(d));
}

// Accepts a bare variable or parameter; a node with a right side is refused, and so is a program
// constant. arr is written only when the result is true. For a parameter it is the frame's own
// value, which may link on to the caller's.
static bool names_array(AwkNode* a, AwkValue** arr) {
    uint32_t c = op_class(a->code);
    if ((c != C_VARIABLE && c != C_PARAM) || a->right) return false;
    AwkValue* v = c == C_VARIABLE ? a->info.var : &awk.frame->values[a->info.param];
    if (c == C_VARIABLE && (v->flags & V_CONST)) return false;
    *arr = v;
    return true;
}

static AwkValue* set_str(AwkValue* res, const std::string& s) {
    val_set_str(res, s.data(), s.size());
    return res;
}

static AwkValue* set_num(AwkValue* res, double d) {
    val_set_num(res, d);
    return res;
}

static bool is_lvalue_node(AwkNode* n) {
    uint32_t c = op_class(n->code);
    if (c == C_FIELD || c == C_PARAM) return true;
    return c == C_VARIABLE && !(n->info.var->flags & V_CONST);
}

// Number 9 returns the new text and leaves its source alone. The others store the text back into
// the target and return the count, with 11 limited to the first match.
static AwkValue* run_sub(AwkNode** args, int nargs, int no, AwkValue* res) {
    bool temp;
    AwkRegex* re = regex_operand(args[0], &temp);
    std::string repl;
    {
        AwkTemp t;
        AwkValue* r = eval(args[1], &t.v);
        // The replacement is copied because evaluating the target afterwards could change the
        // value it came from.
        repl.assign(val_str(r), val_len(r));
    }
    std::string out;
    if (no == 9) {
        AwkTemp th, ts;
        AwkValue* h = eval(args[2], &th.v);
        int64_t which;
        const char* hs = val_str(h);
        // Text starting with g or G selects all matches. Anything else is read as a number, and 0
        // or less also means all.
        if (!(h->flags & V_NUMBER) && (hs[0] == 'g' || hs[0] == 'G'))
            which = 0;
        else
            which = to_int64(val_num(h));
        AwkValue* src = nargs > 3 ? eval(args[3], &ts.v) : &awk.record;
        substitute(re, repl.data(), repl.size(), which, src, &out, true);
        return set_str(res, out);
    }
    AwkTemp scratch;
    AwkValue* target;
    if (nargs > 2)
        target = is_lvalue_node(args[2]) ? lvalue(args[2]) : eval(args[2], &scratch.v);
    else
        target = &awk.record;
    int count = substitute(re, repl.data(), repl.size(), no == 11 ? 1 : 0, target, &out, false);
    // With no match nothing is stored, so the target keeps its type and no assignment handling is
    // set off.
    if (count > 0 && target != &scratch.v) {
        val_set_str(target, out.data(), out.size());
        after_assign(target);
    }
    return set_num(res, count);
}

static AwkValue* run_split(AwkNode** args, int nargs, AwkValue* res) {
    AwkValue* arr;
    if (!names_array(args[1], &arr)) run_fail("Not an array");
    // The text is copied before the table is touched, since it may be an element of the same
    // array, as in split(a[1], a).
    std::string text;
    {
        AwkTemp t;
        AwkValue* s = eval(args[0], &t.v);
        text.assign(val_str(s), val_len(s));
    }
    AwkSplitter own{};
    AwkSplitter* sp = &awk.fs_split;
    if (nargs > 2) {
        if (op_class(args[2]->code) == C_REGEX) {
            // The compiled regex is borrowed from the node, which needs it on the next call, so
            // the free at the end leaves out this case.
            own.re = args[2]->info.re[0];
            sp = &own;
        } else {
            AwkTemp t;
            AwkValue* f = eval(args[2], &t.v);
            build_splitter(&own, val_str(f), val_len(f));
            sp = &own;
        }
    }
    // The elements 1..n are stored over the old ones; anything else left
    // from before is removed after.
    AwkTable* tab = val_table(arr);
    int n = split_text(text.c_str(), text.size(), sp, tab);
    // Elements 1 to n now exist, so an equal count proves that nothing is left over and the scan
    // can be skipped.
    if (tab->count != static_cast<unsigned>(n)) {
        // Names are gathered first and removed afterwards, because removing an item would break
        // the chain being walked.
        std::vector<std::string> extra;
        for (unsigned b = 0; b < tab->size; b++) {
            for (AwkItem* it = tab->buckets[b]; it; it = it->chain) {
                const char* k = it->name();
                char* end;
                // Only plain decimal names in range stay. With n = 3, "2" is kept, while "4", "03"
                // and "2x" go. A name not starting with 1 to 9 gives v = 0, so end is not read
                // unset.
                long v = k[0] >= '1' && k[0] <= '9' ? strtol(k, &end, 10) : 0;
                if (v < 1 || v > n || *end) extra.emplace_back(k, it->name_len);
            }
        }
        for (const std::string& k : extra) table_remove(tab, k.data(), k.size());
    }
    if (sp == &own && nargs > 2 && op_class(args[2]->code) != C_REGEX) regex_free(own.re);
    return set_num(res, n);
}

static AwkValue* run_strftime(AwkValue** v, int nargs, AwkValue* res) {
    const char* fmt = nargs > 0 ? val_str(v[0]) : "%a %b %d %H:%M:%S %Z %Y";
    time_t t = nargs > 1 ? static_cast<time_t>(to_int64(val_num(v[1]))) : time(nullptr);
    struct tm tm;
    char buf[240];
    size_t n = 0;
    // strftime returns 0 when the text does not fit in buf, so an overlong result comes out empty.
    if (localtime_r(&t, &tm)) n = strftime(buf, sizeof(buf), fmt, &tm);
    val_set_str(res, buf, n);
    return res;
}

// Reads "year month day hour minute second [dst]" as local time. "2024 3 1 12 0 0" becomes tm_year
// 124 and tm_mon 2. Values past their range, such as month 13, are carried over by mktime.
static AwkValue* run_mktime(AwkValue** v, int nargs, AwkValue* res) {
    unsigned y, mo, d, h, mi, s;
    // -1 lets the library work out whether daylight saving time applies when the text does not
    // say.
    int dst = -1;
    const char* text = nargs > 0 ? val_str(v[0]) : "";
    int got = sscanf(text, "%u %u %u %u %u %u %d", &y, &mo, &d, &h, &mi, &s, &dst);
    if (got < 6 || mo == 0 || y < 1900) return set_num(res, -1);
    struct tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(mo - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(h);
    tm.tm_min = static_cast<int>(mi);
    tm.tm_sec = static_cast<int>(s);
    tm.tm_isdst = got > 6 ? dst : -1;
    return set_num(res, static_cast<double>(mktime(&tm)));
}

// Indexed by the builtin's number, so the order must follow the cases in eval_builtin. The largest
// entry, 4, is also the size of its args array.
static const int builtin_max_args[] = {2, 2, 2, 3, 3, 2, 1, 1, 1, 4, 3, 3, 2, 1, 2, 2, 2, 2};

// The operation word carries the call's rules: the low seven bits are the builtin's number, bits
// 24 to 26 say which arguments to evaluate here, bits 27 to 29 which to turn into text, and the
// top two bits give the least number of arguments.
AwkValue* eval_builtin(AwkNode* n, AwkValue* res) {
    int no = static_cast<int>(op_sub(n->code));
    AwkNode* args[4];
    int nargs = 0;
    AwkNode* list = n->left;
    while (AwkNode* a = list_next(&list)) {
        if (nargs >= builtin_max_args[no]) run_fail("Too many arguments");
        args[nargs++] = a;
    }
    for (int k = nargs; k < 4; k++) args[k] = nullptr;
    int min = static_cast<int>(n->code >> 30);
    if (nargs < min) run_fail("Too few arguments");
    // These evaluate their own operands, because some are regexes, assignment targets or array
    // names and not plain values.
    if (no == 9 || no == 10 || no == 11) return run_sub(args, nargs, no, res);
    if (no == 3) return run_split(args, nargs, res);

    AwkTemp temps[3];
    AwkValue empty{};
    AwkValue* v[3] = {&empty, &empty, &empty};
    for (int k = 0; k < nargs && k < 3; k++) {
        // An argument without its bit is left for the case to handle, such as the regex of match.
        if (!(n->code & (1u << (24 + k)))) continue;
        v[k] = eval(args[k], &temps[k].v);
        // eval may return a pointer to the variable itself, which a later argument can change, as
        // in index(x, x = "b"). Unless all later ones are plain variables, fields or regex
        // literals, the value is copied.
        bool later_unsafe = false;
        for (int j = k + 1; j < nargs; j++)
            if (op_class(args[j]->code) != C_VARIABLE && op_class(args[j]->code) != C_FIELD &&
                op_class(args[j]->code) != C_REGEX)
                later_unsafe = true;
        if (later_unsafe && v[k] != &temps[k].v) {
            val_copy(&temps[k].v, v[k]);
            v[k] = &temps[k].v;
        }
        if (n->code & (1u << (27 + k))) val_str(v[k]);
    }
    switch (no) {
    case 0:  // atan2
        return set_num(res, math_call(MATH_ATAN2, val_num(v[0]), val_num(v[1])));
    case 1: {  // index
        const char* s = val_str(v[0]);
        const char* t = val_str(v[1]);
        size_t sl = val_len(v[0]), tl = val_len(v[1]);
        // Empty or overlong search text gives 0 at once. Positions count from 1.
        if (tl == 0 || tl > sl) return set_num(res, 0);
        for (size_t i = 0; i + tl <= sl; i++) {
            bool same = awk.icase ? strncasecmp(s + i, t, tl) == 0 : memcmp(s + i, t, tl) == 0;
            if (same) return set_num(res, static_cast<double>(i + 1));
        }
        return set_num(res, 0);
    }
    case 2: {  // match
        // A dynamic regex is evaluated after the text and could change it:
        // only then is the text copied first.
        std::string copy;
        const char* text = val_str(v[0]);
        size_t text_len = val_len(v[0]);
        if (op_class(args[1]->code) != C_REGEX) {
            copy.assign(text, text_len);
            text = copy.c_str();
        }
        bool temp;
        AwkRegex* re = regex_operand(args[1], &temp);
        regmatch_t m[1];
        // These stand for no match: RSTART 0 and RLENGTH -1. Finding /ob/ in "foobar" gives
        // offsets 2 and 4, so RSTART is 3 and RLENGTH 2.
        double start = 0, length = -1;
        if (regex_search(re, text, text_len, false, m, 1)) {
            start = m[0].rm_so + 1;
            length = m[0].rm_eo - m[0].rm_so;
        }
        val_set_num(awk.v_rstart, start);
        val_set_num(awk.v_rlength, length);
        return set_num(res, start);
    }
    case 4: {  // substr
        const char* s = val_str(v[0]);
        int64_t len = static_cast<int64_t>(val_len(v[0]));
        // Positions count from 1. For substr("hello", 2, 3) start becomes 1, four characters
        // remain and 3 of them are taken: "ell". A start outside the text is moved to its nearest
        // end.
        int64_t start = to_int64(val_num(v[1]) - 1);
        if (start < 0) start = 0;
        if (start > len) start = len;
        int64_t count = len - start;
        if (nargs > 2) {
            double c = val_num(v[2]);
            if (c < 0) count = 0;
            else if (c < static_cast<double>(count)) count = to_int64(c);
        }
        val_set_str(res, s + start, static_cast<size_t>(count));
        return res;
    }
    case 5:
        return run_strftime(v, nargs, res);
    case 6:
        return run_mktime(v, nargs, res);
    case 7:
    case 8: {  // tolower, toupper
        std::string s(val_str(v[0]), val_len(v[0]));
        for (char& c : s) {
            // Only ASCII letters change, whatever the locale; the bytes of UTF-8 characters pass
            // through.
            if (no == 7 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (no == 8 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return set_str(res, s);
    }
    case 12: return set_num(res, to_u32(val_num(v[0])) & to_u32(val_num(v[1])));
    case 13: return set_num(res, ~to_u32(val_num(v[0])));
    // The shift count is masked to 0 to 31, because shifting a 32-bit value by 32 or more is
    // undefined in C++. A count of 33 therefore shifts by 1.
    case 14: return set_num(res, static_cast<uint32_t>(to_u32(val_num(v[0])) << (to_u32(val_num(v[1])) & 31)));
    case 15: return set_num(res, to_u32(val_num(v[0])) | to_u32(val_num(v[1])));
    case 16: return set_num(res, to_u32(val_num(v[0])) >> (to_u32(val_num(v[1])) & 31));
    case 17: return set_num(res, to_u32(val_num(v[0])) ^ to_u32(val_num(v[1])));
    default: return set_num(res, 0);
    }
}

// The numbers here are a separate series from those in eval_builtin. Each of these takes at most
// one argument, so a comma node already means too many.
AwkValue* eval_simple_builtin(AwkNode* n, AwkValue* res) {
    int no = static_cast<int>(op_sub(n->code));
    AwkNode* a = n->left;
    if (a && op_class(a->code) == C_COMMA) run_fail("Too many arguments");
    if ((no == 1 || no == 8) && a) run_fail("Too many arguments");
    if (!a && (n->code & F_LEFT_REQUIRED)) run_fail("Too few arguments");
    if (no == 9) {  // length
        if (!a) return set_num(res, static_cast<double>(val_len(&awk.record)));
        AwkValue* arr;
        if (names_array(a, &arr)) {
            // An array passed to a function is reached through the parameter's links to the
            // caller's value. If the end of the chain is no array, the length of the text is taken
            // instead.
            AwkValue* r = arr;
            while ((r->flags & V_PARAM) && r->link && !(r->flags & V_ARRAY)) r = static_cast<AwkValue*>(r->link);
            if (r->flags & V_ARRAY) return set_num(res, static_cast<AwkTable*>(r->link)->count);
        }
        AwkTemp t;
        return set_num(res, static_cast<double>(val_len(eval(a, &t.v))));
    }
    AwkTemp t;
    // v is null without an argument. Cases 7 and 11 test for that; the others that use v depend on
    // F_LEFT_REQUIRED having stopped the call above.
    AwkValue* v = a ? eval(a, &t.v) : nullptr;
    switch (no) {
    case 0: return set_num(res, static_cast<double>(to_int64(val_num(v))));
    case 1: {
        uint64_t r1 = static_cast<uint64_t>(rand()), r2 = static_cast<uint64_t>(rand()),
                 r3 = static_cast<uint64_t>(rand());
        // Three draws are joined because one rand() gives too few bits for a double. With a 31-bit
        // rand() the value stays below 2^63, so the factor scales it to the range from 0 to 1.
        uint64_t r = (r3 << 32) | ((r1 << 16) ^ r2);
        return set_num(res, static_cast<double>(r) * 0x1p-63);
    }
    case 2: return set_num(res, math_call(MATH_COS, val_num(v)));
    case 3: return set_num(res, math_call(MATH_EXP, val_num(v)));
    case 4: return set_num(res, math_call(MATH_LOG, val_num(v)));
    case 5: return set_num(res, math_call(MATH_SIN, val_num(v)));
    case 6: return set_num(res, math_call(MATH_SQRT, val_num(v)));
    case 7: {
        // The result is the seed in use before this call, which is 1 the first time. Without an
        // argument the clock gives the new one.
        unsigned long prev = awk.seed;
        awk.seed = v ? static_cast<unsigned>(to_int64(val_num(v))) : static_cast<unsigned long>(time(nullptr));
        srand(static_cast<unsigned>(awk.seed));
        return set_num(res, static_cast<double>(prev));
    }
    case 8: return set_num(res, static_cast<double>(time(nullptr)));
    case 10: {
        flush_all_streams();
        const char* cmd = val_str(v);
        if (!*cmd) return set_num(res, 0);
        int st = system(cmd);
        // The exit code sits above the low eight bits of the wait status: a command ending with 3
        // gives 768, and 768 >> 8 is 3.
        return set_num(res, st >> 8);
    }
    case 11: {
        // No argument flushes standard output alone. An empty name flushes all output streams and
        // gives 0; a name with no open FILE also flushes them all but gives -1.
        if (!v) {
            fflush(stdout);
            return set_num(res, 0);
        }
        const char* name = val_str(v);
        AwkStream* s = *name ? stream_lookup(name) : nullptr;
        if (s && s->fp) return set_num(res, fflush(s->fp) == 0 ? 0 : -1);
        flush_all_streams();
        return set_num(res, *name ? -1 : 0);
    }
    case 12:
        return set_num(res, close_stream(val_str(v)));
    default:
        return set_num(res, 0);
    }
}
