// Word expansion: tilde, parameters, command and process substitution,
// arithmetic, field splitting by IFS, pathname patterns and quote removal.
// Expansion output is kept in an escaped form: MARK_ESC before every byte
// that is literal, MARK_QUOTE where a quoted part began (so that "" makes a
// field), and NUL bytes between "$@" parameters.
#include <fnmatch.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>

#include "cmdshell/jobs.h"
#include "cmdshell/lexer.h"

// Turns parsed words into the strings a command gets. expand_word tries two short cuts, then lets
// expand_text walk the word's marker bytes and build an escaped buffer in an Expander, with the
// spans open to splitting noted beside it; split_fields cuts these, and glob_field matches files
// and removes the quotes. Escapes must survive until that last step, because they tell quoted
// bytes from active ones. Command nodes sit in a list beside the text, in the order of their
// markers, so code that expands or skips text has to move that list along. Command substitutions
// run in this process for plain echo and printf, otherwise in a child.
std::string run_command_subst(ShellNode* cmd);

namespace {

// A half-open range [start, end) of the buffer in which separators count. Regions are appended in
// increasing order, which split_fields relies on. With nul_only set (quoted "$@") just the NUL
// bytes between parameters separate, whatever IFS holds.
struct IfsRegion {
    size_t start, end;
    bool nul_only;
};

// Output buffers of finished expansions are kept for the next ones, so
// that expanding a word costs no allocation in the common case.
std::vector<std::string>* spare_buffers;

// The state of one expansion: the output so far, its split regions and the next command node. A
// nested expansion gets its own Expander, and must take subst from the outer one and hand it back
// afterwards, or later substitutions would run the wrong commands.
struct Expander {
    std::string buf;
    std::vector<IfsRegion> regions;
    // Next command node to use; each command or process substitution marker in the text takes one.
    ShellList* subst = nullptr;
    unsigned flags = 0;
    // Whether the walk is inside double quotes at this point; toggled by MARK_QUOTE.
    bool in_dq = false;
    int operand = 0;  // depth of ${v-word} operands being expanded in place
    bool split() const { return flags & XF_SPLIT_GLOB; }

    Expander() {
        // Takes over a spare buffer. It was cleared before being stored, so it starts empty but
        // with its capacity.
        if (spare_buffers && !spare_buffers->empty()) {
            buf = std::move(spare_buffers->back());
            spare_buffers->pop_back();
        }
    }
    Expander(Expander&&) = default;
    Expander(const Expander&) = delete;
    ~Expander() {
        // Buffers above 4096 bytes are let go, and at most 8 are kept, so one huge expansion
        // doesn't hold on to its memory.
        if (!buf.capacity() || buf.capacity() > 4096) return;
        if (!spare_buffers) spare_buffers = new std::vector<std::string>;
        if (spare_buffers->size() >= 8) return;
        buf.clear();
        spare_buffers->push_back(std::move(buf));
    }
};

// Appends literal text of the word. Unquoted text of a ${v-word} operand is
// split like the value of an expansion.
void append_literal(Expander& x, const char* s, size_t n) {
    size_t start = x.buf.size();
    x.buf.append(s, n);
    // Literal text is normally not split. Inside an operand it is: ${v-a b} unquoted gives two
    // fields, "a" and "b", when v is unset.
    if (x.operand && !x.in_dq && x.split()) x.regions.push_back({start, x.buf.size(), false});
}

constexpr const char* GLOB_SPECIAL = "!-?*[\\]^";

// Bytes that need MARK_ESC in quoted (bit 0) and unquoted (bit 1) results.
struct EscapeTable {
    unsigned char bits[256];
};
constexpr EscapeTable make_escape_table() {
    EscapeTable t{};
    // These values get both bits: in a parameter's value they are data, and without MARK_ESC later
    // steps would take them for markers.
    for (int c = 0x81; c <= 0x8A; c++) t.bits[c] = 3;
    // These bytes mean something to patterns or to tilde handling, so a quoted one has to be
    // marked as literal. Unquoted ones stay active.
    for (const char* p = "*?[]!-^~=:"; *p; p++) t.bits[static_cast<unsigned char>(*p)] |= 1;
    // An unquoted backslash from an expansion stays active: it escapes in
    // patterns and may be an IFS separator.
    t.bits[static_cast<unsigned char>('\\')] = 1;
    return t;
}
constexpr EscapeTable escape_table = make_escape_table();

bool needs_escape_quoted(unsigned char c) { return escape_table.bits[c] & 1; }

// Appends an expansion result: quoted, or unquoted (then a split region).
void append_value(Expander& x, std::string_view v, bool quoted) {
    size_t start = x.buf.size();
    unsigned mask = quoted ? 1 : 2;
    x.buf.reserve(start + v.size() + 8);
    size_t run = 0;
    for (size_t i = 0; i < v.size(); i++) {
        if (escape_table.bits[static_cast<unsigned char>(v[i])] & mask) {
            x.buf.append(v.data() + run, i - run);
            x.buf += static_cast<char>(MARK_ESC);
            // The run restarts at the escaped byte itself, which is therefore copied with the next
            // run.
            run = i;
        }
    }
    x.buf.append(v.data() + run, v.size() - run);
    if (!quoted && x.split() && x.buf.size() > start) x.regions.push_back({start, x.buf.size(), false});
}

void expand_text(const char*& p, Expander& x, bool at_word_start);
void expand_tilde(const char*& p, Expander& x);

// Skips an operand that is not used, keeping the substitution list in step.
void skip_operand(const char*& p, Expander& x) {
    int depth = 0;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == MARK_ESC) {
            p += p[1] ? 2 : 1;
            continue;
        }
        if (c == MARK_VAR) {
            int sub = static_cast<unsigned char>(p[1]) & 0xf;
            // Plain and length forms carry no operand and no MARK_ENDVAR, so they must not raise
            // the depth.
            if (sub != SUB_NORMAL && sub != SUB_LENGTH) depth++;
            p += 2;
            continue;
        }
        if (c == MARK_ENDVAR) {
            if (depth == 0) {
                p++;
                return;
            }
            depth--;
        } else if (c == MARK_BACKQ || c == MARK_TOPROC || c == MARK_FROMPROC) {
            if (x.subst) x.subst = x.subst->next;
        }
        p++;
    }
}

// Expands the operand at p (up to its MARK_ENDVAR) into a fresh buffer.
Expander expand_operand(const char*& p, Expander& x, unsigned flags) {
    Expander sub;
    sub.flags = flags | XF_OPERAND_WORD;
    sub.subst = x.subst;
    sub.in_dq = x.in_dq;
    if (*p == '~' && !sub.in_dq && !(flags & XF_CASE_PATTERN)) expand_tilde(p, sub);
    expand_text(p, sub, false);
    if (static_cast<unsigned char>(*p) == MARK_ENDVAR) p++;
    // Hands the advanced command list back to the outer expansion.
    x.subst = sub.subst;
    return sub;
}

