// test, [ and [[: evaluate a conditional expression and return 0 (true),
// 1 (false) or 2 (error). One entry for the three names; the shell runs the
// same entry as its builtins, so all state lives in one record per call.
#include <climits>
#include <fnmatch.h>
#include <regex.h>

#include "core/omnibin.h"
#include "cmdshell/shellcmds.h"

namespace {

// Evaluates the expression given to test, [ or [[ and returns 0, 1 or 2. test_main picks the mode
// from the command name, strips the closing bracket and hands one TestState to evaluate. That
// settles short expressions by their word count and passes longer ones to a recursive-descent
// parser, parse_or down to parse_primary, which advances pos as it consumes words. Operators come
// from the test_ops table filtered by mode. An error sets failed, which stops the and/or loops and
// overrides the truth value at the end.
enum TestOpCode : unsigned char {
    OP_READ, OP_WRITE, OP_EXEC, OP_EXISTS, OP_REGULAR, OP_DIR, OP_CHARDEV, OP_BLOCKDEV, OP_FIFO,
    OP_SOCKET, OP_SETUID, OP_SETGID, OP_STICKY, OP_NONEMPTY_FILE, OP_TERMINAL, OP_EMPTY_STR,
    OP_NONEMPTY_STR, OP_SYMLINK, OP_OWNER, OP_GROUP,
    OP_STR_EQ, OP_STR_NE, OP_STR_LT, OP_STR_GT, OP_REGEX,
    OP_INT_EQ, OP_INT_NE, OP_INT_GE, OP_INT_GT, OP_INT_LE, OP_INT_LT,
    OP_NEWER, OP_OLDER, OP_SAME_FILE,
    OP_NOT, OP_AND, OP_OR, OP_LPAREN, OP_RPAREN,
};

enum TestOpClass : unsigned char { CLASS_UNARY, CLASS_BINARY, CLASS_NOT, CLASS_AND, CLASS_OR, CLASS_PAREN };

// Which mode knows an operator: and/or words differ between test and [[.
enum : unsigned char { IN_TEST = 1, IN_DOUBLE = 2, IN_BOTH = 3 };

// The name holds three bytes at most plus its terminator. modes is a bit mask tested against
// TestState.mode, so "-a" joins expressions in test but is an ordinary word inside [[, where "&&"
// does that job.
struct TestOp {
    char name[4];
    TestOpCode code;
    TestOpClass cls;
    unsigned char modes;
};

constexpr TestOp test_ops[] = {
    {"-r", OP_READ, CLASS_UNARY, IN_BOTH},         {"-w", OP_WRITE, CLASS_UNARY, IN_BOTH},
    {"-x", OP_EXEC, CLASS_UNARY, IN_BOTH},         {"-e", OP_EXISTS, CLASS_UNARY, IN_BOTH},
    {"-f", OP_REGULAR, CLASS_UNARY, IN_BOTH},      {"-d", OP_DIR, CLASS_UNARY, IN_BOTH},
    {"-c", OP_CHARDEV, CLASS_UNARY, IN_BOTH},      {"-b", OP_BLOCKDEV, CLASS_UNARY, IN_BOTH},
    {"-p", OP_FIFO, CLASS_UNARY, IN_BOTH},         {"-S", OP_SOCKET, CLASS_UNARY, IN_BOTH},
    {"-u", OP_SETUID, CLASS_UNARY, IN_BOTH},       {"-g", OP_SETGID, CLASS_UNARY, IN_BOTH},
    {"-k", OP_STICKY, CLASS_UNARY, IN_BOTH},       {"-s", OP_NONEMPTY_FILE, CLASS_UNARY, IN_BOTH},
    {"-t", OP_TERMINAL, CLASS_UNARY, IN_BOTH},     {"-z", OP_EMPTY_STR, CLASS_UNARY, IN_BOTH},
    {"-n", OP_NONEMPTY_STR, CLASS_UNARY, IN_BOTH}, {"-h", OP_SYMLINK, CLASS_UNARY, IN_BOTH},
    {"-L", OP_SYMLINK, CLASS_UNARY, IN_BOTH},      {"-O", OP_OWNER, CLASS_UNARY, IN_BOTH},
    {"-G", OP_GROUP, CLASS_UNARY, IN_BOTH},        {"=", OP_STR_EQ, CLASS_BINARY, IN_BOTH},
    {"==", OP_STR_EQ, CLASS_BINARY, IN_BOTH},      {"!=", OP_STR_NE, CLASS_BINARY, IN_BOTH},
    {"<", OP_STR_LT, CLASS_BINARY, IN_BOTH},       {">", OP_STR_GT, CLASS_BINARY, IN_BOTH},
    {"=~", OP_REGEX, CLASS_BINARY, IN_DOUBLE},     {"-eq", OP_INT_EQ, CLASS_BINARY, IN_BOTH},
    {"-ne", OP_INT_NE, CLASS_BINARY, IN_BOTH},     {"-ge", OP_INT_GE, CLASS_BINARY, IN_BOTH},
    {"-gt", OP_INT_GT, CLASS_BINARY, IN_BOTH},     {"-le", OP_INT_LE, CLASS_BINARY, IN_BOTH},
    {"-lt", OP_INT_LT, CLASS_BINARY, IN_BOTH},     {"-nt", OP_NEWER, CLASS_BINARY, IN_BOTH},
    {"-ot", OP_OLDER, CLASS_BINARY, IN_BOTH},      {"-ef", OP_SAME_FILE, CLASS_BINARY, IN_BOTH},
    {"!", OP_NOT, CLASS_NOT, IN_BOTH},             {"-a", OP_AND, CLASS_AND, IN_TEST},
    {"-o", OP_OR, CLASS_OR, IN_TEST},              {"&&", OP_AND, CLASS_AND, IN_DOUBLE},
    {"||", OP_OR, CLASS_OR, IN_DOUBLE},            {"(", OP_LPAREN, CLASS_PAREN, IN_BOTH},
    {")", OP_RPAREN, CLASS_PAREN, IN_BOTH},
};
// Adding or removing a row means changing this count as well.
static_assert(sizeof test_ops / sizeof test_ops[0] == 43);

// One evaluation: the words after the command name (closing bracket
// removed), the read position and the first error seen.
struct TestState {
    char** args;
    int count;
    int pos;
    unsigned char mode;  // IN_TEST or IN_DOUBLE
    // Once set it stays set; later errors are not reported, and a result computed after it carries
    // no meaning.
    bool failed;
    // Kept apart from the vector because an empty group list is a valid answer that need not be
    // fetched again.
    bool groups_read;
    std::vector<gid_t> groups;
};

// Returns null for a null word, so callers can pass peek results past the end. The test for an
// empty word is needed because strchr finds the terminating zero byte of its own list. Words of
// four or more bytes are rejected before the table is searched.
const TestOp* find_op(const TestState* st, const char* word) {
    // Every operator is one to three bytes and starts with one of these.
    if (!word || !strchr("-=!<>()&|", word[0]) || !word[0] || (word[1] && word[2] && word[3])) return nullptr;
    for (const TestOp& op : test_ops)
        if (op.name[0] == word[0] && op.name[1] == word[1] && (op.modes & st->mode) && strcmp(op.name, word) == 0)
            return &op;
    return nullptr;
}

bool is_class(const TestState* st, const char* word, TestOpClass cls) {
    const TestOp* op = find_op(st, word);
    return op && op->cls == cls;
}

// Only the first error is printed. A null arg means fmt is complete text, which is printed through
// "%s" so that it is not taken as a format.
void test_error(TestState* st, const char* fmt, const char* arg) {
    if (st->failed) return;
    st->failed = true;
    if (arg)
        warn_msg(fmt, arg);
    else
        warn_msg("%s", fmt);
}

// Base-10 integer operand: leading and trailing white space allowed.
long long test_number(TestState* st, const char* s) {
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    char* end;
    long long v = strtoll(p, &end, 10);
    bool overflow = errno == ERANGE;
    const char* q = end;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) q++;
    // No digits, or anything but white space after them, is an error: " 42 " gives 42, while "4x"
    // and an empty operand are bad numbers.
    if (end == p || *q) {
        if (!st->failed) warn_msg("%s: bad number", s);
        st->failed = true;
        return 0;
    }
    // "99999999999999999999" does not fit in long long and is reported rather than clamped to the
    // limit.
    if (overflow) {
        if (!st->failed) warn_msg("%s: out of range", s);
        st->failed = true;
        return 0;
    }
    return v;
}

