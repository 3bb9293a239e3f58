// The scratch arena that holds parse trees, and the shell's error unwinding:
// every shell error prints one message in the shell's form and throws a
// ShellError that the innermost error trap catches.
#include <sys/resource.h>

#include "cmdshell/shell.h"

ArenaRef current_arena;
const char* cmd_name = nullptr;

static constexpr size_t MIN_BLOCK = 504;

ShellStack::~ShellStack() {
    while (top) {
        Block* p = top->prev;
        free(top);
        top = p;
    }
}

[[gnu::hot]] void* stack_alloc(size_t n) {
    if (n > (SIZE_MAX >> 2)) sh_error("out of memory");
    n = (n + 7) & ~size_t(7);
    if (!current_arena) current_arena = std::make_shared<ShellStack>();
    ShellStack* s = current_arena.get();
    if (s->room < n) {
        size_t size = n > MIN_BLOCK ? n : MIN_BLOCK;
        auto* b = static_cast<ShellStack::Block*>(alloc_or_fail(sizeof(ShellStack::Block) + size));
        b->prev = s->top;
        b->size = size;
        s->top = b;
        s->next_free = reinterpret_cast<char*>(b + 1);
        s->room = size;
    }
    void* p = s->next_free;
    s->next_free += n;
    s->room -= n;
    return p;
}

void* stack_zalloc(size_t n) {
    void* p = stack_alloc(n);
    memset(p, 0, n);
    return p;
}

char* stack_strdup(std::string_view s) {
    char* p = static_cast<char*>(stack_alloc(s.size() + 1));
    memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

ShellNode* new_node(int kind) {
    auto* n = static_cast<ShellNode*>(stack_zalloc(sizeof(ShellNode)));
    n->kind = static_cast<unsigned char>(kind);
    return n;
}

// "sh: [name: ][line N: ]text\n" in one write.
static void vprint_error(const char* fmt, va_list ap) {
    std::string msg = current_applet;
    msg += ": ";
    if (cmd_name && strcmp(cmd_name, current_applet) != 0) {
        msg += cmd_name;
        msg += ": ";
    }
    if (cmd_name && (!opt_on(OPT_i) || input_from_file())) {
        msg += "line ";
        msg += int_text(lineno);
        msg += ": ";
    }
    char buf[256];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, aq);
    va_end(aq);
    if (n >= static_cast<int>(sizeof buf)) {
        std::string big(n + 1, '\0');
        vsnprintf(big.data(), n + 1, fmt, ap);
        big.resize(n);
        msg += big;
    } else if (n > 0) {
        msg.append(buf, n);
    }
    msg += '\n';
    fflush(stdout);
    write_fully(2, msg.data(), msg.size());
}

void sh_warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_error(fmt, ap);
    va_end(ap);
}

void sh_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_error(fmt, ap);
    va_end(ap);
    last_status = 2;
    throw ShellError{ERR_ORDINARY};
}

void raise_error(int kind) { throw ShellError{kind}; }

// Deep recursion (functions calling themselves, deeply nested input) ends
// in an ordinary error well before the process stack runs out.
static const char* stack_base;
static size_t stack_room;

[[gnu::hot]] void init_stack_guard() {
    char here;
    stack_base = &here;
    struct rlimit rl;
    size_t limit = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    if (limit > (64u << 20)) limit = 64u << 20;
    stack_room = limit > (512u << 10) ? limit - (384u << 10) : limit / 2;
}

void check_stack() {
    char here;
    if (stack_base && static_cast<size_t>(stack_base - &here) > stack_room) sh_error("recursion too deep");
}

void check_stack_reading() {
    char here;
    if (stack_base && static_cast<size_t>(stack_base - &here) > stack_room) {
        lineno = input_line();
        sh_error("recursion too deep");
    }
}