// The last step for a finished field: MARK_ESC goes and the byte after it stays, whatever it is,
// while MARK_QUOTE and NUL vanish. A lone MARK_ESC at the end is dropped.
std::string remove_quotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t run = 0;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c != MARK_ESC && c != MARK_QUOTE && c != 0) continue;
        out.append(s.data() + run, i - run);
        if (c == MARK_ESC && i + 1 < s.size()) {
            out += s[++i];
        }
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    return out;
}

// The escaped form as an fnmatch pattern: quoted glob characters get a backslash.
std::string to_pattern(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!is_marker(c) && c != 0 && c != '\\') {
            // A run of plain bytes goes over in one piece.
            size_t j = i + 1;
            while (j < s.size() && !is_marker(static_cast<unsigned char>(s[j])) && s[j] != 0 && s[j] != '\\') j++;
            out.append(s.data() + i, j - i);
            i = j - 1;
            continue;
        }
        if (c == MARK_ESC) {
            if (i + 1 >= s.size()) break;
            unsigned char n = static_cast<unsigned char>(s[++i]);
            if (strchr(GLOB_SPECIAL, n)) out += '\\';
            out += static_cast<char>(n);
            continue;
        }
        if (c == MARK_QUOTE || c == 0) continue;
        // A backslash from an expansion that ends the pattern escapes
        // nothing: it is a backslash to match.
        if (c == '\\' && i + 1 == s.size()) {
            out += "\\\\";
            continue;
        }
        out += s[i];
    }
    return out;
}

// The test for c comes first because strchr also finds the terminating NUL.
bool is_special_name_char(char c) { return c && strchr("!#$*-?@", c); }

// Null when IFS is unset, which callers treat differently from an empty IFS.
const char* ifs_value() { return ifs_var_value(); }

// The positional parameters joined by the first byte of IFS (a space when
// IFS is unset, nothing when it is empty).
std::string join_params() {
    std::string out;
    const char* ifs = ifs_value();
    // With parameters a and b, IFS=":," gives a:b, an unset IFS gives "a b" and an empty one ab.
    std::string sep = ifs == nullptr ? " " : std::string(ifs, *ifs ? 1 : 0);
    for (size_t i = 0; i < pos->args.size(); i++) {
        if (i) out += sep;
        out += pos->args[i];
    }
    return out;
}

// Looks a parameter up; returns false when it is unset.
bool param_value(std::string_view name, std::string& v) {
    if (name.size() == 1 && is_special_name_char(name[0])) {
        switch (name[0]) {
        case '!':
            // $! is unset until there is a background process.
            if (!last_bg_pid) return false;
            v = int_text(last_bg_pid);
            return true;
        case '#': v = int_text(static_cast<int>(pos->args.size())); return true;
        case '$': v = int_text(top_pid); return true;
        case '?': v = int_text(last_status); return true;
        case '-': v = option_letters(); return true;
        case '@':
        case '*': v = join_params(); return true;
        }
    }
    if (name[0] >= '0' && name[0] <= '9') {
        size_t n = 0;
        for (char c : name) {
            n = n * 10 + (c - '0');
            // Stops long before n could overflow; no such parameter exists anyway.
            if (n > 1000000000) return false;
        }
        if (n == 0) {
            v = shell_arg0;
            return true;
        }
        if (n > pos->args.size()) return false;
        // $1 is args[0], while $0 lives apart in shell_arg0.
        v = pos->args[n - 1];
        return true;
    }
    const char* s = var_value_of(name);
    if (!s) return false;
    v = s;
    return true;
}

// Appends $@ or $*. Without parameters nothing is added, so even "$@" yields no field. When
// splitting is off, or for "$*", the result is a single joined value.
void expand_all_params(Expander& x, bool quoted, char which) {
    if (pos->args.empty()) return;
    if (!x.split() || (quoted && which == '*')) {
        append_value(x, join_params(), quoted);
        return;
    }
    size_t start = x.buf.size();
    for (size_t i = 0; i < pos->args.size(); i++) {
        // NUL can't occur inside a parameter, so it separates them without clashing with the data.
        if (i) x.buf += '\0';
        // Makes an empty parameter count as a field: with the parameters a, "" and b, "$@" gives
        // three fields.
        if (quoted) x.buf += static_cast<char>(MARK_QUOTE);
        for (char ch : pos->args[i]) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (quoted ? needs_escape_quoted(c) : is_marker(c)) x.buf += static_cast<char>(MARK_ESC);
            x.buf += ch;
        }
    }
    // Quoted parameters split just at the NULs; unquoted ones are split by IFS as well.
    x.regions.push_back({start, x.buf.size(), quoted});
}

// Works on the fnmatch form, where a backslash hides the next character. A [ counts when some ]
// follows it, so a[b is plain text.
bool has_glob_chars(std::string_view pat) {
    for (size_t i = 0; i < pat.size(); i++) {
        if (pat[i] == '\\') {
            i++;
            continue;
        }
        if (pat[i] == '*' || pat[i] == '?') return true;
        if (pat[i] == '[' && pat.find(']', i + 1) != std::string_view::npos) return true;
    }
    return false;
}

// A pattern without glob characters, as plain text; false when it has some.
bool literal_text(std::string_view pat, std::string& out) {
    out.clear();
    for (size_t i = 0; i < pat.size(); i++) {
        char c = pat[i];
        // Stricter than has_glob_chars: an unclosed [ is refused too and left for fnmatch to
        // judge.
        if (c == '*' || c == '?' || c == '[') return false;
        if (c == '\\' && i + 1 < pat.size()) c = pat[++i];
        out += c;
    }
    return true;
}

// The common shapes "TEXT", "*TEXT" and "TEXT*" are trimmed without fnmatch.
bool trim_fast(const std::string& v, const std::string& pat, int kind, std::string& result) {
    std::string lit;
    bool lead = !pat.empty() && pat[0] == '*';
    // A star after a backslash is not taken for a wildcard here. literal_text then decides: \* is
    // a literal star, while \\* has a live star left and falls back to fnmatch.
    bool trail = pat.size() > 1 && pat.back() == '*' && pat[pat.size() - 2] != '\\';
    if (lead && trail) return false;
    std::string_view body(pat);
    if (lead) body.remove_prefix(1);
    if (trail) body.remove_suffix(1);
    if (!literal_text(body, lit)) return false;
    bool prefix = kind == SUB_TRIM_PREFIX || kind == SUB_TRIM_PREFIX_MAX;
    bool longest = kind == SUB_TRIM_PREFIX_MAX || kind == SUB_TRIM_SUFFIX_MAX;
    size_t n = v.size(), m = lit.size();
    if (!lead && !trail) {
        if (prefix) result = v.compare(0, m, lit) == 0 && m <= n ? v.substr(m) : v;
        else result = m <= n && v.compare(n - m, m, lit) == 0 ? v.substr(0, n - m) : v;
        return true;
    }
    if (prefix) {
        if (trail) {
            // TEXT*: the value must start with TEXT; the shortest takes TEXT, the longest all.
            if (v.compare(0, m, lit) != 0 || m > n) result = v;
            else result = longest ? std::string() : v.substr(m);
            return true;
        }
        // *TEXT: up to the first (shortest) or last (longest) TEXT.
        size_t at = longest ? v.rfind(lit) : v.find(lit);
        // Taking TEXT away as well needs the + m.
        result = at == std::string::npos ? v : v.substr(at + m);
        return true;
    }
    if (lead) {
        // *TEXT as a suffix: the value must end with TEXT.
        if (m > n || v.compare(n - m, m, lit) != 0) result = v;
        else result = longest ? std::string() : v.substr(0, n - m);
        return true;
    }
    // TEXT* as a suffix: from the last (shortest) or first (longest) TEXT.
    size_t at = longest ? v.find(lit) : v.rfind(lit);
    result = at == std::string::npos ? v : v.substr(0, at);
    return true;
}

