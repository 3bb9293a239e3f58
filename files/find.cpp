// find: parses the expression into alternatives of actions, walks every
// starting path with walk_tree and evaluates the expression on each file.
#include <fnmatch.h>

#include <algorithm>
#include <memory>

#include "core/omnibin.h"

namespace {

// Each word of the expression becomes an action whose function returns two independent bits, one
// for truth and one for not entering the directory. Parsers fill in the actions and write options
// straight into the shared state behind fs, so parsing must finish before the devices are recorded
// and the walk starts. During the walk find_callback resets the per-entry stat cache, applies the
// depth, device and loop rules, and turns the result of eval_expr into the code that tells the
// walk whether to descend. Commands that gather paths run when their batch is full and once more
// after the last walk.
enum : int { RESULT_TRUE = 1, RESULT_PRUNE = 2 };

// The parsed expression owns its actions, an action its group and its
// compiled regex; find_main frees the whole tree with its state.
struct FindAction;
struct FindExpr {
    std::vector<std::vector<FindAction*>> alternatives;
    FindExpr() = default;
    // A copy would hold the same raw action pointers and delete them a second time, so copying is
    // disabled here and in the other owning types.
    FindExpr(const FindExpr&) = delete;
    FindExpr& operator=(const FindExpr&) = delete;
    ~FindExpr();
};
using ActionFn = int (*)(const char* path, const struct stat* st, FindAction* a);

// One test or action with its parameters.
struct FindAction {
    ActionFn fn = nullptr;
    bool inverted = false;
    const char* text = nullptr;  // pattern, type letter
    // For -print and -print0 this holds the character written after the path instead.
    int flags = 0;               // fnmatch flags
    char sign = 0;               // '+', '-' or 0 for numeric tests
    unsigned long long number = 0;
    // Seconds for the age tests and bytes for -size; number counts in these units.
    unsigned long long unit = 1;
    // The file type bits for -type, or the permission bits within 07777 for -perm.
    mode_t mode = 0;
    struct timespec when{};
    // A user or group id, depending on which of act_user and act_group is in fn.
    unsigned id = 0;
    regex_t re{};
    bool has_re = false;
    FindExpr* group = nullptr;
    // -exec: the words, and for "{} +" the paths gathered so far.
    std::vector<char*> words;
    bool batch = false;
    std::vector<std::string> batched;
    // Counts each path with its terminating zero, to compare with BATCH_BYTES.
    size_t batched_bytes = 0;

    FindAction() = default;
    FindAction(const FindAction&) = delete;
    FindAction& operator=(const FindAction&) = delete;
    // Deleting a null group does nothing, but regfree needs a compiled regex, hence the flag. The
    // words point into the argument vector and the batch vectors clean up after themselves.
    ~FindAction() {
        delete group;
        if (has_re) regfree(&re);
    }
};

// Defined only after FindAction is complete, because deleting an incomplete type would not run its
// destructor. Groups make this recursive: expression, action, inner expression.
FindExpr::~FindExpr() {
    for (auto& alternative : alternatives)
        for (FindAction* a : alternative) delete a;
}

// Options and parsers write the first fields, the walk reads them, and the callback keeps its
// per-branch and per-entry data in the last ones.
struct FindState {
    unsigned walk_flags = WALK_RECURSE;
    int min_depth = 0;
    int max_depth = 2147483647;
    bool xdev = false;
    // Devices of the starting paths, filled only with -xdev. A directory on the device of any
    // starting path counts as inside, even when reached from another one.
    std::vector<dev_t> devices;
    // Cleared by -print, -print0 and -exec. It stays set for -prune, so an expression with only
    // tests and -prune still prints its matches.
    bool need_print = true;
    int status = 0;
    time_t now = 0;
    FindExpr* expr = nullptr;
    // Borrowed pointers to actions that expr owns, kept so that the last partial batches can be
    // run.
    std::vector<FindAction*> batches;
    // The directories of the current branch, by depth (to stop link loops).
    std::vector<std::pair<dev_t, ino_t>> branch;
    // The walk hands over plain entries with their type only; the tests that
    // need more stat the entry once, on first use.
    const struct stat* partial = nullptr;
    bool have_full = false;
    struct stat full{};

