// The scratch arena that holds parse trees and their texts: blocks of at
// least MIN_BLOCK bytes, freed together when the arena's last reference goes.
#include "cmdshell/shell.h"

ShellStack* current_arena = nullptr;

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
    // Nodes made before any reader opened an arena go to one that lives
    // until exit.
    if (!current_arena) {
        current_arena = new ShellStack;
        current_arena->refs = 1;  // never released
    }
    ShellStack* s = current_arena;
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
