// Finding commands: the command table (functions, builtins and cached
// programs), the PATH search, and starting a program with execve.
#include "cmdshell/shell.h"

namespace {

// Maps command names to what they run, in one hash table that holds functions, builtins and the
// PATH index where a program was found. locate_command answers from the table when it can,
// otherwise walks PATH and stores its result; exec_external then builds the file name from that
// index. An index means something only together with the PATH string it was found in, so a new
// PATH value has to go through path_changed, which drops the remembered programs and looks for
// %builtin again. Searches leave function entries in place: define_function and unset_function
// manage those.
constexpr int CMD_BUCKETS = 31;

// A chained entry allocated in one block with its name: name[1] is the start of the text, and the
// extra bytes come from the size given in cmd_enter. Which of index, func and builtin counts
// depends on kind. Entries are released with free, so a function has to be dropped separately.
struct CmdTableEntry {
    CmdTableEntry* next;
    int kind;
    // Set on programs by hash_mark_recheck: the next path lookup must confirm the entry before
    // using it.
    bool recheck;
    int index;
    ShellFunction* func;
    const BuiltinEntry* builtin;
    char name[1];
};
CmdTableEntry* cmd_table[CMD_BUCKETS];
int builtin_path_index = -1;  // position of %builtin in PATH, -1 when none

// The first byte counts 17 times (16 from the shift, once in the loop), the others once. For "ls"
// that is 108*16 + 108 + 115 = 1951, and 1951 % 31 = 29.
unsigned cmd_hash(std::string_view name) {
    unsigned h = name.empty() ? 0 : static_cast<unsigned char>(name[0]) << 4;
    for (char c : name) h += static_cast<unsigned char>(c);
    return (h & 0x7fff) % CMD_BUCKETS;
}

// Returns the link that points at the entry, or the null link at the end of the chain when the
// name is absent. Callers can therefore insert or unlink through the same pointer without a
// special case for the head of the bucket.
CmdTableEntry** cmd_slot(std::string_view name) {
    CmdTableEntry** p = &cmd_table[cmd_hash(name)];
    while (*p && name != (*p)->name) p = &(*p)->next;
    return p;
}

// Finds or creates the entry. An existing one comes back with its old kind and fields, so the
// caller has to set each field that its new kind uses.
CmdTableEntry* cmd_enter(std::string_view name) {
    CmdTableEntry** p = cmd_slot(name);
    if (*p) return *p;
    // sizeof already covers one byte of name, which leaves room for the terminator, and the zeroed
    // memory supplies it after the memcpy.
    auto* e = static_cast<CmdTableEntry*>(zalloc_or_fail(sizeof(CmdTableEntry) + name.size()));
    memcpy(e->name, name.data(), name.size());
    *p = e;
    return e;
}

// Gives up one reference and deletes the function with the last one. Null is accepted.
void drop_function(ShellFunction* f) {
    if (f && --f->refs == 0) delete f;
}

// PATH element i with its %option split off.
bool path_element(const char* path, int i, std::string& dir, std::string& opt) {
    const char* p = path;
    // Steps over i colons. Running out of them means there is no element i, which is how the
    // callers' loops end. An empty PATH still has one element, number 0, with an empty directory.
    for (int k = 0; k < i; k++) {
        p = strchr(p, ':');
        if (!p) return false;
        p++;
    }
    const char* end = strchr(p, ':');
    std::string el = end ? std::string(p, end - p) : std::string(p);
    size_t pct = el.find('%');
    // For "/lib/fn%func" dir becomes "/lib/fn" and opt "func"; for "%builtin" dir is empty and opt
    // "builtin".
    if (pct != std::string::npos) {
        opt = el.substr(pct + 1);
        dir = el.substr(0, pct);
    } else {
        opt.clear();
        dir = el;
    }
    return true;
}

std::string join_path(const std::string& dir, const char* name) {
    // An empty PATH element means the current directory, so the bare name is the right path.
    if (dir.empty()) return name;
    std::string s = dir;
    if (s.back() != '/') s += '/';
    s += name;
    return s;
}

}  // namespace

