// The scratch arena that holds parse trees and their texts (arena.cpp).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

// Parse trees and their texts live in blocks of at least 504 bytes; a
// function definition keeps the arena of the line it came from alive.
// An arena is counted: it is freed when its last ArenaRef goes.
struct ShellStack {
    struct Block {
        Block* prev;
        size_t size;
    };
    Block* top = nullptr;
    char* next_free = nullptr;
    size_t room = 0;
    int refs = 0;
    ~ShellStack();
};

// One counted reference to an arena.
class ArenaRef {
public:
    ArenaRef() = default;
    explicit ArenaRef(ShellStack* s) : s_(s) {
        if (s_) s_->refs++;
    }
    ArenaRef(const ArenaRef& o) : ArenaRef(o.s_) {}
    ArenaRef& operator=(ArenaRef o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~ArenaRef() {
        if (s_ && --s_->refs == 0) delete s_;
    }
    ShellStack* get() const { return s_; }
    static ArenaRef fresh() { return ArenaRef(new ShellStack); }

private:
    ShellStack* s_ = nullptr;
};

// The arena new nodes go to, and the one a function defined now keeps
// alive. Both are borrowed: the ArenaRef of the reader that made the arena
// (or of the function being run) owns it while they point at it.
extern ShellStack* current_arena;
extern ShellStack* exec_arena;
void* stack_alloc(size_t n);
void* stack_zalloc(size_t n);
char* stack_strdup(std::string_view s);
struct ShellNode;
ShellNode* new_node(int kind);  // zeroed, in the current arena
