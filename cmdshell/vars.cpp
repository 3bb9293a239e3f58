// The variable table with its built-in variables, local-variable frames,
// the positional parameters and the environment handed to programs.
#include <sys/time.h>

#include <algorithm>

#include "cmdshell/shell.h"

// Variables live in a hash table of records whose text is a whole "NAME=value" string, or the bare
// name when unset, so exported ones can go to a program without copying. init_vars must run first,
// to enter the built-in records and then the environment. Assignments come together in
// assign_var_text, which checks read-only, notes the old state for an open snapshot and calls the
// variable's callback. Local frames and snapshots both keep old states in a LocalFrame, and
// restore_frame puts them back.
int lineno = 0;
const char* funcname = nullptr;
PosParams* pos = nullptr;

namespace {

constexpr int VAR_BUCKETS = 39;
ShellVar* var_table[VAR_BUCKETS];

size_t name_len(const char* text) {
    const char* eq = strchr(text, '=');
    return eq ? static_cast<size_t>(eq - text) : strlen(text);
}

// The first byte counts 17 times in all. For "PS1" that is 80 * 16 = 1280, plus 80 + 83 + 49,
// giving 1492, and 1492 % 39 = 10. The casts keep bytes above 127 from turning negative.
unsigned var_hash(std::string_view name) {
    unsigned h = name.empty() ? 0 : static_cast<unsigned char>(name[0]) << 4;
    for (char c : name) h += static_cast<unsigned char>(c);
    return h % VAR_BUCKETS;
}

bool name_is(const char* text, std::string_view name) {
    if (name.empty() || text[0] != name[0]) return name.empty() && (text[0] == '=' || text[0] == 0);
    // The byte after the name must end it, so "PATHX=1" does not match PATH. An unset record
    // matches through its closing null.
    return strncmp(text, name.data(), name.size()) == 0 && (text[name.size()] == '=' || text[name.size()] == 0);
}

// Returns the link, not the record: it holds either the match or the null at the chain's end.
// Callers can thus append or unlink through it without a second search.
ShellVar** var_slot(std::string_view name) {
    ShellVar** p = &var_table[var_hash(name)];
    while (*p && !name_is((*p)->text, name)) p = &(*p)->next;
    return p;
}

// One buffer serves all the producers, so a result must be used or copied before the next one is
// asked for.
char produced[64];

const char* produce_lineno() {
    snprintf(produced, sizeof produced, "%d", lineno);
    return produced;
}
const char* produce_funcname() {
    snprintf(produced, sizeof produced, "%.64s", funcname ? funcname : "");
    return produced;
}
const char* produce_epoch_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    snprintf(produced, sizeof produced, "%llu", static_cast<unsigned long long>(tv.tv_sec));
    return produced;
}
const char* produce_epoch_realtime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    snprintf(produced, sizeof produced, "%llu.%06u", static_cast<unsigned long long>(tv.tv_sec),
             static_cast<unsigned>(tv.tv_usec));
    return produced;
}

// "3" sets the index to 3; null, "", "0" and "2x" all set 1. The offset is reset each time, so
// getopts starts at the beginning of a word.
void optind_changed(const char* value) {
    if (!pos) return;
    int n = 0;
    bool digits = value && *value;
    for (const char* p = value; p && *p; p++) {
        if (*p < '0' || *p > '9') digits = false;
        else n = n * 10 + (*p - '0');
    }
    pos->optind = digits && n > 0 ? n : 1;
    pos->optoff = -1;
}

void path_callback(const char* value) { path_changed(value ? value : ""); }

// A record with a produce function computes its value on reading, so text assigned to LINENO is
// stored but not returned.
struct BuiltinVar {
    const char* text;
    int flags;
    void (*callback)(const char*);
    const char* (*produce)();
};
constexpr BuiltinVar builtin_vars[] = {
    {"IFS= \t\n", 0, nullptr, nullptr},
    {"PATH=/sbin:/usr/sbin:/bin:/usr/bin", 0, path_callback, nullptr},
    {"PS1=\\w \\$ ", 0, nullptr, nullptr},
    {"PS2=> ", 0, nullptr, nullptr},
    {"PS4=+ ", 0, nullptr, nullptr},
    {"OPTIND=1", 0, optind_changed, nullptr},
    {"LINENO=", 0, nullptr, produce_lineno},
    {"FUNCNAME=", 0, nullptr, produce_funcname},
    {"EPOCHSECONDS", VAR_UNSET, nullptr, produce_epoch_seconds},
    {"EPOCHREALTIME", VAR_UNSET, nullptr, produce_epoch_realtime},
    {"HISTFILE", VAR_UNSET, nullptr, nullptr},
};