    FindState() = default;
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;
    ~FindState() { delete expr; }
};
// The state of the running find_main, which owns it.
FindState* fs;

// The whole stat of the current entry (st may hold only its type).
const struct stat* full_stat(const char* path, const struct stat* st) {
    // The pointer itself tells which kind of stat this is: only the one the callback noted as
    // partial lacks fields, and any other is returned as it is.
    if (st != fs->partial) return st;
    if (!fs->have_full) {
        // Set before lstat so that a failure is reported once per entry and not by each test that
        // asks. The partial data then stands in for the full stat.
        fs->have_full = true;
        if (lstat(path, &fs->full) != 0) {
            warn_errno_str(path);
            fs->status = 1;
            fs->full = *st;
        }
    }
    return &fs->full;
}

// ---- actions ----

const char* last_name(const char* path, std::string& buf) {
    // Trailing slashes go first, so "a/b/" yields "b". At least one character is kept, so "/"
    // stays "/" instead of becoming empty. The result points into buf and lives only as long as
    // it.
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    buf.assign(path, n);
    size_t slash = buf.rfind('/');
    if (slash != std::string::npos && buf.size() > 1) buf.erase(0, slash + 1);
    return buf.c_str();
}

int act_name(const char* path, const struct stat*, FindAction* a) {
    std::string buf;
    return fnmatch(a->text, last_name(path, buf), a->flags) == 0 ? RESULT_TRUE : 0;
}

int act_path(const char* path, const struct stat*, FindAction* a) {
    return fnmatch(a->text, path, a->flags) == 0 ? RESULT_TRUE : 0;
}

int act_regex(const char* path, const struct stat*, FindAction* a) {
    regmatch_t m;
    if (regexec(&a->re, path, 1, &m, 0) != 0) return 0;
    // The regex must cover the whole path: "b" is found in "abc" at offset 1 and so fails. POSIX
    // matching reports the leftmost, longest match, so a match of the whole path is found if there
    // is one.
    return m.rm_so == 0 && static_cast<size_t>(m.rm_eo) == strlen(path) ? RESULT_TRUE : 0;
}

int act_type(const char*, const struct stat* st, FindAction* a) {
    // Uses only the type bits, which even a partial entry has, so it needs no full_stat.
    return (st->st_mode & S_IFMT) == a->mode ? RESULT_TRUE : 0;
}

int act_perm(const char* path, const struct stat* st, FindAction* a) {
    st = full_stat(path, st);
    mode_t m = st->st_mode & 07777;
    bool ok;
    // With '-' all wanted bits must be set, with '+' at least one, otherwise the modes must be
    // equal. Mode 0644 passes -444, since 0644 & 0444 is 0444, but fails +111, since no execute
    // bit is set.
    if (a->sign == '-') ok = (m & a->mode) == a->mode;
    else if (a->sign == '+') ok = (m & a->mode) != 0;
    else ok = m == a->mode;
    return ok ? RESULT_TRUE : 0;
}

bool compare_number(char sign, unsigned long long have, unsigned long long want) {
    if (sign == '+') return have > want;
    if (sign == '-') return have < want;
    return have == want;
}

int act_age(const char* path, const struct stat* st, FindAction* a) {
    st = full_stat(path, st);
    // All entries are measured against the one time taken at startup, so a long run does not shift
    // the limits. A file modified after that has a negative age.
    long long age = static_cast<long long>(fs->now) - st->st_mtime;
    long long unit = static_cast<long long>(a->unit), n = static_cast<long long>(a->number);
    bool ok;
    // Ages count in whole units. For -mtime 1 and an age of 100000 seconds the plain form holds,
    // as 86400 <= 100000 < 172800, while "+1" needs at least 172800 and "-1" less than 86400.
    if (a->sign == '+') ok = age >= (n + 1) * unit;
    else if (a->sign == '-') ok = age < n * unit;
    else ok = age >= n * unit && age < (n + 1) * unit;
    return ok ? RESULT_TRUE : 0;
}

int act_newer(const char* path, const struct stat* st, FindAction* a) {
    st = full_stat(path, st);
    // Strictly later, with nanoseconds deciding between equal seconds, so a file is not newer than
    // itself.
    bool later = st->st_mtim.tv_sec > a->when.tv_sec ||
                 (st->st_mtim.tv_sec == a->when.tv_sec && st->st_mtim.tv_nsec > a->when.tv_nsec);
    return later ? RESULT_TRUE : 0;
}

int act_user(const char* path, const struct stat* st, FindAction* a) {
    return full_stat(path, st)->st_uid == a->id ? RESULT_TRUE : 0;
}
int act_group(const char* path, const struct stat* st, FindAction* a) {
    return full_stat(path, st)->st_gid == a->id ? RESULT_TRUE : 0;
}

int act_size(const char* path, const struct stat* st, FindAction* a) {
    st = full_stat(path, st);
    // The size in whole units, rounded up, as the peers count it.
    unsigned long long size = static_cast<unsigned long long>(st->st_size);
    // With 512-byte units a 513-byte file gives (513 + 511) / 512 = 2 units, and only an empty
    // file gives 0. So "-size -1" matches empty files alone.
    unsigned long long units = (size + a->unit - 1) / a->unit;
    return compare_number(a->sign, units, a->number) ? RESULT_TRUE : 0;
}

int act_print(const char* path, const struct stat*, FindAction* a) {
    fputs(path, stdout);
    putchar(a->flags);
    return RESULT_TRUE;
}

// True as well as pruning, so the actions after it in the same alternative still run.
int act_prune(const char*, const struct stat*, FindAction*) { return RESULT_TRUE | RESULT_PRUNE; }

int eval_expr(FindExpr* e, const char* path, const struct stat* st);

// The whole result is passed on, so a -prune inside parentheses still reaches the callback.
int act_group_expr(const char* path, const struct stat* st, FindAction* a) { return eval_expr(a->group, path, st); }

// Replaces every "{}" in word by path.
char* substitute(const char* word, const char* path) {
    // The result is allocated on both paths, so act_exec can free each word alike. Inserted paths
    // are not scanned again, so a "{}" within a file name stays as it is.
    if (!strstr(word, "{}")) return strdup_or_fail(word);
    std::string out;
    for (const char* p = word; *p;) {
        if (p[0] == '{' && p[1] == '}') {
            out += path;
            p += 2;
        } else {
            out += *p++;
        }
    }
    return strdup_or_fail(out.c_str());
}

int run_words(std::vector<char*>& argv) {
    // The command needs a null-terminated vector. The null is taken off again afterwards, so the
    // caller gets back just the words it passed in.
    argv.push_back(nullptr);
    int r = run_command(argv.data());
    argv.pop_back();
    if (r < 0) warn_errno("can't execute '%s'", argv[0]);
    return r;
}

int act_exec(const char* path, const struct stat*, FindAction* a) {
    std::vector<char*> argv;
    for (char* w : a->words) argv.push_back(substitute(w, path));
    int r = run_words(argv);
    for (char* w : argv) free(w);
    // The action is true only if the command ran and returned 0, so -exec can serve as a test for
    // the actions after it.
    return r == 0 ? RESULT_TRUE : 0;
}

// Runs a "{} +" command with the paths gathered so far.
void flush_batch(FindAction* a) {
    // Nothing gathered means no command is run, both for a match count of zero and for a first
    // path that is over the limit by itself.
    if (a->batched.empty()) return;
    std::vector<char*> argv(a->words.begin(), a->words.end());
    // These pointers refer to the gathered strings, so the batch may be cleared only after the
    // command has finished.
    for (std::string& s : a->batched) argv.push_back(s.data());
    if (run_words(argv) != 0) fs->status = 1;
    a->batched.clear();
    a->batched_bytes = 0;
}

constexpr size_t BATCH_BYTES = 65536;

int act_exec_batch(const char* path, const struct stat*, FindAction* a) {
    size_t n = strlen(path) + 1;
    // Flushes before adding: with 65530 bytes gathered, a path needing 10 more runs the old batch
    // first and starts the next one. The limit covers the paths only, not the command's own words.
    if (a->batched_bytes + n > BATCH_BYTES) flush_batch(a);
    a->batched.emplace_back(path);
    a->batched_bytes += n;
    // Always true, as the command has not run yet. Its failure shows only in the exit status, set
    // by flush_batch.
    return RESULT_TRUE;
}

// Alternatives are tried in order and the first that holds ends the evaluation, so later ones do
// not run their actions. An alternative without actions holds for every entry, which is how an
// empty expression lists everything.
int eval_expr(FindExpr* e, const char* path, const struct stat* st) {
    int prune = 0;
    for (auto& alt : e->alternatives) {
        bool all = true;
        for (FindAction* a : alt) {
            int r = a->fn(path, st, a);
            // Collected before the inversion and kept even if the alternative fails later: "!"
            // changes only the truth, and in "-prune -name x" a directory with another name is
            // still not entered.
            prune |= r & RESULT_PRUNE;
            bool t = (r & RESULT_TRUE) != 0;
            if (a->inverted) t = !t;
            if (!t) {
                all = false;
                break;
            }
        }
        if (all) return RESULT_TRUE | prune;
    }
    return prune;
}

// ---- parsing ----

[[noreturn]] void unrecognized(const char* word) {
    warn_msg("unrecognized: %s", word);
    print_usage_and_exit();
}

// Leaves argv on the argument just taken, not behind it, because the loop in parse_expr does the
// final step.
const char* need_arg(char**& argv) {
    if (!argv[1]) fail_msg("%s requires an argument", argv[0]);
    return *++argv;
}

// "+N", "-N" or "N": the sign and the text of the number.
const char* split_sign(const char* text, char* sign) {
    *sign = 0;
    if (*text == '+' || *text == '-') *sign = *text++;
    return text;
}

unsigned long long parse_count(const char* text) { return parse_u64(text, 10, UINT64_MAX, nullptr); }

unsigned id_of(const char* text, bool user) {
    // A text that converts as a number is used as the id directly; only other texts are looked up
    // as names.
    unsigned v = strtou_errno(text);
    if (errno == 0) return v;
    return user ? static_cast<unsigned>(uid_by_name_or_fail(text)) : static_cast<unsigned>(gid_by_name_or_fail(text));
}

void parse_size(FindAction* a, const char* arg) {
    const char* p = split_sign(arg, &a->sign);
    size_t len = strlen(p);
    a->unit = 512;
    std::string digits(p, len);
    // A last character that is not a digit must be a one-letter suffix from the table, which ends
    // at an entry with multiplier 0. For "+10k" the sign is split off, the unit comes from "k" and
    // "10" is left to parse.
    if (len && !isdigit(static_cast<unsigned char>(p[len - 1]))) {
        bool found = false;
        for (const SuffixEntry* s = find_size_suffixes; s->mult; s++) {
            if (s->suffix[0] == p[len - 1] && s->suffix[1] == '\0') {
                a->unit = s->mult;
                found = true;
            }
        }
        if (!found) fail_msg("invalid number '%s'", arg);
        digits.pop_back();
    }
    a->number = parse_count(digits.c_str());
}

constexpr struct {
    char letter;
    mode_t type;
} type_table[] = {{'b', S_IFBLK}, {'c', S_IFCHR}, {'d', S_IFDIR}, {'f', S_IFREG},
                  {'l', S_IFLNK}, {'p', S_IFIFO}, {'s', S_IFSOCK}};

// The primaries and options, one parser each. A parser gets the word at
// *argv (and takes its arguments by moving argv) and returns false for an
// option, which adds no action.
using PrimaryParser = bool (*)(char**& argv, FindAction* a, std::string_view word);

// Options change fs while parsing, so they hold for the whole walk wherever they stand in the
// expression. Returning false makes parse_expr discard the unused action.
bool opt_follow(char**&, FindAction*, std::string_view) {
    fs->walk_flags |= WALK_FOLLOW_LINKS | WALK_DANGLING_OK;
    return false;
}
bool opt_xdev(char**&, FindAction*, std::string_view) {
    fs->xdev = true;
    return false;
}
bool opt_depth(char**&, FindAction*, std::string_view) {
    fs->walk_flags |= WALK_DEPTH_FIRST;
    return false;
}
bool opt_min_max_depth(char**& argv, FindAction*, std::string_view w) {
    int n = parse_nonneg_int(need_arg(argv));
    (w == "-mindepth" ? fs->min_depth : fs->max_depth) = n;
    return false;
}
bool prim_print(char**&, FindAction* a, std::string_view w) {
    a->fn = act_print;
    a->flags = w == "-print" ? '\n' : '\0';
    fs->need_print = false;
    return true;
}
bool prim_prune(char**&, FindAction* a, std::string_view) {
    a->fn = act_prune;
    return true;
}
bool prim_name(char**& argv, FindAction* a, std::string_view w) {
    a->fn = act_name;
    a->flags = w == "-iname" ? FNM_CASEFOLD : 0;
    a->text = need_arg(argv);
    return true;
}
bool prim_path(char**& argv, FindAction* a, std::string_view w) {
    a->fn = act_path;
    a->flags = w == "-ipath" ? FNM_CASEFOLD : 0;
    a->text = need_arg(argv);
    return true;
}
bool prim_regex(char**& argv, FindAction* a, std::string_view) {
    a->fn = act_regex;
    regcomp_or_fail(&a->re, need_arg(argv), 0);
    // Set only once the regex is compiled, since the destructor calls regfree on the strength of
    // it.
    a->has_re = true;
    return true;
}
bool prim_type(char**& argv, FindAction* a, std::string_view) {
    const char* t = need_arg(argv);
    a->fn = act_type;
    bool found = false;
    for (const auto& e : type_table) {
        if (t[0] == e.letter && t[1] == '\0') {
            a->mode = e.type;
            found = true;
        }
    }
    if (!found) fail_msg("invalid argument '%s' to '%s'", t, "-type");
    return true;
}
bool prim_perm(char**& argv, FindAction* a, std::string_view) {
    const char* arg = need_arg(argv);
    const char* m = arg;
    if (*m == '-' || *m == '+' || *m == '/') {
        // '/' is stored as '+', both meaning that any of the bits is enough.
        a->sign = *m == '-' ? '-' : '+';
        m++;
    }
    long mode = parse_mode(m, 0);
    // Checked while still signed, as the conversion to mode_t and the mask below would hide a
    // negative result.
    if (mode < 0) fail_msg("invalid mode '%s'", arg);
    a->fn = act_perm;
    a->mode = static_cast<mode_t>(mode) & 07777;
    return true;
}
bool prim_age(char**& argv, FindAction* a, std::string_view w) {
    a->unit = w == "-mtime" ? 86400 : 60;
    a->fn = act_age;
    a->number = parse_count(split_sign(need_arg(argv), &a->sign));
    return true;
}
bool prim_newer(char**& argv, FindAction* a, std::string_view) {
    struct stat st;
    // The reference file is read once here, so its time stays fixed even if the walk's commands
    // change it.
    stat_or_fail(need_arg(argv), &st);
    a->fn = act_newer;
    a->when = st.st_mtim;
    return true;
}
bool prim_owner(char**& argv, FindAction* a, std::string_view w) {
    bool user = w == "-user";
    a->fn = user ? act_user : act_group;
    a->id = id_of(need_arg(argv), user);
    return true;
}
bool prim_size(char**& argv, FindAction* a, std::string_view) {
    a->fn = act_size;
    parse_size(a, need_arg(argv));
    return true;
}
bool prim_exec(char**& argv, FindAction* a, std::string_view) {
    char** p = argv + 1;
    while (*p && strcmp(*p, ";") != 0 && strcmp(*p, "+") != 0) a->words.push_back(*p++);
    // Either the terminator was not found or no command word came before it.
    if (!*p || a->words.empty()) fail_msg("%s requires an argument", "-exec");
    // "{} +" gathers paths and runs the command with many at once.
    a->batch = strcmp(*p, "+") == 0 && strcmp(p[-1], "{}") == 0;
    if (a->batch) {
        // Drops the "{}", as flush_batch appends the paths at the end in its place.
        a->words.pop_back();
        a->fn = act_exec_batch;
        fs->batches.push_back(a);
    } else {
        a->fn = act_exec;
    }
    fs->need_print = false;
    // Leaves argv on the terminator, which the loop in parse_expr then steps over.
    argv = p;
    return true;
}

struct Primary {
    std::string_view name;
    PrimaryParser parse;
};

// Sorted by name (checked below) for the binary search.
constexpr Primary primaries[] = {
    {"-depth", opt_depth},   {"-exec", prim_exec},         {"-follow", opt_follow},
    {"-group", prim_owner},  {"-iname", prim_name},        {"-ipath", prim_path},
    {"-maxdepth", opt_min_max_depth}, {"-mindepth", opt_min_max_depth}, {"-mmin", prim_age},
    {"-mtime", prim_age},    {"-name", prim_name},         {"-newer", prim_newer},
    {"-path", prim_path},    {"-perm", prim_perm},         {"-print", prim_print},
    {"-print0", prim_print}, {"-prune", prim_prune},       {"-regex", prim_regex},
    {"-size", prim_size},    {"-type", prim_type},         {"-user", prim_owner},
    {"-xdev", opt_xdev},
};

// Strict comparison also rejects duplicate names. A prefix sorts first, so "-print" comes before
// "-print0".
constexpr bool primaries_sorted() {
    for (size_t i = 1; i < std::size(primaries); i++)
        if (!(primaries[i - 1].name < primaries[i].name)) return false;
    return true;
}
static_assert(primaries_sorted(), "find's primaries must be sorted by name");

// Parses one primary at *argv into a, or handles an option; returns false
// for an option (no action to add).
bool parse_primary(char**& argv, FindAction* a) {
    std::string_view w = *argv;
    const Primary* end = std::end(primaries);
    const Primary* p = std::lower_bound(std::begin(primaries), end, w,
                                        [](const Primary& e, std::string_view v) { return e.name < v; });
    // The search gives the first name not below the word, which need not be equal: "-nam" lands on
    // "-name" and must be refused.
    if (p == end || p->name != w) unrecognized(*argv);
    return p->parse(argv, a, w);
}

// Parses up to the end (or the ")" that closes a group).
FindExpr* parse_expr(char**& argv, bool in_group) {
    FindExpr* e = new FindExpr;
    // One alternative exists from the start, so back() below is valid even for an empty
    // expression.
    e->alternatives.emplace_back();
    bool invert = false;
    for (; *argv; argv++) {
        const char* w = *argv;
        if (strcmp(w, ")") == 0) {
            if (!in_group) unrecognized(w);
            // Returns with argv still on the ")", which the caller's loop steps over.
            return e;
        }
        if (strcmp(w, "-o") == 0) {
            // Actions side by side are joined by "and", which binds tighter than "-o". So "-name a
            // -o ! -name b -print" becomes two lists, the first with one action and the second
            // with two.
            e->alternatives.emplace_back();
            continue;
        }
        if (strcmp(w, "-a") == 0) continue;
        if (strcmp(w, "!") == 0) {
            // Toggles, so two in a row cancel out. The flag applies to the next action only and is
            // cleared once used.
            invert = !invert;
            continue;
        }
        FindAction* a = new FindAction;
        if (strcmp(w, "(") == 0) {
            argv++;
            a->group = parse_expr(argv, true);
            if (!*argv) fail_msg("unpaired '('");
            a->fn = act_group_expr;
        } else if (!parse_primary(argv, a)) {
            delete a;
            continue;
        }
        a->inverted = invert;
        invert = false;
        e->alternatives.back().push_back(a);
    }
    if (in_group) fail_msg("unpaired '('");
    return e;
}

// ---- walking ----

bool recorded_device(dev_t dev) {
    for (dev_t d : fs->devices)
        if (d == dev) return true;
    return false;
}

// With -depth a directory on another device cannot be kept from being
// entered: its contents are left out here instead.
bool inside_other_device(const char* path, const struct stat* st, int depth) {
    // Starting paths and entries on a recorded device pass at once, so the extra stat of the
    // parent is limited to entries on other devices.
    if (!fs->xdev || depth == 0 || recorded_device(st->st_dev)) return false;
    if (!(fs->walk_flags & WALK_DEPTH_FIRST)) return false;
    std::string parent(path);
    size_t slash = parent.rfind('/');
    if (slash == std::string::npos) return false;
    // For a path such as "/x" the slash is at 0, and one character is kept so that the parent is
    // "/" and not an empty name.
    parent.erase(slash ? slash : 1);
    struct stat ps;
    // The parent decides: a mount point has its parent on a recorded device and is still
    // evaluated, while what lies below it is left out.
    return stat(parent.c_str(), &ps) == 0 && !recorded_device(ps.st_dev);
}

// Serves files and directories alike. It returns 1 to go on and 2 to keep the walk out of a
// directory.
int find_callback(const char* path, const struct stat* st, DirWalk* walk) {
    int d = walk->depth;
    // Both fields belong to a single entry and must be reset before any test runs, or full_stat
    // would hand out the data of the previous one.
    fs->partial = walk->partial ? st : nullptr;
    fs->have_full = false;
    bool is_dir = S_ISDIR(st->st_mode);
    bool foreign = fs->xdev && is_dir && !recorded_device(st->st_dev);
    if (inside_other_device(path, st, d)) return 1;
    if (is_dir && (fs->walk_flags & WALK_FOLLOW_LINKS)) {
        // A followed link back to a directory of the current branch.
        if (fs->branch.size() < static_cast<size_t>(d)) fs->branch.resize(d);
        for (int i = 0; i < d; i++) {
            // Device and inode together identify a directory, whatever path led to it. Only
            // shallower levels are compared, so a directory reached twice through separate
            // branches is not taken for a loop.
            if (fs->branch[i].first == st->st_dev && fs->branch[i].second == st->st_ino) {
                warn_msg("recursion detected, omitting directory '%s'", path);
                fs->status = 1;
                return 2;
            }
        }
        // Cuts off what an earlier, deeper branch left, so this directory lands at index d. This
        // comes before the depth checks so that directories above -mindepth are recorded too.
        fs->branch.resize(d);
        fs->branch.emplace_back(st->st_dev, st->st_ino);
    }
    // Too shallow to be evaluated, but the walk must go on to reach deeper entries, unless the
    // directory is on another device.
    if (d < fs->min_depth) return foreign ? 2 : 1;
    // With -depth the contents come before their directory, so the return value below cannot hold
    // them back and deeper entries are turned away here.
    if (d > fs->max_depth) return 2;
    int r = eval_expr(fs->expr, path, st);
    if ((r & RESULT_TRUE) && fs->need_print) {
        fputs(path, stdout);
        putchar('\n');
    }
    // The directory itself has been evaluated by now; only its contents are skipped. With
    // -maxdepth 0 that leaves just the starting paths.
    if (is_dir && (d == fs->max_depth || foreign || (r & RESULT_PRUNE))) return 2;
    return 1;
}

// Accepts words like "-HL" made only of these letters. A lone "-" or a primary such as "-print"
// ends the leading options.
bool only_hlp(const char* w) {
    if (w[0] != '-' || !w[1]) return false;
    for (const char* p = w + 1; *p; p++)
        if (*p != 'H' && *p != 'L' && *p != 'P') return false;
    return true;
}

}  // namespace