// Tries each possible cut with fnmatch, in the order that meets the wanted length first: short to
// long for the shortest match, long to short for the longest. Empty cuts are included, and a value
// that doesn't match comes back unchanged. Flags of 0 let * match slashes too.
std::string trim_value(const std::string& v, const std::string& pat, int kind) {
    std::string fast;
    if (trim_fast(v, pat, kind, fast)) return fast;
    size_t n = v.size();
    std::string tmp;
    auto matches = [&](size_t from, size_t len) {
        tmp.assign(v, from, len);
        return fnmatch(pat.c_str(), tmp.c_str(), 0) == 0;
    };
    switch (kind) {
    case SUB_TRIM_PREFIX:
        for (size_t len = 0; len <= n; len++)
            if (matches(0, len)) return v.substr(len);
        break;
    case SUB_TRIM_PREFIX_MAX: {
        // If a prefix matched a pattern ending in *, that star could take in the rest of the value
        // too. So when the whole value fails, trying shorter ones is wasted work.
        bool star_end = !pat.empty() && pat.back() == '*' && (pat.size() < 2 || pat[pat.size() - 2] != '\\');
        // Counts from n down to 0; the decrement inside the condition avoids wrapping below zero
        // with an unsigned type.
        for (size_t len = n + 1; len-- > 0;) {
            if (matches(0, len)) return v.substr(len);
            if (star_end && len == n) break;  // no shorter prefix can match either
        }
        break;
    }
    case SUB_TRIM_SUFFIX:
        for (size_t i = n + 1; i-- > 0;)
            if (matches(i, n - i)) return v.substr(0, i);
        break;
    case SUB_TRIM_SUFFIX_MAX:
        for (size_t i = 0; i <= n; i++)
            if (matches(i, n - i)) return v.substr(0, i);
        break;
    }
    return v;
}

std::string replace_value(const std::string& v, const std::string& pat, const std::string& rep, bool all) {
    // An empty pattern changes nothing, and would otherwise keep the loop below from advancing.
    if (pat.empty()) return v;
    std::string out;
    // Without special characters, a backslash included, a plain search will do. Replaced text
    // isn't scanned again, since the search goes on after the match.
    if (pat.find_first_of("*?[\\") == std::string::npos) {
        size_t i = 0;
        for (;;) {
            size_t f = v.find(pat, i);
            if (f == std::string::npos) break;
            out.append(v, i, f - i);
            out += rep;
            i = f + pat.size();
            if (!all) break;
        }
        out.append(v, i, std::string::npos);
        return out;
    }
    size_t n = v.size(), i = 0;
    std::string tmp;
    bool done = false;
    while (i < n) {
        size_t hit = std::string::npos;
        if (!done) {
            // Takes the longest match at each position and never an empty one, as j stays above i.
            // For banana, the pattern a*n and the replacement X: nothing matches at b, then "anan"
            // does, the final a is copied, and the result is bXa.
            for (size_t j = n; j > i; j--) {
                tmp.assign(v, i, j - i);
                if (fnmatch(pat.c_str(), tmp.c_str(), 0) == 0) {
                    hit = j;
                    break;
                }
            }
        }
        if (hit != std::string::npos) {
            out += rep;
            i = hit;
            // After the first replacement in single mode the remaining bytes are just copied.
            if (!all) done = true;
        } else {
            out += v[i++];
        }
    }
    return out;
}

// Finds the first unescaped `sep` at the operand's own level; nullptr if
// none. Inside double quotes the lexer escapes `:`, so there an escaped
// separator counts as well (esc_ok).
const char* find_operand_sep(const char* p, char sep, bool esc_ok = false) {
    int depth = 0;
    for (; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == MARK_ESC) {
            // Returns the position of the MARK_ESC, not of the separator, so the caller has to
            // step over two bytes.
            if (esc_ok && depth == 0 && p[1] == sep) return p;
            if (p[1]) p++;
            continue;
        }
        if (c == MARK_VAR) {
            int sub = static_cast<unsigned char>(p[1]) & 0xf;
            if (sub != SUB_NORMAL && sub != SUB_LENGTH) depth++;
            p++;
            continue;
        }
        if (c == MARK_ENDVAR) {
            // The operand's own end was reached before a separator.
            if (depth == 0) return nullptr;
            depth--;
            continue;
        }
        if (depth == 0 && c == static_cast<unsigned char>(sep)) return p;
    }
    return nullptr;
}

// Keeps offset and length within 32 bits, so that the 64-bit sums with the value's size in
// expand_substring can't overflow.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Does not return. An empty text gives the standard message, with "or null" added for the colon
// form, where an empty value is an error as well.
[[noreturn]] void param_error(std::string_view name, const std::string& text, bool colon) {
    if (text.empty()) sh_error("%.*s: %s%s", static_cast<int>(name.size()), name.data(), "parameter not set", colon ? " or null" : "");
    sh_error("%.*s: %s%s", static_cast<int>(name.size()), name.data(), text.c_str(), "");
}

// ${x/#pat/rep} and ${x/%pat/rep}: the longest match at the start or end.
std::string replace_anchored(const std::string& v, const std::string& pat, const std::string& rep, char anchor) {
    std::string out = v;
    if (anchor == '#') {
        // From the longest prefix down to the empty one. An empty pattern matches just the empty
        // prefix, so ${x/#/ab} puts ab in front of the value.
        for (size_t len = v.size() + 1; len-- > 0;)
            if (fnmatch(pat.c_str(), v.substr(0, len).c_str(), 0) == 0) {
                out = rep + v.substr(len);
                break;
            }
    } else {
        // The first start position that matches gives the longest suffix. An empty pattern matches
        // at the very end, which appends the replacement.
        for (size_t i = 0; i <= v.size(); i++)
            if (fnmatch(pat.c_str(), v.substr(i).c_str(), 0) == 0) {
                out = v.substr(0, i) + rep;
                break;
            }
    }
    return out;
}