// Turns a table index back into a file name. A negative index (a name with a slash, or no program)
// or one beyond the end of path gives the name unchanged.
std::string path_for(const char* name, int index, const char* path) {
    if (index < 0) return name;
    std::string dir, opt;
    if (!path_element(path, index, dir, opt)) return name;
    return join_path(dir, name);
}

// Must run before the new PATH is searched: indexes of remembered programs refer to the old value.
// Functions stay, and so do regular builtins, which are found ahead of PATH in either case.
[[gnu::hot]] void path_changed(const char* value) {
    builtin_path_index = -1;
    std::string dir, opt;
    for (int i = 0; path_element(value, i, dir, opt); i++)
        if (opt == "builtin") {
            builtin_path_index = i;
            break;
        }
    for (auto& bucket : cmd_table) {
        CmdTableEntry** p = &bucket;
        while (*p) {
            CmdTableEntry* e = *p;
            // With %builtin in PATH, a builtin without BF_REGULAR has to compete with the
            // directories before it, so an entry made while it won outright can't be kept.
            bool drop = e->kind == CMD_EXTERNAL ||
                        (builtin_path_index >= 0 && e->kind == CMD_BUILTIN && !(e->builtin->flags & BF_REGULAR));
            if (drop) {
                *p = e->next;
                // Neither kind dropped here holds a function reference, so freeing the block is
                // enough.
                free(e);
            } else {
                p = &e->next;
            }
        }
    }
}

// Passes the unchanged PATH through path_changed, so the programs go and the position of %builtin
// comes out the same.
void hash_clear_programs() {
    const char* path = var_value_of("PATH");
    path_changed(path ? path : "");
}

void hash_mark_recheck() {
    for (CmdTableEntry* b : cmd_table)
        for (CmdTableEntry* e = b; e; e = e->next)
            if (e->kind == CMD_EXTERNAL) e->recheck = true;
}

void hash_print() {
    const char* path = var_value_of("PATH");
    for (CmdTableEntry* b : cmd_table)
        for (CmdTableEntry* e = b; e; e = e->next)
            if (e->kind == CMD_EXTERNAL) {
                std::string line = path_for(e->name, e->index, path ? path : "");
                // The star shows an entry that will be confirmed at its next use.
                if (e->recheck) line += '*';
                line += '\n';
                out_write(line);
            }
}

// Drops a remembered program or builtin and searches anew, so the table ends up with a fresh
// result. A function entry is kept, and the lookup then finds it and returns 0. A failed search
// has already been reported through LOOK_REPORT.
int hash_forget(const char* name) {
    CmdTableEntry** p = cmd_slot(name);
    if (*p && ((*p)->kind == CMD_EXTERNAL || (*p)->kind == CMD_BUILTIN)) {
        CmdTableEntry* e = *p;
        *p = e->next;
        free(e);
    }
    CommandEntry entry;
    const char* path = var_value_of("PATH");
    locate_command(name, &entry, LOOK_REPORT, path ? path : "");
    return entry.kind == CMD_UNKNOWN ? 1 : 0;
}

void define_function(const char* name, ShellNode* body, int line) {
    CmdTableEntry* e = cmd_enter(name);
    // Redefinition gives up the table's reference to the old function; other holders of a
    // reference keep it alive.
    if (e->kind == CMD_FUNCTION) drop_function(e->func);
    // The body's nodes live in an arena, so the function takes its own ArenaRef to keep them
    // beyond the command that defined it. The count starts at 1, for the table.
    auto* f = new ShellFunction{body, ArenaRef(exec_arena), 1, line};
    e->kind = CMD_FUNCTION;
    e->func = f;
    e->recheck = false;
}