void free_text(ShellVar* v) {
    // Fixed and stack texts belong to someone else and must not be freed.
    if (!(v->flags & (VAR_FIXED_TEXT | VAR_STACK_TEXT))) free(v->text);
    v->text = nullptr;
}

struct LocalEntry {
    ShellVar* var;
    int flags;
    char* text;      // saved text (heap), or null when it was unset/new
    unsigned char opts[OPT_COUNT];
    bool is_opts;
};
struct LocalFrame {
    LocalFrame* prev;
    std::vector<LocalEntry> entries;
};
LocalFrame* local_top = nullptr;
LocalFrame* snapshot_top = nullptr;  // see open_var_snapshot

void restore_frame(LocalFrame* f);

// Before a variable changes under an open snapshot: its old state is kept
// once, in the innermost snapshot.
void snapshot_note(std::string_view name) {
    // One note per name is enough, since closing the snapshot needs the state from before the
    // first change.
    LocalFrame* f = snapshot_top;
    for (auto& e : f->entries)
        if (std::string_view(e.var->text, name_len(e.var->text)) == name) return;
    // With the snapshot still open, assign_var_text would call back into this function for the
    // same name without end.
    snapshot_top = nullptr;  // the unset record made below is not noted
    ShellVar* v = find_var(name);
    LocalEntry e{};
    if (v) {
        e.flags = v->flags & ~(VAR_FIXED_TEXT | VAR_STACK_TEXT);
        e.text = strdup_or_fail(v->text);
    } else {
        assign_var_text(std::string(name).c_str(), VAR_UNSET | VAR_NO_CALLBACK);
        v = find_var(name);
        e.flags = VAR_UNSET | VAR_FIXED_SLOT;
    }
    // The entry keeps a pointer to the record, so remove_var must not free it while the snapshot
    // is open.
    v->flags |= VAR_FIXED_SLOT;
    e.var = v;
    f->entries.push_back(e);
    snapshot_top = f;
}

}  // namespace

void open_var_snapshot() { snapshot_top = new LocalFrame{snapshot_top, {}}; }

void close_var_snapshot() {
    LocalFrame* f = snapshot_top;
    if (!f) return;
    snapshot_top = f->prev;
    restore_frame(f);
}

[[gnu::hot]] ShellVar* find_var(std::string_view name) { return *var_slot(name); }

// PATH and IFS are read for nearly every command: their records are built
// in (never freed or replaced), so they are found once.
const char* path_value() {
    static ShellVar* v;
    if (!v) v = find_var("PATH");
    // An unset record's text is the bare name, so the flag is tested before skipping the five
    // characters of "PATH=".
    return !v || (v->flags & VAR_UNSET) ? nullptr : v->text + 5;
}

const char* ifs_var_value() {
    static ShellVar* v;
    if (!v) v = find_var("IFS");
    return !v || (v->flags & VAR_UNSET) ? nullptr : v->text + 4;
}

// The result points into the record or the shared producer buffer; copy it if the variable may
// change or another value be produced.
const char* var_value_of(std::string_view name) {
    ShellVar* v = find_var(name);
    if (!v || (v->flags & VAR_UNSET)) return nullptr;
    if (v->produce) return v->produce();
    return v->text + name.size() + 1;
}

[[gnu::hot]] void init_vars(char** env) {
    for (const BuiltinVar& b : builtin_vars) {
        auto* v = static_cast<ShellVar*>(zalloc_or_fail(sizeof(ShellVar)));
        v->text = const_cast<char*>(b.text);
        v->flags = VAR_FIXED_SLOT | VAR_FIXED_TEXT | b.flags;
        v->callback = b.callback;
        v->produce = b.produce;
        ShellVar** slot = var_slot(std::string_view(b.text, name_len(b.text)));
        *slot = v;
    }
    for (char** e = env; e && *e; e++) {
        const char* eq = strchr(*e, '=');
        if (!eq || eq == *e) continue;
        // Names the shell cannot use still pass through to programs.
        std::string_view name(*e, eq - *e);
        ShellVar* v = find_var(name);
        // An inherited LINENO or FUNCNAME must not replace the computed one.
        if (v && v->produce) continue;
        // The text is not copied, so the env strings must outlive the table. Later duplicates of a
        // name win.
        assign_var_text(*e, VAR_EXPORT | VAR_FIXED_TEXT | VAR_NO_CALLBACK);
    }
}