// ${name:offset[:length]}: p points at the offset; both are arithmetic.
void expand_substring(const char*& p, Expander& x, const std::string& v) {
    const char* sep = find_operand_sep(p, ':', x.in_dq);
    const char* end = p;
    Expander probe;
    probe.subst = x.subst;
    // The probe finds the end of the operand with a command list of its own, so x.subst hasn't
    // moved when the pieces are really expanded below. The end marker is at end - 1.
    skip_operand(end, probe);  // end: after MARK_ENDVAR
    // Offset and length are copied out so that each piece ends with a NUL, where expand_text
    // stops.
    std::string off_text(p, (sep ? sep : end - 1) - p);
    // Inside double quotes the separator comes as MARK_ESC and a colon, two bytes instead of one.
    const char* len_start = sep ? sep + (static_cast<unsigned char>(*sep) == MARK_ESC ? 2 : 1) : nullptr;
    std::string len_text = sep ? std::string(len_start, end - 1 - len_start) : std::string();
    Expander a;
    a.subst = x.subst;
    const char* q = off_text.c_str();
    expand_text(q, a, false);
    int64_t off = clamp32(arith_eval(remove_quotes(a.buf).c_str()));
    bool have_len = sep != nullptr;
    int64_t len = 0;
    if (have_len) {
        Expander b;
        // The length continues the command list where the offset left it, matching the order in
        // the text.
        b.subst = a.subst;
        q = len_text.c_str();
        expand_text(q, b, false);
        len = clamp32(arith_eval(remove_quotes(b.buf).c_str()));
        a.subst = b.subst;
    }
    x.subst = a.subst;
    p = end;
    int64_t n = static_cast<int64_t>(v.size());
    // A negative offset counts from the end and stops at the start. For hello, ${v: -3:2} gives 5
    // - 3 = 2 as the offset and min(2, 3) = 2 as the length: "ll".
    if (off < 0) off = std::max<int64_t>(0, n + off);
    if (off >= n) {
        append_value(x, "", x.in_dq);
        return;
    }
    int64_t take = n - off;
    // A negative length leaves out that many bytes at the end: ${v:1:-1} on hello takes 5 - 1 - 1
    // = 3 bytes, "ell". If offset and length cross, the result is empty.
    if (have_len) take = len < 0 ? std::max<int64_t>(0, n - off + len) : std::min(len, take);
    append_value(x, std::string_view(v).substr(off, take), x.in_dq);
}

// ${name/pat/rep} (all: ${name//pat/rep}): p points at the pattern.
void expand_replace(const char*& p, Expander& x, const std::string& v, bool all) {
    const char* sep = find_operand_sep(p, '/');
    const char* end = p;
    Expander probe;
    probe.subst = x.subst;
    skip_operand(end, probe);
    std::string pat_text(p, (sep ? sep : end - 1) - p);
    // ${x/#pat/rep} and ${x/%pat/rep} anchor the pattern at the start or end.
    char anchor = !pat_text.empty() && (pat_text[0] == '#' || pat_text[0] == '%') ? pat_text[0] : 0;
    // The anchor character isn't part of the pattern. It is recognised in the unexpanded text, so
    // a # that comes out of a variable does not anchor.
    if (anchor) pat_text.erase(0, 1);
    // Without a second slash the replacement is empty, which deletes the match.
    std::string rep_text = sep ? std::string(sep + 1, end - 1 - (sep + 1)) : std::string();
    Expander a;
    a.flags = XF_CASE_PATTERN;
    a.subst = x.subst;
    // The pattern starts unquoted even inside "${...}", so that its * and ? stay active; quotes
    // within the pattern still make characters literal. The replacement keeps the outer quoting.
    a.in_dq = false;
    const char* q = pat_text.c_str();
    expand_text(q, a, false);
    Expander b;
    b.subst = a.subst;
    b.in_dq = x.in_dq;
    q = rep_text.c_str();
    expand_text(q, b, false);
    x.subst = b.subst;
    p = end;
    // The pattern keeps its quoting as backslashes for fnmatch, while the replacement is plain
    // text.
    std::string pat = to_pattern(a.buf), rep = remove_quotes(b.buf);
    if (anchor) {
        append_value(x, replace_anchored(v, pat, rep, anchor), x.in_dq);
        return;
    }
    append_value(x, replace_value(v, pat, rep, all), x.in_dq);
}

// The operator forms that work on the value (assign, error, trim,
// substring, replace): a function of their own keeps the frame of the
// common forms small, since nested ${v-${w-...}} recurse through it.
[[gnu::noinline]] void expand_param_op(const char*& p, Expander& x, int kind, bool colon, std::string_view name,
                                       const std::string& v, bool set) {
    bool quoted = x.in_dq;
    bool empty = !set || v.empty();
    switch (kind) {
    case SUB_ASSIGN:
    case SUB_ERROR: {
        // Without the colon just an unset parameter triggers the operand; with it an empty value
        // does too.
        if (!set || (colon && empty)) {
            Expander sub = expand_operand(p, x, 0);
            std::string word = remove_quotes(sub.buf);
            // Doesn't return, so what follows handles assignment alone.
            if (kind == SUB_ERROR) param_error(name, word, colon);
            // Positional and special parameters can't be assigned, so ${1=x} ends in this error
            // when $1 is unset.
            if (!is_valid_name(name)) sh_error("%.*s: bad variable name", static_cast<int>(name.size()), name.data());
            assign_var(name, word.c_str(), 0);
            append_value(x, word, quoted);
        } else {
            skip_operand(p, x);
            append_value(x, v, quoted);
        }
        return;
    }
    case SUB_TRIM_SUFFIX:
    case SUB_TRIM_SUFFIX_MAX:
    case SUB_TRIM_PREFIX:
    case SUB_TRIM_PREFIX_MAX: {
        bool saved_dq = x.in_dq;
        x.in_dq = false;
        Expander sub = expand_operand(p, x, XF_CASE_PATTERN);
        x.in_dq = saved_dq;
        std::string pat = to_pattern(sub.buf);
        append_value(x, trim_value(v, pat, kind), quoted);
        return;
    }
    case SUB_SUBSTR:
        expand_substring(p, x, v);
        return;
    case SUB_REPLACE:
    case SUB_REPLACE_ALL:
        expand_replace(p, x, v, kind == SUB_REPLACE_ALL);
        return;
    }
}