bool unset_function(const char* name) {
    CmdTableEntry** p = cmd_slot(name);
    if (!*p || (*p)->kind != CMD_FUNCTION) return false;
    CmdTableEntry* e = *p;
    *p = e->next;
    drop_function(e->func);
    free(e);
    return true;
}

// Fills entry with what name runs, CMD_UNKNOWN when nothing is found. The order is: a name with a
// slash, the table, builtins that precede PATH, then the PATH elements from left to right. With
// LOOK_NOT_PATH the path is some other list: remembered programs are ignored and nothing is
// stored, since its indexes would be wrong for PATH.
void locate_command(const char* name, CommandEntry* entry, int flags, const char* path) {
    entry->kind = CMD_UNKNOWN;
    entry->index = -1;
    entry->func = nullptr;
    entry->builtin = nullptr;
    if (strchr(name, '/')) {
        struct stat st;
        // Without LOOK_STAT a name with a slash is accepted unseen and a missing file shows up at
        // execve. With it, a missing file gives CMD_UNKNOWN and no message.
        if ((flags & LOOK_STAT) && stat(name, &st) < 0) return;
        entry->kind = CMD_EXTERNAL;
        return;
    }
    bool is_path = !(flags & LOOK_NOT_PATH);
    CmdTableEntry* cached = *cmd_slot(name);
    int start_dir = 0;
    int recheck_index = -1;
    if (cached && is_path) {
        bool usable = true;
        if (cached->kind == CMD_FUNCTION && (flags & LOOK_NO_FUNC)) usable = false;
        if ((flags & LOOK_REGULAR_ONLY) && !(cached->kind == CMD_BUILTIN && (cached->builtin->flags & BF_REGULAR)))
            usable = false;
        if (usable && cached->kind == CMD_EXTERNAL && cached->recheck) {
            // A marked entry isn't used as it stands, but its index lets the loop below skip
            // directories whose result can't depend on the current directory.
            recheck_index = cached->index;
            usable = false;
        }
        if (usable) {
            entry->kind = cached->kind;
            entry->index = cached->index;
            entry->func = cached->func;
            entry->builtin = cached->builtin;
            return;
        }
    }
    // Functions don't depend on the path, so they are found in the table even when another list is
    // searched.
    if (!is_path && cached && cached->kind == CMD_FUNCTION && !(flags & LOOK_NO_FUNC)) {
        entry->kind = CMD_FUNCTION;
        entry->func = cached->func;
        return;
    }
    const BuiltinEntry* b = find_builtin(name);
    if (b && ((b->flags & BF_REGULAR) || !is_path || builtin_path_index < 0)) {
        entry->kind = CMD_BUILTIN;
        entry->builtin = b;
        // A function hidden by LOOK_NO_FUNC shares the name and thus the slot. Overwriting it
        // would lose the definition, so the result is returned but not remembered.
        if (is_path && !(cached && cached->kind == CMD_FUNCTION)) {
            CmdTableEntry* e = cmd_enter(name);
            e->kind = CMD_BUILTIN;
            e->builtin = b;
        }
        return;
    }
    if (flags & LOOK_REGULAR_ONLY) return;
    int err = ENOENT;
    std::string dir, opt;
    for (int i = start_dir; path_element(path, i, dir, opt); i++) {
        if (opt == "builtin") {
            if (b) {
                entry->kind = CMD_BUILTIN;
                entry->builtin = b;
                return;
            }
            continue;
        }
        if (opt == "func") {
            // A directory of function files: the file must define the function.
            std::string file = join_path(dir, name);
            struct stat fst;
            if (stat(file.c_str(), &fst) < 0 || !S_ISREG(fst.st_mode)) continue;
            // Running the file is expected to define the function, which puts it in the table; the
            // slot is looked up afresh because the table has changed. A file that doesn't define
            // it is an error, not a reason to search on.
            run_file(file.c_str(), true);
            CmdTableEntry* f = *cmd_slot(name);
            if (!f || f->kind != CMD_FUNCTION) sh_error("%s not defined in %s", name, file.c_str());
            entry->kind = CMD_FUNCTION;
            entry->func = f->func;
            return;
        }
        // Elements with some other option are not searched for programs.
        if (!opt.empty()) continue;
        std::string cand = join_path(dir, name);
        struct stat st;
        if (recheck_index >= 0 && i == recheck_index && !dir.empty() && dir[0] == '/') {
            // Reached the recorded directory: the entry stays valid.
        } else {
            // Absolute directories before the remembered one did not have the program when it was
            // found, so they are skipped. Relative ones are looked at again: with entry 3 marked
            // and element 1 being "bin", "bin" is tried first.
            if (recheck_index >= 0 && i < recheck_index && !dir.empty() && dir[0] == '/') continue;
            if (stat(cand.c_str(), &st) < 0) continue;
            if (!S_ISREG(st.st_mode)) {
                // Remembers that something by this name exists but is not a regular file, so that
                // the report says so instead of "not found". The search still goes on.
                err = EACCES;
                continue;
            }
        }
        entry->kind = CMD_EXTERNAL;
        entry->index = i;
        if (is_path && !(cached && cached->kind == CMD_FUNCTION)) {
            CmdTableEntry* e = cmd_enter(name);
            e->kind = CMD_EXTERNAL;
            e->index = i;
            e->recheck = false;
        }
        return;
    }
    // The marked entry was not confirmed and nothing replaced it, so it is removed rather than
    // left pointing at a missing program.
    if (recheck_index >= 0) {
        CmdTableEntry** p = cmd_slot(name);
        if (*p && (*p)->kind == CMD_EXTERNAL) {
            CmdTableEntry* e = *p;
            *p = e->next;
            free(e);
        }
    }
    if (flags & LOOK_REPORT) {
        last_status = 127;
        sh_warn("%s: %s", name, err == ENOENT ? "not found" : strerror(err));
    }
}

