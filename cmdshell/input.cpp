// Input sources: a stack of strings, script files and standard input, with
// the alias push-back layers and the two-character unget ring the lexer uses.
#include <poll.h>

#include "cmdshell/shell.h"
#include "cmdshell/lineedit/lineedit.h"

namespace {

struct AliasPush {
    std::string text;
    size_t pos;
    Alias* alias;
};

struct InputSource {
    InputSource* prev;
    int line = 1;
    int fd = -1;          // -1: a string source
    bool owns_fd = false;
    std::string data;     // the string, or the file's read buffer
    size_t pos = 0;
    bool at_line_start = true;
    std::vector<AliasPush> aliases;
    int ring[2] = {0, 0};
    int unget = 0;
    bool eof = false;
    bool verbose = true;  // lines are shown under option -v
};

InputSource* top_source = nullptr;

std::string current_prompt() {
    const char* ps = prompt_kind ? var_value_of(prompt_kind == 1 ? "PS1" : "PS2") : nullptr;
    prompt_kind = 0;
    if (!ps) return {};
    try {
        return expand_prompt_text(ps);
    } catch (const ShellError&) {
        return ps;
    }
}

LineEditState* editor;

const char* editor_variable(const char* name) { return var_value_of(name); }
void editor_builtins(std::vector<std::string>* out) { builtin_names(out); }

// One line from the terminal through the line editor.
bool refill_from_editor(InputSource* s) {
    std::string prompt = current_prompt();
    const char* path = var_value_of("PATH");
    editor->path = path ? path : "";
    const char* hist = var_value_of("HISTFILE");
    editor->history_file = hist ? hist : "";
    std::string line;
    out_flush();
    int n = edit_line(editor, prompt.c_str(), &line);
    if (n == LINE_EDIT_INTERRUPTED) {
        write_fully(2, "^C\n", 3);
        interrupt_echoed = true;
        last_status = 130;
        throw ShellError{ERR_INTERRUPT};
    }
    if (n < 0 && errno == EINTR) {
        if (take_interrupt()) {
            write_fully(2, "^C\n", 3);
            interrupt_echoed = true;
            last_status = 130;
            throw ShellError{ERR_INTERRUPT};
        }
        write_fully(2, "\n", 1);
        line = "\n";
        n = 1;
    }
    if (n <= 0) {
        s->eof = true;
        return false;
    }
    s->data.clear();
    s->pos = 0;
    for (char c : line)
        if (c) s->data += c;
    return !s->data.empty() || refill_from_editor(s);
}

bool refill(InputSource* s) {
    if (s->fd < 0 || s->eof) return false;
    if (s->fd == 0 && opt_on(OPT_i)) {
        // Every further line of a command (inside quotes, after a
        // backslash-newline, a here-document line) shows PS2.
        if (prompt_kind == 0) prompt_kind = 2;
        if (prompt_kind == 1) report_changed_jobs();
        if (!editor && isatty(0)) {
            editor = new LineEditState;
            editor->hooks.get_variable = editor_variable;
            editor->hooks.builtin_names = editor_builtins;
            editor->hooks.signal_pending = interrupt_pending;
            editor->out_fd = 2;
        }
        if (editor) return refill_from_editor(s);
        if (prompt_kind) {
            std::string text = current_prompt();
            write_fully(2, text.data(), text.size());
        }
    }
    char buf[512];
    for (;;) {
        ssize_t n = read(s->fd, buf, 511);
        if (n < 0 && errno == EINTR) {
            check_interrupt();
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {s->fd, POLLIN, 0};
            poll_retry(&p, 1, -1);
            continue;
        }
        if (n <= 0) {
            s->eof = true;
            return false;
        }
        s->data.clear();
        s->pos = 0;
        for (ssize_t i = 0; i < n; i++)
            if (buf[i]) s->data += buf[i];
        if (!s->data.empty()) return true;
    }
}

int raw_next(InputSource* s) {
    while (!s->aliases.empty()) {
        AliasPush& a = s->aliases.back();
        if (a.pos < a.text.size()) return static_cast<unsigned char>(a.text[a.pos++]);
        // A value ending in a blank makes the next word an alias candidate too.
        size_t vlen = strlen(a.alias->value);
        if (vlen && (a.alias->value[vlen - 1] == ' ' || a.alias->value[vlen - 1] == '\t')) alias_blank_popped = true;
        alias_release(a.alias);
        s->aliases.pop_back();
    }
    for (;;) {
        if (s->pos < s->data.size()) {
            if (s->at_line_start && s->verbose && opt_on(OPT_v)) {
                size_t end = s->data.find('\n', s->pos);
                end = end == std::string::npos ? s->data.size() : end + 1;
                write_fully(2, s->data.data() + s->pos, end - s->pos);
                if (s->data[end - 1] != '\n') write_fully(2, "\n", 1);
            }
            unsigned char c = static_cast<unsigned char>(s->data[s->pos++]);
            s->at_line_start = c == '\n';
            return c;
        }
        if (!refill(s)) return END_OF_INPUT;
    }
}

}  // namespace

