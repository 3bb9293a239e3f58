// The builtin table (sorted by name, each name beside its flags), the
// builtins' option reader and number rule, and their buffered output.
#include "cmdshell/builtins/builtins.h"

namespace {

// Flags: special builtins, regular builtins (found before a PATH search),
// builtins whose assignment-like arguments expand as assignments. Those that
// are neither special nor regular (chdir, history, let) are found where PATH
// names %builtin, or before the search when it names none.
constexpr BuiltinEntry builtin_table[] = {
    {".", BF_SPECIAL | BF_REGULAR, dot_builtin},
    {":", BF_SPECIAL | BF_REGULAR, colon_builtin},
    {"[", BF_REGULAR, test_builtin},
    {"[[", BF_REGULAR, test_builtin},
    {"alias", BF_REGULAR | BF_ASSIGN, alias_builtin},
    {"bg", BF_REGULAR, bg_builtin},
    {"break", BF_SPECIAL | BF_REGULAR, break_builtin},
    {"cd", BF_REGULAR, cd_builtin},
    {"chdir", 0, cd_builtin},
    {"command", BF_REGULAR, command_builtin},
    {"continue", BF_SPECIAL | BF_REGULAR, break_builtin},
    {"echo", BF_REGULAR, echo_builtin},
    {"eval", BF_SPECIAL | BF_REGULAR, eval_builtin},
    {"exec", BF_SPECIAL | BF_REGULAR, exec_builtin},
    {"exit", BF_SPECIAL | BF_REGULAR, exit_builtin},
    {"export", BF_SPECIAL | BF_REGULAR | BF_ASSIGN, export_builtin},
    {"false", BF_REGULAR, false_builtin},
    {"fg", BF_REGULAR, fg_builtin},
    {"getopts", BF_REGULAR, getopts_builtin},
    {"hash", BF_REGULAR, hash_builtin},
    {"history", 0, history_builtin},
    {"jobs", BF_REGULAR, jobs_builtin},
    {"kill", BF_REGULAR, kill_builtin},
    {"let", 0, let_builtin},
    {"local", BF_SPECIAL | BF_REGULAR | BF_ASSIGN, local_builtin},
    {"printf", BF_REGULAR, printf_shell_builtin},
    {"pwd", BF_REGULAR, pwd_builtin},
    {"read", BF_REGULAR, read_builtin},
    {"readonly", BF_SPECIAL | BF_REGULAR | BF_ASSIGN, export_builtin},
    {"return", BF_SPECIAL | BF_REGULAR, return_builtin},
    {"set", BF_SPECIAL | BF_REGULAR, set_builtin},
    {"shift", BF_SPECIAL | BF_REGULAR, shift_builtin},
    {"source", BF_SPECIAL | BF_REGULAR, dot_builtin},
    {"test", BF_REGULAR, test_builtin},
    {"times", BF_SPECIAL | BF_REGULAR, times_builtin},
    {"trap", BF_SPECIAL | BF_REGULAR, trap_builtin},
    {"true", BF_REGULAR, colon_builtin},
    {"type", BF_REGULAR, type_builtin},
    {"ulimit", BF_REGULAR, ulimit_builtin},
    {"umask", BF_REGULAR, umask_builtin},
    {"unalias", BF_REGULAR, unalias_builtin},
    {"unset", BF_SPECIAL | BF_REGULAR, unset_builtin},
    {"wait", BF_REGULAR, wait_builtin},
};

constexpr bool table_sorted() {
    for (size_t i = 1; i < std::size(builtin_table); i++)
        if (std::string_view(builtin_table[i - 1].name) >= std::string_view(builtin_table[i].name)) return false;
    return true;
}
static_assert(table_sorted(), "builtin table must be sorted by name");

std::string* out_buf;

}  // namespace

bool out_error = false;
int out_errno = 0;
int bopt_index = 1;
const char* bopt_arg = nullptr;
static int bopt_pos = 0;