// Replaces the process, or reports why it couldn't and throws ERR_EXIT_SHELL; it does not return.
// argv[0] is the name that is searched for and reported.
void exec_external(char** argv, const char* path, int index) {
    signals_for_exec();
    std::vector<char*> env = build_environment();
    const char* name = argv[0];
    int first_err = 0;
    auto try_exec = [&](const std::string& file) {
        execve(file.c_str(), argv, env.data());
        int e = errno;
        // The kernel doesn't know the format, so the file is taken for a shell script: this same
        // shell is started through /proc/self/exe with the file as its first argument, followed by
        // the original arguments from argv[1] on.
        if (e == ENOEXEC) {
            std::vector<char*> args;
            args.push_back(const_cast<char*>("qsh"));
            args.push_back(const_cast<char*>(file.c_str()));
            for (char** a = argv + 1; *a; a++) args.push_back(*a);
            args.push_back(nullptr);
            execve("/proc/self/exe", args.data(), env.data());
            e = errno;
        }
        // The first error other than a missing file is the one worth reporting: if element 2 gives
        // EACCES and element 3 ENOENT, the user sees the EACCES message.
        if (e != ENOENT && e != ENOTDIR && !first_err) first_err = e;
        if (!first_err && e != ENOENT && e != ENOTDIR) first_err = e;
        return e;
    };
    int last = ENOENT;
    if (strchr(name, '/')) {
        last = try_exec(name);
    } else {
        std::string dir, opt;
        // Starts at the element the lookup found and goes on to later ones if that fails. Without
        // an index the whole path is tried.
        int start = index >= 0 ? index : 0;
        for (int i = start; path_element(path, i, dir, opt); i++) {
            if (!opt.empty()) continue;
            last = try_exec(join_path(dir, name));
        }
    }
    int e = first_err ? first_err : last;
    bool missing = e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP;
    // By shell convention 127 means the command was not found, 126 that it was found but could not
    // be run.
    last_status = missing ? 127 : 126;
    sh_warn("%s: %s", name, missing ? "not found" : strerror(e));
    throw ShellError{ERR_EXIT_SHELL};
}