// The real and effective group are checked first, so the supplementary list is fetched only when
// they do not decide, and at most once per evaluation.
bool in_groups(TestState* st, gid_t gid) {
    if (gid == getgid() || gid == getegid()) return true;
    if (!st->groups_read) {
        st->groups_read = true;
        int n = getgroups(0, nullptr);
        if (n > 0) {
            st->groups.resize(static_cast<size_t>(n));
            n = getgroups(n, st->groups.data());
            // The second call may return fewer groups than the first announced, or fail, so the
            // vector is cut to what was really filled.
            st->groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    for (gid_t g : st->groups)
        if (g == gid) return true;
    return false;
}

// -r/-w/-x by the mode bits that apply to the effective user, the way the
// kernel picks them: owner bits, else group bits, else the other bits.
bool access_test(TestState* st, const struct stat* sb, mode_t owner_bit) {
    uid_t euid = geteuid();
    if (euid == 0) {
        // Root may read and write whatever the mode says, but executing needs at least one execute
        // bit.
        if (owner_bit == S_IXUSR) return (sb->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        return true;
    }
    // The first class that matches decides alone: for a file of mode 0477 owned by the user, -w is
    // false although group and others may write.
    if (sb->st_uid == euid) return (sb->st_mode & owner_bit) != 0;
    // Shifting turns the owner bit into the matching group or other bit: 0400 becomes 0040 after
    // three places and 0004 after six.
    if (in_groups(st, sb->st_gid)) return (sb->st_mode & (owner_bit >> 3)) != 0;
    return (sb->st_mode & (owner_bit >> 6)) != 0;
}

// Operators on strings and descriptors are answered before any file is looked up. For the rest a
// file that cannot be examined makes the test false, not an error.
bool unary_test(TestState* st, TestOpCode code, const char* arg) {
    switch (code) {
    case OP_EMPTY_STR: return *arg == '\0';
    case OP_NONEMPTY_STR: return *arg != '\0';
    case OP_TERMINAL: {
        long long fd = test_number(st, arg);
        // The range check comes before the cast, so a number too large for int cannot wrap round
        // to a real descriptor.
        return !st->failed && fd >= 0 && fd <= INT_MAX && isatty(static_cast<int>(fd));
    }
    default: break;
    }
    struct stat sb;
    // -h and -L must look at the link itself; stat would follow it and report on its target.
    int r = code == OP_SYMLINK ? lstat(arg, &sb) : stat(arg, &sb);
    if (r != 0) return false;
    switch (code) {
    case OP_READ: return access_test(st, &sb, S_IRUSR);
    case OP_WRITE: return access_test(st, &sb, S_IWUSR);
    case OP_EXEC: return access_test(st, &sb, S_IXUSR);
    case OP_EXISTS: return true;
    case OP_REGULAR: return S_ISREG(sb.st_mode);
    case OP_DIR: return S_ISDIR(sb.st_mode);
    case OP_CHARDEV: return S_ISCHR(sb.st_mode);
    case OP_BLOCKDEV: return S_ISBLK(sb.st_mode);
    case OP_FIFO: return S_ISFIFO(sb.st_mode);
    case OP_SOCKET: return S_ISSOCK(sb.st_mode);
    case OP_SETUID: return (sb.st_mode & S_ISUID) != 0;
    case OP_SETGID: return (sb.st_mode & S_ISGID) != 0;
    case OP_STICKY: return (sb.st_mode & S_ISVTX) != 0;
    case OP_NONEMPTY_FILE: return sb.st_size > 0;
    case OP_SYMLINK: return S_ISLNK(sb.st_mode);
    case OP_OWNER: return sb.st_uid == geteuid();
    case OP_GROUP: return sb.st_gid == getegid();
    default: return false;
    }
}

// Negative, zero or positive as a's modification time is before, equal to
// or after b's.
int compare_mtime(const struct stat* a, const struct stat* b) {
    if (a->st_mtim.tv_sec != b->st_mtim.tv_sec) return a->st_mtim.tv_sec < b->st_mtim.tv_sec ? -1 : 1;
    if (a->st_mtim.tv_nsec != b->st_mtim.tv_nsec) return a->st_mtim.tv_nsec < b->st_mtim.tv_nsec ? -1 : 1;
    return 0;
}

// The pattern is an extended regular expression and may match anywhere in the text, so "b" matches
// "abc". A pattern that does not compile is an error with status 2, not a false result.
bool regex_test(TestState* st, const char* text, const char* pattern) {
    regex_t re;
    int rc = regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char msg[128];
        regerror(rc, &re, msg, sizeof msg);
        if (!st->failed) warn_msg("%s: %s", pattern, msg);
        st->failed = true;
        return false;
    }
    bool matched = regexec(&re, text, 0, nullptr, 0) == 0;
    regfree(&re);
    return matched;
}

bool binary_test(TestState* st, const char* left, TestOpCode code, const char* right) {
    // In [[ the right side of = and != is a shell pattern: "abc" equals "a*" there, while test
    // compares the two byte for byte.
    bool pattern = st->mode == IN_DOUBLE;
    switch (code) {
    case OP_STR_EQ: return pattern ? fnmatch(right, left, 0) == 0 : strcmp(left, right) == 0;
    case OP_STR_NE: return pattern ? fnmatch(right, left, 0) != 0 : strcmp(left, right) != 0;
    case OP_STR_LT: return strcmp(left, right) < 0;
    case OP_STR_GT: return strcmp(left, right) > 0;
    case OP_REGEX: return regex_test(st, left, right);
    case OP_NEWER:
    case OP_OLDER:
    case OP_SAME_FILE: {
        struct stat a, b;
        // If either file is missing, all three comparisons are false, including -nt with an
        // existing left file.
        if (stat(left, &a) != 0 || stat(right, &b) != 0) return false;
        if (code == OP_SAME_FILE) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        int c = compare_mtime(&a, &b);
        return code == OP_NEWER ? c > 0 : c < 0;
    }
    default: break;
    }
    // Just the integer comparisons get this far. Both sides are converted before failed is
    // checked, and the first bad one is named.
    long long a = test_number(st, left);
    long long b = test_number(st, right);
    if (st->failed) return false;
    switch (code) {
    case OP_INT_EQ: return a == b;
    case OP_INT_NE: return a != b;
    case OP_INT_GE: return a >= b;
    case OP_INT_GT: return a > b;
    case OP_INT_LE: return a <= b;
    case OP_INT_LT: return a < b;
    default: return false;
    }
}

// Returns null past the last word. Since count excludes the closing bracket, the parser cannot
// take that for an operand.
const char* peek(const TestState* st, int ahead = 0) {
    int i = st->pos + ahead;
    return i < st->count ? st->args[i] : nullptr;
}

bool parse_or(TestState* st);

// Consumes one operand, one comparison, one unary test or a group in parentheses. The order of the
// checks matters: a comparison is tried before a unary operator, so "-n = x" compares the string
// "-n" with "x".
bool parse_primary(TestState* st) {
    const char* word = peek(st);
    if (!word) {
        test_error(st, "argument expected", nullptr);
        return false;
    }
    // "( X )" is the one-word test of X, as the argument-count rules give
    // it ("( = )" included).
    if (strcmp(word, "(") == 0 && peek(st, 2) && strcmp(peek(st, 2), ")") == 0) {
        st->pos += 3;
        // pos has already moved past all three words, so the middle one is at pos - 2: starting
        // from 0, pos is 3 and X is args[1].
        return *st->args[st->pos - 2] != '\0';
    }
    // An operand followed by a binary operator and its right side is a
    // comparison, whatever the operand looks like ("(" = "(" included).
    const TestOp* op = find_op(st, peek(st, 1));
    if (op && op->cls == CLASS_BINARY && peek(st, 2)) {
        st->pos += 3;
        return binary_test(st, word, op->code, st->args[st->pos - 1]);
    }
    op = find_op(st, word);
    if (op && op->code == OP_LPAREN) {
        st->pos++;
        bool v = parse_or(st);
        // After an error inside the group pos may stand anywhere, so looking for the closing
        // parenthesis would be pointless.
        if (st->failed) return false;
        const TestOp* close = find_op(st, peek(st));
        if (!close || close->code != OP_RPAREN) {
            test_error(st, "closing paren expected", nullptr);
            return false;
        }
        st->pos++;
        return v;
    }
    // A unary operator with no word after it is not an operator but a plain string, true because
    // it is not empty.
    if (op && op->cls == CLASS_UNARY && peek(st, 1)) {
        st->pos += 2;
        return unary_test(st, op->code, st->args[st->pos - 1]);
    }
    // An operand and a binary operator with nothing after it: the right
    // side is missing ("test x =").
    op = find_op(st, peek(st, 1));
    if (op && op->cls == CLASS_BINARY) {
        test_error(st, "argument expected", nullptr);
        return false;
    }
    st->pos++;
    return *word != '\0';
}

bool parse_not(TestState* st) {
    // "!" followed by a binary operator is the left operand of a comparison.
    if (is_class(st, peek(st), CLASS_NOT) && !(is_class(st, peek(st, 1), CLASS_BINARY) && peek(st, 2))) {
        st->pos++;
        // The recursion handles repeated negation: "! ! x" has the value of x.
        return !parse_not(st);
    }
    return parse_primary(st);
}

// Both sides are parsed even when the left one is false, because the words have to be consumed. An
// error on the right therefore counts: an empty string followed by "-a x -eq 1" gives status 2.
bool parse_and(TestState* st) {
    bool v = parse_not(st);
    while (!st->failed && is_class(st, peek(st), CLASS_AND)) {
        st->pos++;
        bool w = parse_not(st);
        v = v && w;
    }
    return v;
}

// Binds more loosely than parse_and, so "x -o y -a z" is x or (y and z).
bool parse_or(TestState* st) {
    bool v = parse_and(st);
    while (!st->failed && is_class(st, peek(st), CLASS_OR)) {
        st->pos++;
        bool w = parse_and(st);
        v = v || w;
    }
    return v;
}

// Applies the rules by number of words, which keep operands that look like operators unambiguous.
// Each leading "!" flips negate and the shorter remainder is judged again: "! x" becomes the
// one-word test of x, true, and negated gives false.
bool evaluate(TestState* st) {
    bool negate = false;
    for (;;) {
        int n = st->count - st->pos;
        if (n == 0) return negate;  // nothing left: false
        if (n == 1) return (*peek(st) != '\0') != negate;
        const TestOp* mid = find_op(st, peek(st, 1));
        // Comes before the "!" check, so "! = x" compares the string "!" with "x" and does not
        // negate.
        if (n == 3 && mid && mid->cls == CLASS_BINARY) {
            bool v = binary_test(st, peek(st), mid->code, peek(st, 2));
            return v != negate;
        }
        // "a -a b" and "a -o b" join the two one-word tests.
        if (n == 3 && mid && (mid->cls == CLASS_AND || mid->cls == CLASS_OR)) {
            bool a = *peek(st) != '\0', b = *peek(st, 2) != '\0';
            return (mid->cls == CLASS_AND ? a && b : a || b) != negate;
        }
        // "( X )": the one-word test of X, whatever X is.
        if (n == 3 && strcmp(peek(st), "(") == 0 && strcmp(peek(st, 2), ")") == 0)
            return (*peek(st, 1) != '\0') != negate;
        if (n == 4 && strcmp(peek(st), "(") == 0 && strcmp(peek(st, 3), ")") == 0) {
            st->pos++;
            // Dropping the last word as well as the first removes both parentheses: "( ! x )" goes
            // round again as the two words "! x".
            st->count--;
            continue;
        }
        if (strcmp(peek(st), "!") == 0) {
            negate = !negate;
            st->pos++;
            continue;
        }
        break;
    }
    bool v = parse_or(st);
    // The parser stops at the first word it cannot attach; for "a b" that is b, which is reported
    // as an unknown operand.
    if (!st->failed && st->pos < st->count) test_error(st, "%s: unknown operand", st->args[st->pos]);
    return v != negate;
}

}  // namespace

int test_main(int argc, char** argv) {
    const char* name = argv[0] ? argv[0] : current_applet;
    // A command started by path is recognised by its last component, so "/usr/bin/[" behaves as
    // "[".
    const char* slash = strrchr(name, '/');
    if (slash) name = slash + 1;

    TestState st{};
    st.mode = strcmp(name, "[[") == 0 ? IN_DOUBLE : IN_TEST;
    st.args = argv + 1;
    st.count = argc > 0 ? argc - 1 : 0;
    if (name[0] == '[') {
        const char* closing = st.mode == IN_DOUBLE ? "]]" : "]";
        // The closing word must be the last argument and fit the opening one, so "[[ x ]" fails
        // with status 2.
        if (st.count == 0 || strcmp(st.args[st.count - 1], closing) != 0) {
            warn_msg("missing %s", closing);
            return 2;
        }
        st.count--;
    }
    bool v = evaluate(&st);
    // Checked before the value, since after an error v may be either true or false.
    if (st.failed) return 2;
    return v ? 0 : 1;
}
