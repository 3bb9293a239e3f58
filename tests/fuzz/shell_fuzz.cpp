// libFuzzer target: the shell's lexer and parser on a script, then the
// expander on every word of the parse tree. Nothing is run: command and
// process substitutions are taken out of the words first, and pathname
// expansion is off, so a script cannot reach the machine. Shell errors
// (syntax, ${x?}, arithmetic) are the expected way out; anything else that
// escapes, a sanitizer report or a hang is a finding. The shell's error
// messages go to standard error as usual.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cmdshell/jobs.h"
#include "cmdshell/lexer.h"

namespace {

bool has_process_subst(const char* t) {
    for (; *t; t++)
        if (static_cast<unsigned char>(*t) == MARK_TOPROC || static_cast<unsigned char>(*t) == MARK_FROMPROC) return true;
    return false;
}

void expand_words(ShellNode* w, unsigned flags) {
    for (int guard = 0; w && guard < 10000; w = w->next, guard++) {
        if (w->kind != NK_WORD || !w->text || has_process_subst(w->text)) continue;
        w->cmds = nullptr;  // $(...) and `...` expand to nothing
        try {
            std::vector<std::string> out;
            expand_word(w, out, flags);
            (void)expand_case_pattern(w);
        } catch (const ShellError&) {
        }
    }
}

void walk(ShellNode* n, int depth) {
    if (!n || depth > 200) return;
    switch (n->kind) {
    case NK_SIMPLE:
        expand_words(n->words, XF_SPLIT_GLOB | XF_TILDE);
        expand_words(n->assigns, XF_TILDE | XF_ASSIGN_TILDE);
        for (ShellNode* r = n->redirs; r; r = r->next)
            if (r->target && r->kind != NK_HEREDOC) expand_words(r->target, XF_TILDE | XF_REDIR_TARGET);
        return;
    case NK_PIPE:
        for (ShellList* c = n->cmds; c; c = c->next) walk(c->node, depth + 1);
        return;
    case NK_FOR:
        expand_words(n->words, XF_SPLIT_GLOB | XF_TILDE);
        walk(n->right, depth + 1);
        return;
    case NK_CASE:
        expand_words(n->left, XF_TILDE);
        for (ShellNode* item = n->words; item; item = item->next) {
            expand_words(item->words, XF_CASE_PATTERN);
            walk(item->right, depth + 1);
        }
        return;
    case NK_FUNCDEF:
        walk(n->right, depth + 1);
        return;
    case NK_WORD:
        return;
    default:
        walk(n->left, depth + 1);
        walk(n->right, depth + 1);
        walk(n->third, depth + 1);
        return;
    }
}

void setup_once() {
    static bool done;
    if (done) return;
    done = true;
    init_stack_guard();
    top_pid = getpid();
    pos = new PosParams;
    pos->args = {"a b", "", "c"};
    static char* no_env[] = {nullptr};
    init_vars(no_env);
    shell_arg0 = "sh";
    shell_opts[OPT_f] = 1;  // no pathname expansion
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    setup_once();
    std::string text(reinterpret_cast<const char*>(data), size);
    ShellStack* saved = current_arena;
    ArenaRef arena;
    push_string_input(text.c_str(), false);
    int base = input_depth();
    for (int lines = 0; lines < 1000; lines++) {
        arena = ArenaRef::fresh();
        current_arena = arena.get();
        ShellNode* n;
        try {
            n = parse_command_line(false);
        } catch (const ShellError&) {
            while (input_depth() > base) pop_input();
            break;
        }
        if (n == PARSE_EOF) break;
        walk(n, 0);
    }
    while (input_depth() >= base) pop_input();
    alias_remove_all();
    current_arena = saved;
    return 0;
}

// The shell alone, without the other applets: an empty applet table (the
// kill builtin then finds no applet to run, which nothing here needs).
const char* const applet_name_table = "";
static const uint16_t no_offsets[1] = {0};
const uint16_t* const applet_name_offsets = no_offsets;
const char* const applet_dir_table = "";
const AppletMain* const applet_main_table = nullptr;
const unsigned char* const applet_flags_table = nullptr;
const char* const applet_usage_texts = "";
const int applet_count = 0;
const char build_banner[] = "Omnibin (fuzz)";