int find_main(int, char** argv) {
    std::unique_ptr<FindState> state(new FindState);
    fs = state.get();
    fs->now = time(nullptr);
    argv++;
    for (; *argv; argv++) {
        if (strcmp(*argv, "--") == 0) {
            argv++;
            break;
        }
        if (!only_hlp(*argv)) break;
        for (const char* p = *argv + 1; *p; p++) {
            if (*p == 'L') fs->walk_flags |= WALK_FOLLOW_LINKS | WALK_DANGLING_OK;
            if (*p == 'H') fs->walk_flags |= WALK_FOLLOW_TOP | WALK_DANGLING_OK;
        }
    }
    std::vector<const char*> paths;
    for (; *argv; argv++) {
        const char* w = *argv;
        // The first word that can begin an expression ends the list of paths.
        if (w[0] == '-' || strcmp(w, "!") == 0 || strcmp(w, "(") == 0) break;
        paths.push_back(w);
    }
    if (paths.empty()) paths.push_back(".");
    fs->expr = parse_expr(argv, false);

    if (fs->xdev) {
        for (const char* p : paths) {
            struct stat st;
            // The starting paths are looked at as the walk will treat them: through a link if
            // links are followed, otherwise the link itself.
            bool follow = fs->walk_flags & (WALK_FOLLOW_LINKS | WALK_FOLLOW_TOP);
            if ((follow ? stat(p, &st) : lstat(p, &st)) == 0) fs->devices.push_back(st.st_dev);
        }
    }
    // Must come before the first output, as setvbuf may not be called on a stream already in use.
    if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, 65536);
    // Plain entries need no stat for names and types; -xdev needs devices.
    if (!fs->xdev) fs->walk_flags |= WALK_TYPE_ONLY;
    for (const char* p : paths) {
        DirWalk walk;
        walk.flags = fs->walk_flags;
        walk.file_cb = find_callback;
        walk.dir_cb = find_callback;
        // Depths start at 0 again for each starting path, so directories of the previous one must
        // not count as ancestors.
        fs->branch.clear();
        if (!walk_tree(&walk, p)) fs->status = 1;
    }
    // Runs what is left below the batch limit. This has to precede reading the status, which a
    // failing command sets to 1.
    for (FindAction* a : fs->batches) flush_batch(a);
    return fs->status;
}