// p points after MARK_VAR.
void expand_param(const char*& p, Expander& x) {
    int subtype = static_cast<unsigned char>(*p++);
    const char* name_start = p;
    while (*p != '=') p++;
    std::string_view name(name_start, p - name_start);
    p++;
    bool colon = subtype & SUB_COLON;
    int kind = subtype & 0xf;
    bool quoted = x.in_dq;
    bool all = name == "@" || name == "*";
    std::string v;
    bool set = param_value(name, v);
    bool empty = !set || v.empty();
    switch (kind) {
    case SUB_NORMAL:
        // With option u an unset parameter is an error, but $@ and $* without parameters are not.
        if (!set && opt_on(OPT_u) && !all)
            sh_error("%.*s: %s%s", static_cast<int>(name.size()), name.data(), "parameter not set", "");
        if (all) {
            expand_all_params(x, quoted, name[0]);
            return;
        }
        if (set && !(x.flags & XF_NO_OUTPUT)) append_value(x, v, quoted);
        return;
    case SUB_LENGTH:
        if (!set && opt_on(OPT_u) && !all)
            sh_error("%.*s: %s%s", static_cast<int>(name.size()), name.data(), "parameter not set", "");
        // ${#@} and ${#*} count parameters; other names give the length of the value in bytes.
        if (all) v = int_text(static_cast<int>(pos->args.size()));
        else v = int_text(static_cast<int>(v.size()));
        append_value(x, v, quoted);
        return;
    case SUB_DEFAULT:
    case SUB_ALTERNATE: {
        // param_value reports $@ and $* as set, so having no parameters is turned into unset here
        // and ${@-x} gives x.
        if (all && pos->args.empty()) empty = true, set = false;
        // With v empty, ${v-x} gives the empty value and ${v:-x} gives x, while ${v+x} gives x and
        // ${v:+x} nothing.
        bool use_operand = kind == SUB_DEFAULT ? (!set || (colon && empty)) : (set && !(colon && empty));
        if (use_operand) {
            // The operand is expanded straight into x instead of a fresh buffer, so its quoted
            // parts and "$@" keep their own splitting rules. The counter tells append_literal that
            // unquoted text now needs a region; being a counter, it also works for nested
            // operands.
            x.operand++;
            if (*p == '~' && !x.in_dq) expand_tilde(p, x);
            expand_text(p, x, false);
            x.operand--;
            if (static_cast<unsigned char>(*p) == MARK_ENDVAR) p++;
        } else {
            skip_operand(p, x);
            // An unused ${v+word} operand leaves nothing, while ${v-word} falls back to the value.
            if (kind == SUB_DEFAULT) {
                if (all) expand_all_params(x, quoted, name[0]);
                else append_value(x, v, quoted);
            }
        }
        return;
    }
    case SUB_ASSIGN: case SUB_ERROR: case SUB_TRIM_SUFFIX: case SUB_TRIM_SUFFIX_MAX: case SUB_TRIM_PREFIX:
    case SUB_TRIM_PREFIX_MAX: case SUB_SUBSTR: case SUB_REPLACE: case SUB_REPLACE_ALL:
        expand_param_op(p, x, kind, colon, name, v, set);
        return;
    default:
        sh_error("syntax error: %s", "bad substitution");
    }
}

// p is at the tilde. On success it moves past the user name; otherwise a plain ~ is output, p
// moves one byte and the rest is expanded as ordinary text.
void expand_tilde(const char*& p, Expander& x) {
    const char* s = p + 1;
    const char* e = s;
    bool in_assign = x.flags & (XF_ASSIGN_TILDE | XF_ASSIGN_COLON_TILDE);
    // In assignments a colon ends the name as well, so both parts of a=~/x:~/y are seen.
    while (*e && *e != '/' && static_cast<unsigned char>(*e) != MARK_ENDVAR && !(in_assign && *e == ':')) {
        unsigned char c = static_cast<unsigned char>(*e);
        // A quote or an expansion within the name, as in ~"joe" or ~$v, makes the tilde literal.
        if (is_marker(c)) {
            x.buf += '~';
            p++;
            return;
        }
        e++;
    }
    std::string name(s, e - s);
    const char* home = nullptr;
    if (name.empty()) {
        home = var_value_of("HOME");
    } else {
        struct passwd* pw = getpwnam(name.c_str());
        if (pw) home = pw->pw_dir;
    }
    if (!home) {
        x.buf += '~';
        p++;
        return;
    }
    // Appended as quoted: a home directory with spaces or a * is neither split nor matched against
    // files.
    append_value(x, home, true);
    p = e;
}

void expand_arith(const char*& p, Expander& x) {
    // An expression without expansions in it (the usual $((i + 1))) is
    // evaluated as it stands.
    const char* e = p;
    while (*e && !is_marker(static_cast<unsigned char>(*e))) e++;
    if (static_cast<unsigned char>(*e) == MARK_ENDARITH) {
        std::string text(p, e - p);
        // The text holds no marker, so there is no command node to consume and x.subst stays as it
        // is.
        p = e + 1;
        char num[32];
        append_value(x, arith_text(arith_eval(text.c_str()), num), x.in_dq);
        return;
    }
    Expander sub;
    sub.subst = x.subst;
    sub.in_dq = false;
    // Expands up to MARK_ENDARITH; nested parameters, commands and arithmetic become text first,
    // and the whole is then evaluated once. The buffer has no split flag, so its contents are not
    // cut into fields.
    expand_text(p, sub, false);
    if (static_cast<unsigned char>(*p) == MARK_ENDARITH) p++;
    x.subst = sub.subst;
    int64_t v = arith_eval(remove_quotes(sub.buf).c_str());
    char num[32];
    append_value(x, arith_text(v, num), x.in_dq);
}

// Connects cmd to a pipe and puts a /dev/fd path for the other end into the word. With from set
// the child writes and the path is read; otherwise the child reads what is written to the path.
void expand_procsubst(Expander& x, ShellNode* cmd, bool from) {
    int fds[2];
    if (pipe(fds) < 0) sh_error("can't create pipe: %s", strerror(errno));
    pid_t pid = fork_child(false, false);
    if (pid == 0) {
        int mine = from ? fds[1] : fds[0];
        // Each side closes the end it doesn't use. A writing end left open in a reader would keep
        // it from ever seeing end of file.
        close(from ? fds[0] : fds[1]);
        dup2(mine, from ? 1 : 0);
        close(mine);
        finish_child([&] { return run_node(cmd, EF_EXIT_AFTER); });
    }
    int keep = from ? fds[0] : fds[1];
    close(from ? fds[1] : fds[0]);
    // Moves the descriptor to 64 or above, away from the low numbers that redirections in scripts
    // use.
    int high = fcntl(keep, F_DUPFD_CLOEXEC, 64);
    close(keep);
    if (high < 0) sh_error("can't create pipe: %s", strerror(errno));
    // Registered for closing as soon as it exists; the shell needs it open until the command that
    // uses the path has been started.
    close_on_undo(high);
    // The descriptor must reach the program that gets the path.
    fcntl(high, F_SETFD, 0);
    char path[32];
    snprintf(path, sizeof path, "/dev/fd/%d", high);
    append_value(x, path, x.in_dq);
}