// The flags decide who owns text: VAR_TAKE_TEXT hands over a heap string, VAR_FIXED_TEXT and
// VAR_STACK_TEXT borrow it, and otherwise it is copied. It must not point into the variable's own
// heap text, which is freed before the copy is made.
[[gnu::hot]] void assign_var_text(const char* text, int flags) {
    size_t nlen = name_len(text);
    std::string_view name(text, nlen);
    ShellVar** slot = var_slot(name);
    ShellVar* v = *slot;
    if (v && (v->flags & VAR_READONLY)) {
        // Ownership has already passed here, so the text is freed before the error is raised.
        if (flags & VAR_TAKE_TEXT) free(const_cast<char*>(text));
        sh_error("%.*s: is read only", static_cast<int>(nlen), text);
    }
    if (flags & VAR_TEST_ONLY) return;
    if (snapshot_top) {
        snapshot_note(name);
        // snapshot_note may have just created the record, so the slot is read again; otherwise a
        // second one would be allocated.
        v = *slot;
    }
    bool unset = text[nlen] != '=';
    if (!(flags & VAR_NO_CALLBACK) && v && v->callback) v->callback(unset ? nullptr : text + nlen + 1);
    if (!v) {
        v = static_cast<ShellVar*>(zalloc_or_fail(sizeof(ShellVar)));
        *slot = v;
    } else {
        free_text(v);
    }
    // Attributes such as export survive an assignment, while the storage flags and VAR_UNSET must
    // describe the new text. Assigning a copied value to an imported variable thus keeps
    // VAR_EXPORT but drops VAR_FIXED_TEXT.
    int keep = v->flags & ~(VAR_STACK_TEXT | VAR_FIXED_TEXT | VAR_UNSET | VAR_TAKE_TEXT | VAR_NO_CALLBACK);
    int nf = (flags & ~(VAR_TAKE_TEXT | VAR_NO_CALLBACK)) | keep;
    if (unset) nf |= VAR_UNSET;
    else if (opt_on(OPT_a)) nf |= VAR_EXPORT;
    if (flags & (VAR_TAKE_TEXT | VAR_FIXED_TEXT | VAR_STACK_TEXT)) v->text = const_cast<char*>(text);
    else v->text = strdup_or_fail(text);
    v->flags = nf;
}

// A null value leaves the variable unset. The joined text dies on return, so flags must not
// include VAR_TAKE_TEXT, VAR_FIXED_TEXT or VAR_STACK_TEXT. Because it is a copy, value may point
// into the variable's old text.
void assign_var(std::string_view name, const char* value, int flags) {
    if (!is_valid_name(name)) sh_error("%.*s: bad variable name", static_cast<int>(name.size()), name.data());
    std::string text(name);
    if (value) {
        text += '=';
        text += value;
    }
    assign_var_text(text.c_str(), flags);
}

void remove_var(std::string_view name) {
    ShellVar** slot = var_slot(name);
    ShellVar* v = *slot;
    if (!v) return;
    if (v->flags & VAR_READONLY) sh_error("%.*s: is read only", static_cast<int>(name.size()), name.data());
    if (snapshot_top) {
        snapshot_note(name);
        v = *slot;
    }
    if (v->callback) v->callback(nullptr);
    // A record that others hold a pointer to, such as a built-in or one saved by a frame, stays in
    // the table as an unset bare name and loses its export mark.
    if (!(v->flags & VAR_FIXED_SLOT)) {
        *slot = v->next;
        free_text(v);
        free(v);
        return;
    }
    std::string bare(name);
    free_text(v);
    v->text = strdup_or_fail(bare.c_str());
    v->flags = (v->flags & ~(VAR_FIXED_TEXT | VAR_STACK_TEXT | VAR_EXPORT)) | VAR_UNSET;
}

// ---- local frames ----
void push_local_frame() { local_top = new LocalFrame{local_top, {}}; }
bool in_local_frame() { return local_top != nullptr; }