int prompt_kind = 0;
bool interrupt_echoed = false;

const std::vector<std::string>* editor_history() { return editor ? &editor->history : nullptr; }
bool alias_blank_popped = false;

int input_getc() {
    InputSource* s = top_source;
    if (!s) return END_OF_INPUT;
    if (s->unget > 0) {
        int c = s->ring[--s->unget];
        if (c == '\n') s->line++;
        return c;
    }
    int c = raw_next(s);
    s->ring[1] = s->ring[0];
    s->ring[0] = c;
    if (c == '\n') s->line++;
    return c;
}

// Gives back the last character read (at most two deep).
void input_ungetc() {
    InputSource* s = top_source;
    if (!s || s->unget >= 2) return;
    int c = s->ring[s->unget];
    if (c == '\n') s->line--;
    s->unget++;
}

[[gnu::hot]] void push_string_input(const char* text, bool verbose) {
    auto* s = new InputSource;
    s->prev = top_source;
    s->data = text;
    s->verbose = verbose;
    if (top_source) s->line = lineno > 0 ? lineno : 1;
    top_source = s;
}

void push_fd_input(int fd) {
    auto* s = new InputSource;
    s->prev = top_source;
    s->fd = fd;
    top_source = s;
}

int push_file_input(const char* path, int flags) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // A directory opens, but reads nothing a shell could run.
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        if (flags & 2) return -1;
        last_status = 127;
        int e = errno;
        sh_warn("can't open '%s': %s", path, strerror(e));
        last_status = 127;
        throw ShellError{ERR_ORDINARY};
    }
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high >= 0) {
        close(fd);
        fd = high;
    }
    push_fd_input(fd);
    top_source->owns_fd = true;
    return fd;
}

void pop_input() {
    InputSource* s = top_source;
    if (!s) return;
    for (auto& a : s->aliases) alias_release(a.alias);
    if (s->owns_fd) close(s->fd);
    top_source = s->prev;
    delete s;
}

void push_alias_text(const char* text, Alias* alias) {
    InputSource* s = top_source;
    alias->flags |= 1;
    // Characters already read ahead go back behind the alias text.
    std::string t = text;
    while (s->unget > 0) {
        int c = s->ring[--s->unget];
        if (c == '\n') s->line++;
        if (c != END_OF_INPUT) t += static_cast<char>(c);
    }
    s->aliases.push_back({t, 0, alias});
}

int input_depth() {
    int n = 0;
    for (InputSource* s = top_source; s; s = s->prev) n++;
    return n;
}

int input_line() { return top_source ? top_source->line : 0; }
void set_input_line(int n) {
    if (top_source) top_source->line = n;
}
bool input_from_file() { return top_source && top_source->fd > 0; }
int input_fd() { return top_source ? top_source->fd : -1; }

// A redirection is about to take over a descriptor a source reads from.
void move_input_fd(int from, int to) {
    for (InputSource* s = top_source; s; s = s->prev)
        if (s->fd == from) s->fd = to;
}

bool input_uses_fd(int fd) {
    for (InputSource* s = top_source; s; s = s->prev)
        if (s->fd == fd && s->owns_fd) return true;
    return false;
}

// The terminal may be read again after an end of input the shell did not act on.
void input_clear_eof() {
    if (top_source) top_source->eof = false;
}

void discard_input() {
    InputSource* s = top_source;
    if (!s) return;
    s->data.clear();
    s->pos = 0;
    s->unget = 0;
    for (auto& a : s->aliases) alias_release(a.alias);
    s->aliases.clear();
}

// True when nothing but blanks is left in the current string source (so the
// last command of a -c string may replace the shell).
bool input_rest_blank() {
    InputSource* s = top_source;
    if (!s || s->fd >= 0 || !s->aliases.empty()) return false;
    for (int i = 0; i < s->unget; i++) {
        int c = s->ring[i];
        if (c != END_OF_INPUT && c != ' ' && c != '\t' && c != '\n') return false;
    }
    for (size_t i = s->pos; i < s->data.size(); i++)
        if (s->data[i] != ' ' && s->data[i] != '\t' && s->data[i] != '\n') return false;
    return true;
}