// Walks the encoded text and appends to x.buf until the NUL or an end marker. The end marker is
// left for the caller, who knows which construct it closes. Parameters, operands and arithmetic
// come back here recursively, hence the stack check on entry.
void expand_text(const char*& p, Expander& x, bool at_word_start) {
    check_stack();
    if (at_word_start && (x.flags & XF_TILDE) && *p == '~') expand_tilde(p, x);
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case MARK_ESC:
            // The pair is copied as it is; the escape is still needed by splitting and pattern
            // matching.
            x.buf += static_cast<char>(MARK_ESC);
            p++;
            if (*p) x.buf += *p++;
            continue;
        case MARK_QUOTE: {
            // A quoted part that is exactly "$@" skips the usual MARK_QUOTE, since that mark would
            // make a field even when there are no parameters. The opening mark and the five bytes
            // compared make up the 6 that are skipped.
            static const char at_seq[] = {char(MARK_VAR), char(SUB_NORMAL), '@', '=', char(MARK_QUOTE)};
            if (!x.in_dq && p[1] == at_seq[0] && strncmp(p + 1, at_seq, 5) == 0) {
                expand_all_params(x, true, '@');
                p += 6;
                continue;
            }
            // The same marker opens and closes a quoted part. Just the opening one goes to the
            // output, which is enough to make "" a field.
            x.in_dq = !x.in_dq;
            if (x.in_dq) x.buf += static_cast<char>(MARK_QUOTE);
            p++;
            continue;
        }
        case MARK_VAR:
            p++;
            expand_param(p, x);
            continue;
        case MARK_BACKQ: {
            p++;
            // Takes the next node before running it, so the list is already in step for the
            // markers that follow.
            ShellNode* cmd = x.subst ? x.subst->node : nullptr;
            if (x.subst) x.subst = x.subst->next;
            std::string out = run_command_subst(cmd);
            append_value(x, out, x.in_dq);
            continue;
        }
        case MARK_TOPROC:
        case MARK_FROMPROC: {
            p++;
            ShellNode* cmd = x.subst ? x.subst->node : nullptr;
            if (x.subst) x.subst = x.subst->next;
            expand_procsubst(x, cmd, c == MARK_FROMPROC);
            continue;
        }
        case MARK_ARITH:
            p++;
            expand_arith(p, x);
            continue;
        case MARK_ENDVAR:
        case MARK_ENDARITH:
            return;
        case '=':
            // The first = of an assignment word allows a tilde right after it and, from then on,
            // after each unquoted colon: PATH=~/a:~/b expands both. Setting the second flag keeps
            // later = signs from counting.
            if ((x.flags & XF_ASSIGN_TILDE) && !(x.flags & XF_ASSIGN_COLON_TILDE)) {
                x.flags |= XF_ASSIGN_COLON_TILDE;
                x.buf += '=';
                p++;
                if (*p == '~') expand_tilde(p, x);
                continue;
            }
            break;
        case ':':
            if ((x.flags & XF_ASSIGN_COLON_TILDE) && p[1] == '~') {
                x.buf += ':';
                p++;
                expand_tilde(p, x);
                continue;
            }
            break;
        default: {
            // A run of ordinary bytes goes over in one piece.
            const char* q = p + 1;
            while (*q && !is_marker(static_cast<unsigned char>(*q)) && *q != '=' && *q != ':') q++;
            append_literal(x, p, q - p);
            p = q;
            continue;
        }
        }
        // Reached by an = or : with no tilde to handle, which is then ordinary text.
        append_literal(x, p, 1);
        p++;
    }
}

// ---- field splitting ----
void split_fields(const Expander& x, std::vector<std::string>& fields) {
    const char* ifs = ifs_value();
    // An unset IFS means space, tab and newline. With an empty one just the NULs between
    // parameters separate.
    std::string seps = ifs ? ifs : " \t\n";
    auto is_white = [&](char c) { return c == '\0' || ((c == ' ' || c == '\t' || c == '\n') && seps.find(c) != std::string::npos); };
    auto is_sep = [&](char c) { return c == '\0' || (c != '\0' && seps.find(c) != std::string::npos); };
    std::string cur;
    // started says that a field exists even if cur is empty, as after a quote mark. ended_by_white
    // says that white space has just closed a field, so a following non-white separator belongs to
    // the same gap.
    bool started = false, ended_by_white = false;
    size_t r = 0;
    const std::string& b = x.buf;
    for (size_t i = 0; i < b.size();) {
        while (r < x.regions.size() && x.regions[r].end <= i) r++;
        bool in_region = r < x.regions.size() && x.regions[r].start <= i && i < x.regions[r].end;
        unsigned char c = static_cast<unsigned char>(b[i]);
        // An escaped byte is data and can't separate, even inside a region.
        if (c == MARK_ESC) {
            cur += b[i];
            if (i + 1 < b.size()) cur += b[i + 1];
            i += 2;
            started = true;
            ended_by_white = false;
            continue;
        }
        // The mark has done its work once the field counts as started, so it isn't copied.
        if (c == MARK_QUOTE) {
            started = true;
            ended_by_white = false;
            i++;
            continue;
        }
        if (in_region && x.regions[r].nul_only) {
            if (c == 0) {
                // Closes one quoted parameter. Text before the first and after the last stays
                // attached: pre"$@" with a and b gives prea and b.
                fields.push_back(cur);
                cur.clear();
                started = false;
            } else {
                cur += b[i];
                started = true;
            }
            i++;
            continue;
        }
        if (in_region && is_sep(b[i])) {
            if (is_white(b[i])) {
                // White space ends a field if there is one; leading or repeated white space makes
                // no empty fields.
                if (started || !cur.empty()) {
                    fields.push_back(cur);
                    cur.clear();
                    started = false;
                    ended_by_white = true;
                }
            } else {
                // Other separators each end a field, even an empty one. With IFS=" :" the value "a
                // : b" gives a and b, because the space already closed a, while a::b gives a, an
                // empty field and b.
                if (!(ended_by_white && cur.empty() && !started)) {
                    fields.push_back(cur);
                    cur.clear();
                }
                started = false;
                ended_by_white = false;
            }
            i++;
            continue;
        }
        cur += b[i++];
        started = true;
        ended_by_white = false;
    }
    // The end of the buffer closes the last field. A trailing separator leaves nothing open, so
    // "a:" gives one field.
    if (started || !cur.empty()) fields.push_back(cur);
}

// ---- pathname expansion ----
void glob_dir(std::string& path, const std::vector<std::string>& comps, size_t k, std::vector<std::string>& out);

// Turns a component without active pattern characters into the real file name. A lone backslash at
// the end is kept.
std::string unescape_pattern(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) i++;
        out += s[i];
    }
    return out;
}

// Matches comps[k] and what follows below path, appending each existing result to out. path is one
// buffer shared by the whole recursion, so each way out has to cut it back to the length it had on
// entry.
void glob_dir(std::string& path, const std::vector<std::string>& comps, size_t k, std::vector<std::string>& out) {
    // Literal components go straight onto the path.
    size_t saved = path.size();
    while (k < comps.size() && !has_glob_chars(comps[k])) {
        path += unescape_pattern(comps[k]);
        if (k + 1 < comps.size()) path += '/';
        k++;
    }
    if (k == comps.size()) {
        struct stat st;
        // lstat doesn't follow a final link, so a dangling symbolic link counts as a match.
        if (lstat(path.c_str(), &st) == 0) out.push_back(path);
        path.resize(saved);
        return;
    }
    const std::string& pat = comps[k];
    DIR* d = opendir(path.empty() ? "." : path.c_str());
    // A path that isn't a directory, or can't be read, simply has no matches.
    if (!d) {
        path.resize(saved);
        return;
    }
    // Names starting with a dot match just when the pattern writes the dot itself, plain or
    // escaped.
    bool dot_ok = pat[0] == '.' || (pat[0] == '\\' && pat.size() > 1 && pat[1] == '.');
    bool last = k + 1 == comps.size();
    size_t base = path.size();
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && !dot_ok) continue;
        if (fnmatch(pat.c_str(), e->d_name, 0) != 0) continue;
        path += e->d_name;
        if (last) {
            out.push_back(path);
        } else {
            path += '/';
            glob_dir(path, comps, k + 1, out);
        }
        path.resize(base);
    }
    closedir(d);
    path.resize(saved);
}

