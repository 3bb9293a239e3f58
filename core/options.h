// The option-string parser. An applet declares its options and their
// constraints in one string (see ARCHITECTURE.md) and gets back a bit mask.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t opt_mask;

// Parses argv (null-terminated) against an option string and an optional
// long-option block; ptrs holds the result pointers in declaration order.
uint32_t opt_parse_ptrs(char** argv, const char* opts, const char* longopts, void* const* ptrs, size_t nptrs);

template <class... P>
inline uint32_t opt_parse(char** argv, const char* opts, P*... ptrs) {
    void* const list[] = {static_cast<void*>(ptrs)..., nullptr};
    return opt_parse_ptrs(argv, opts, nullptr, list, sizeof...(P));
}

// longopts: entries "name\0" KIND CHAR, ended by an empty name; KIND is
// "\0" (no argument), "\1" (required) or "\2" (optional).
template <class... P>
inline uint32_t opt_parse_long(char** argv, const char* opts, const char* longopts, P*... ptrs) {
    void* const list[] = {static_cast<void*>(ptrs)..., nullptr};
    return opt_parse_ptrs(argv, opts, longopts, list, sizeof...(P));
}