// A frame must be open. The old state is saved before the new value is assigned, and a second call
// for the same name in one frame assigns without saving, so the caller's value is not overwritten
// by a local one.
void save_as_local(const char* text, int flags) {
    LocalFrame* f = local_top;
    size_t nlen = name_len(text);
    std::string_view name(text, nlen);
    // The name "-" saves the shell options instead of a variable, once per frame.
    if (name == "-") {
        for (auto& e : f->entries)
            if (e.is_opts) return;
        LocalEntry e{};
        e.is_opts = true;
        memcpy(e.opts, shell_opts, OPT_COUNT);
        f->entries.push_back(e);
        return;
    }
    for (auto& e : f->entries) {
        if (!e.is_opts && e.var && std::string_view(e.var->text, name_len(e.var->text)) == name) {
            if (text[nlen] == '=') assign_var_text(text, flags);
            return;
        }
    }
    if (!is_valid_name(name)) sh_error("%.*s: bad variable name", static_cast<int>(nlen), text);
    ShellVar* v = find_var(name);
    LocalEntry e{};
    if (v) {
        if (v->flags & VAR_READONLY) sh_error("%.*s: is read only", static_cast<int>(nlen), text);
        e.var = v;
        e.flags = v->flags & ~(VAR_FIXED_TEXT | VAR_STACK_TEXT);
        e.text = strdup_or_fail(v->text);
        v->flags |= VAR_FIXED_SLOT;  // an unset during the call must not free the record
    } else {
        assign_var_text(std::string(name).c_str(), VAR_UNSET | VAR_NO_CALLBACK);
        v = find_var(name);
        v->flags |= VAR_FIXED_SLOT;
        e.var = v;
        e.flags = VAR_UNSET | VAR_FIXED_SLOT;
        e.text = nullptr;
    }
    f->entries.push_back(e);
    if (text[nlen] == '=') {
        assign_var_text(text, flags);
    } else {
        // Without a value the local starts unset instead of keeping the outer value, and it is
        // exported only if flags ask for it.
        free_text(v);
        v->text = strdup_or_fail(std::string(name).c_str());
        v->flags = (v->flags & ~VAR_EXPORT) | VAR_UNSET | (flags & VAR_EXPORT);
    }
}

void pop_local_frame() {
    LocalFrame* f = local_top;
    if (!f) return;
    local_top = f->prev;
    restore_frame(f);
}

namespace {
void restore_frame(LocalFrame* f) {
    bool opts_changed = false;
    for (auto it = f->entries.rbegin(); it != f->entries.rend(); ++it) {
        if (it->is_opts) {
            memcpy(shell_opts, it->opts, OPT_COUNT);
            opts_changed = true;
            continue;
        }
        ShellVar* v = it->var;
        // The name is stored inside the text about to be freed, so it is copied first.
        std::string bare(v->text, name_len(v->text));
        free_text(v);
        if (it->text) {
            size_t nlen = name_len(it->text);
            // v->text is null at this point, so a callback has to work from its argument and not
            // read the variable.
            if (v->callback) v->callback(it->text[nlen] == '=' ? it->text + nlen + 1 : nullptr);
            // The saved string moves into the record, which owns it from now on; deleting the
            // frame does not free it.
            v->text = it->text;
            v->flags = it->flags & ~VAR_FIXED_TEXT;
        } else {
            // It did not exist before: an unset record is left behind.
            v->text = strdup_or_fail(bare.c_str());
            v->flags = VAR_UNSET | VAR_FIXED_SLOT;
        }
    }
    delete f;
    // Done once, after the options and variables are all back in place.
    if (opts_changed) apply_options();
}
}  // namespace

// A record qualifies when it has all the flags in on and none in off. With on = 0 and off =
// VAR_UNSET that gives the variables that are set.
std::vector<ShellVar*> collect_vars(int on, int off) {
    std::vector<ShellVar*> out;
    for (ShellVar* b : var_table)
        for (ShellVar* v = b; v; v = v->next)
            if ((v->flags & (on | off)) == on && v->text) out.push_back(v);
    return out;
}

// The list is null-terminated as exec expects. Its strings still belong to the table, so it must
// be used before a variable changes.
std::vector<char*> build_environment() {
    std::vector<char*> env;
    for (ShellVar* v : collect_vars(VAR_EXPORT, VAR_UNSET)) env.push_back(v->text);
    env.push_back(nullptr);
    return env;
}

void list_vars_sorted(const char* prefix, int on) {
    // With a flag asked for, unset variables are listed too, as a bare name; a plain listing
    // leaves them out.
    std::vector<ShellVar*> vars = collect_vars(on, on == 0 ? VAR_UNSET : 0);
    std::sort(vars.begin(), vars.end(), [](ShellVar* a, ShellVar* b) {
        // Names alone are compared. On whole texts "A1=" would sort before "A=", because '1' is
        // less than '='.
        return std::string_view(a->text, name_len(a->text)) < std::string_view(b->text, name_len(b->text));
    });
    for (ShellVar* v : vars) {
        size_t nlen = name_len(v->text);
        if (!is_valid_name(std::string_view(v->text, nlen))) continue;  // passed-through environment only
        std::string line = prefix;
        line.append(v->text, nlen);
        if (!(v->flags & VAR_UNSET)) {
            const char* value = v->produce ? v->produce() : v->text + nlen + 1;
            line += '=';
            line += single_quote(value);
        }
        line += '\n';
        out_write(line);
    }
}

// pos must already be set. A null argv leaves no parameters, and the getopts position starts over
// because it referred to the old list.
[[gnu::hot]] void set_positional(char** argv) {
    pos->args.clear();
    for (char** a = argv; a && *a; a++) pos->args.emplace_back(*a);
    pos->optind = 1;
    pos->optoff = -1;
}