void glob_field(const std::string& field, std::vector<std::string>& out) {
    // Most fields have no pattern character at all ("[" alone is none).
    size_t lb = field.find('[');
    // A cheap test on the escaped form first. It can still let quoted characters through, and the
    // test on the converted pattern below sorts those out.
    if (opt_on(OPT_f) || (field.find_first_of("*?") == std::string::npos &&
                          (lb == std::string::npos || field.find(']', lb + 1) == std::string::npos))) {
        out.push_back(remove_quotes(field));
        return;
    }
    std::string pat = to_pattern(field);
    if (opt_on(OPT_f) || !has_glob_chars(pat)) {
        out.push_back(remove_quotes(field));
        return;
    }
    std::vector<std::string> comps;
    std::string path;
    size_t i = 0;
    if (pat[0] == '/') {
        path = "/";
        while (i < pat.size() && pat[i] == '/') i++;
    }
    while (i <= pat.size()) {
        size_t j = pat.find('/', i);
        if (j == std::string::npos) j = pat.size();
        comps.push_back(pat.substr(i, j - i));
        i = j + 1;
        if (j == pat.size()) break;
    }
    // A trailing slash leaves an empty last component: directories only.
    std::vector<std::string> found;
    path.reserve(pat.size() + 4096);
    glob_dir(path, comps, 0, found);
    if (found.empty()) {
        // A pattern that matches no file stands for itself, with its quotes removed.
        out.push_back(remove_quotes(field));
        return;
    }
    // readdir gives no useful order. Sorting covers this field's matches alone, so the results of
    // earlier words keep their place in front.
    std::sort(found.begin(), found.end());
    for (auto& f : found) out.push_back(std::move(f));
}

}  // namespace

// echo and printf only print: `$(echo ...)` and `$(printf ...)` run them in
// this shell with standard output on a memory file instead of forking. Their
// words may still change variables (${v=x}, $((v=1))), fail (${v?}, set -u,
// $((1/0))) or see a signal arrive: the variables are put back afterwards,
// an error ends only the substitution with its status, and traps wait for
// the parent. Process substitutions need a child of their own: fork then.
bool prints_only(ShellNode* cmd) {
    // Assignments and redirections need more than a borrowed standard output, so such commands go
    // to a child.
    if (cmd->kind != NK_SIMPLE || cmd->assigns || cmd->redirs || !cmd->words) return false;
    // Compares the unexpanded text, so a quoted or computed command name doesn't qualify.
    const char* name = cmd->words->text;
    if (strcmp(name, "echo") != 0 && strcmp(name, "printf") != 0) return false;
    for (ShellNode* w = cmd->words; w; w = w->next)
        for (const char* t = w->text; *t; t++)
            if (static_cast<unsigned char>(*t) == MARK_TOPROC || static_cast<unsigned char>(*t) == MARK_FROMPROC) return false;
    CommandEntry e;
    const char* path = path_value();
    locate_command(name, &e, 0, path ? path : "");
    // A function called echo could do anything, so just the builtin may run here.
    return e.kind == CMD_BUILTIN;
}

bool run_subst_inline(ShellNode* cmd, std::string& out) {
#ifdef MFD_CLOEXEC
    // A memory file takes output of any length. With a pipe, this process would be writer and
    // reader at once and would block when the pipe filled up.
    UniqueFd mem(memfd_create("subst", MFD_CLOEXEC));
#else
    UniqueFd mem;  // no memory files on this platform: the child shell does it
#endif
    // Nothing has been changed yet, so the caller can still fork.
    if (!mem) return false;
    // Output waiting in the shell's and stdio's buffers belongs to the real standard output; left
    // there, it would end up in the substitution's result.
    out_flush();
    fflush(stdout);
    // Stays negative when standard output was closed, and the restore step then closes 1 again.
    int saved = fcntl(1, F_DUPFD_CLOEXEC, 10);
    dup2(mem.get(), 1);
    int saved_status = last_status, saved_line = lineno;
    open_var_snapshot();
    trap_hold++;
    int st;
    {
        // Puts everything back on normal return and on an exception alike. Flushing comes first,
        // while descriptor 1 is still the memory file, so buffered output lands in the result.
        ScopeExit restore{[&] {
            fflush(stdout);
            if (saved >= 0) {
                dup2(saved, 1);
                close(saved);
            } else {
                close(1);
            }
            trap_hold--;
            close_var_snapshot();
            last_status = saved_status;
            lineno = saved_line;
        }};
        try {
            st = run_node(cmd, EF_CONDITION);
        } catch (const ShellError& e) {
            // Other kinds of error are passed on to the caller, after the restore step has run.
            if (e.kind != ERR_ORDINARY) throw;
            out_flush();
            st = last_status;  // as a child shell would have ended
        }
    }
    // Both descriptors share one file offset, which stands at the end after writing.
    lseek(mem.get(), 0, SEEK_SET);
    char buf[4096];
    for (;;) {
        ssize_t n = read(mem.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++)
            if (buf[i]) out += buf[i];
    }
    // Set after the restore, which resets last_status but leaves this for the caller.
    subst_status = st;
    return true;
}

std::string run_command_subst(ShellNode* cmd) {
    // An empty substitution runs nothing, gives no text and succeeds.
    if (!cmd) {
        subst_status = 0;
        return {};
    }
    std::string inline_out;
    if (prints_only(cmd) && run_subst_inline(cmd, inline_out)) {
        while (!inline_out.empty() && inline_out.back() == '\n') inline_out.pop_back();
        return inline_out;
    }
    int fds[2];
    if (pipe(fds) < 0) sh_error("can't create pipe: %s", strerror(errno));
    pid_t pid = fork_child(false, false);
    if (pid == 0) {
        close(fds[0]);
        // With standard output closed, the pipe itself may have got number 1; closing it then
        // would lose the output.
        if (fds[1] != 1) {
            dup2(fds[1], 1);
            close(fds[1]);
        }
        finish_child([&] { return run_node(cmd, EF_EXIT_AFTER); });
    }
    // Without this the shell would hold a writing end itself and the read loop would never see the
    // end.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++)
            if (buf[i]) out += buf[i];
    }
    close(fds[0]);
    // Waiting comes after reading: a child with more output than the pipe holds can't finish until
    // someone reads it.
    subst_status = wait_pid_status(pid);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// $name, ${name} or "$name" (any parameter but @ and *): name and whether