const BuiltinEntry* find_builtin(std::string_view name) {
    int lo = 0, hi = static_cast<int>(std::size(builtin_table)) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = name.compare(builtin_table[mid].name);
        if (c == 0) return &builtin_table[mid];
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

void builtin_names(std::vector<std::string>* out) {
    for (const BuiltinEntry& b : builtin_table) out->emplace_back(b.name);
}

bool is_special_builtin(const char* name) {
    const BuiltinEntry* b = find_builtin(name);
    return b && (b->flags & BF_SPECIAL);
}

void builtin_getopt_reset() {
    bopt_index = 1;
    bopt_pos = 0;
    bopt_arg = nullptr;
}

int builtin_getopt(char** argv, const char* optstring) {
    if (bopt_pos == 0) {
        const char* a = argv[bopt_index];
        if (!a || a[0] != '-' || !a[1]) return 0;
        if (a[1] == '-' && !a[2]) {
            bopt_index++;
            return 0;
        }
        bopt_pos = 1;
    }
    const char* a = argv[bopt_index];
    char c = a[bopt_pos++];
    const char* spec = strchr(optstring, c);
    if (!spec || c == ':') sh_error("illegal option -%c", c);
    if (spec[1] == ':') {
        if (a[bopt_pos]) {
            bopt_arg = a + bopt_pos;
        } else if (argv[bopt_index + 1]) {
            bopt_arg = argv[++bopt_index];
        } else {
            sh_error("no arg for -%c option", c);
        }
        bopt_index++;
        bopt_pos = 0;
        return c;
    }
    if (!a[bopt_pos]) {
        bopt_index++;
        bopt_pos = 0;
    }
    return c;
}

int parse_number(const char* s) {
    long long v = 0;
    if (!*s) sh_error("Illegal number: %s", s);
    for (const char* p = s; *p; p++) {
        if (*p < '0' || *p > '9') sh_error("Illegal number: %s", s);
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) sh_error("Illegal number: %s", s);
    }
    return static_cast<int>(v);
}

void out_write(std::string_view s) {
    if (!out_buf) out_buf = new std::string;
    out_buf->append(s);
    if (out_buf->size() >= 65536) out_flush();
}

// Returns non-zero when the output could not be written.
int out_flush() {
    if (!out_buf || out_buf->empty()) return 0;
    bool bad = write_fully(1, out_buf->data(), out_buf->size()) < 0;
    if (bad && !out_errno) out_errno = errno;
    out_buf->clear();
    return bad;
}

int colon_builtin(int, char**) { return 0; }
int false_builtin(int, char**) { return 1; }
// kill runs its applet's entry inside the shell (builtins/jobs.cpp).
int run_applet_entry(const char* name, char** argv) {
    // The table does not change while the program runs: look each name up once.
    static const char* names[5];
    static int indexes[5];
    int index = -2;
    for (int i = 0; i < 5 && names[i]; i++)
        if (strcmp(names[i], name) == 0) index = indexes[i];
    if (index == -2) {
        index = lookup_applet(name);
        for (int i = 0; i < 5; i++)
            if (!names[i]) {
                names[i] = strdup_or_fail(name);
                indexes[i] = index;
                break;
            }
    }
    if (index < 0) {
        sh_warn("%s: not found", name);
        return 127;
    }
    return run_in_process(index, argv);
}
// echo and test keep no state, print through descriptor 1 and end no other way
// than by returning: they run directly, under their own name for messages.
static int run_entry_as(const char* name, AppletMain fn, int argc, char** argv) {
    const char* saved = current_applet;
    current_applet = name;
    int status = fn(argc, argv);
    current_applet = saved;
    return status;
}
int echo_builtin(int argc, char** argv) { return run_entry_as("echo", echo_main, argc, argv); }
int test_builtin(int argc, char** argv) { return run_entry_as(argv[0], test_main, argc, argv); }
int printf_shell_builtin(int argc, char** argv) { return run_entry_as("printf", printf_builtin, argc, argv); }