// it was quoted.
bool simple_param(const char* t, std::string_view& name, bool& quoted) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(t);
    quoted = *u == MARK_QUOTE;
    if (quoted) u++;
    if (u[0] != MARK_VAR || u[1] != SUB_NORMAL) return false;
    const char* s = reinterpret_cast<const char*>(u + 2);
    const char* e = strchr(s, '=');
    if (!e || e == s) return false;
    const char* rest = e + 1;
    // The parameter must be the whole word: nothing but the closing quote mark, or nothing at all,
    // may follow. The other forms go through the full expansion.
    if (quoted ? (static_cast<unsigned char>(rest[0]) != MARK_QUOTE || rest[1]) : *rest != 0) return false;
    name = std::string_view(s, e - s);
    return name != "@" && name != "*";
}

// The value of such a word when it needs no splitting, pattern matching
// or error: true with the fields appended to out.
bool expand_simple_param(ShellNode* word, std::vector<std::string>& out, unsigned flags) {
    std::string_view name;
    bool quoted;
    if (!simple_param(word->text, name, quoted)) return false;
    std::string v;
    bool set = param_value(name, v);
    if (!set && opt_on(OPT_u)) return false;
    // One field exactly, even for an empty or unset value. expand_one relies on this when it takes
    // simple[0].
    if (quoted || !(flags & XF_SPLIT_GLOB)) {
        out.push_back(std::move(v));
        return true;
    }
    if (v.empty()) return true;  // an unquoted empty value gives no field
    const char* ifs = ifs_value();
    // The value would be split or matched against files, so the general route has to handle it.
    if (v.find_first_of(ifs ? ifs : " \t\n") != std::string::npos || v.find_first_of("*?[") != std::string::npos)
        return false;
    out.push_back(std::move(v));
    return true;
}

// True when a word's text comes out as it stands (the common case).
bool plain_word(const char* t, unsigned flags) {
    // Says no to a leading tilde, and to empty text, which has to give no field when splitting is
    // on.
    if (*t == '~' || !*t) return false;
    for (; *t; t++) {
        unsigned char c = static_cast<unsigned char>(*t);
        if (is_marker(c)) return false;
        if ((flags & XF_SPLIT_GLOB) && (c == '*' || c == '?' || (c == '[' && strchr(t + 1, ']')))) return false;
        if ((flags & XF_ASSIGN_TILDE) && (c == '=' || c == ':') && t[1] == '~') return false;
    }
    return true;
}

// Appends zero or more fields to out. The two short cuts must give the same result as the full
// route: expand_text, split_fields and glob_field. Without XF_SPLIT_GLOB exactly one string is
// added.
[[gnu::hot]] void expand_word(ShellNode* word, std::vector<std::string>& out, unsigned flags) {
    if (plain_word(word->text, flags)) {
        out.emplace_back(word->text);
        return;
    }
    if (expand_simple_param(word, out, flags)) return;
    Expander x;
    x.flags = flags;
    x.subst = word->cmds;
    x.in_dq = flags & XF_IN_DQUOTES;
    const char* p = word->text;
    expand_text(p, x, true);
    if (!(flags & XF_SPLIT_GLOB)) {
        out.push_back(remove_quotes(x.buf));
        return;
    }
    if (x.regions.empty()) {
        // Nothing to split: one field, or none when the word gave nothing at all.
        if (!x.buf.empty()) glob_field(x.buf, out);
        return;
    }
    std::vector<std::string> fields;
    split_fields(x, fields);
    for (auto& f : fields) glob_field(f, out);
}

// For places that take a single string. Clearing the flag turns off splitting and file matching
// whatever the caller passed.
std::string expand_one(ShellNode* word, unsigned flags) {
    flags &= ~XF_SPLIT_GLOB;
    if (plain_word(word->text, flags)) return word->text;
    std::vector<std::string> simple;
    if (expand_simple_param(word, simple, flags)) return std::move(simple[0]);
    Expander x;
    x.flags = flags;
    x.subst = word->cmds;
    x.in_dq = flags & XF_IN_DQUOTES;
    const char* p = word->text;
    expand_text(p, x, true);
    return remove_quotes(x.buf);
}

// Returns an fnmatch pattern, not plain text: quoted characters come out with a backslash, so "*"
// matches a star and * anything. Text with a backslash takes the long way, as to_pattern may have
// to double it.
std::string expand_case_pattern(ShellNode* word) {
    // A pattern written without quotes or expansions is itself.
    if (plain_word(word->text, 0) && !strchr(word->text, '\\')) return word->text;
    Expander x;
    x.flags = XF_TILDE | XF_CASE_PATTERN;
    x.subst = word->cmds;
    const char* p = word->text;
    expand_text(p, x, true);
    return to_pattern(x.buf);
}

std::string expand_heredoc(ShellNode* doc) {
    if (!doc) return {};
    // A here-document counts as double-quoted throughout: values are neither split nor matched,
    // and a leading tilde is left alone by plain quoting rules.
    return expand_one(doc, XF_IN_DQUOTES);
}

static std::string expand_dquoted(const char* text, bool prompt);
std::string expand_text_dquoted(const char* text) { return expand_dquoted(text, false); }
std::string expand_prompt_text(const char* text) { return expand_dquoted(text, true); }

// Parses text as if it stood in double quotes, then expands it. The nodes go into a fresh arena,
// which is released on return; the result is a string of its own and outlives it.
static std::string expand_dquoted(const char* text, bool prompt) {
    // The parsed form lives only for this call.
    ShellStack* saved = current_arena;
    ArenaRef arena = ArenaRef::fresh();
    current_arena = arena.get();
    // Declared after arena, so it runs first: current_arena points back at the old one before the
    // fresh one is released, also when parsing or expansion throws.
    ScopeExit restore{[&] { current_arena = saved; }};
    ShellNode* w;
    {
        push_string_input(text, false);
        // The input is popped at the end of this block, so commands run by the expansion don't
        // read from the text.
        ScopeExit pop{[] { pop_input(); }};
        w = read_heredoc_word(true, prompt);
    }
    return expand_one(w, XF_IN_DQUOTES);
}

// With flags of 0, * and ? also match slashes and a leading dot, unlike the file matching above.
bool pattern_match(const char* pattern, const char* s) { return fnmatch(pattern, s, 0) == 0; }

// Quotes text so that the shell reads it back unchanged. A single quote can't stand inside single
// quotes, so each run of them closes the quoting, goes into double quotes and opens it again: it's
// becomes 'it'"'"'s'. Empty text gives ''.
std::string single_quote(std::string_view s) {
    std::string out = "'";
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\'') {
            size_t j = i;
            while (j < s.size() && s[j] == '\'') j++;
            out += "'\"";
            out.append(s.substr(i, j - i));
            out += "\"'";
            i = j;
        } else {
            out += s[i++];
        }
    }
    out += '\'';
    return out;
}
