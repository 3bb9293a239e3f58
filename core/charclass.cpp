// The POSIX character classes by name, for tr's and awk's bracket forms.
// The tests are our own small functions, so the table needs no symbol
// lookups when the executable is loaded.
#include <cctype>

#include "core/omnibin.h"

namespace {

struct CharClass {
    std::string_view name;
    CharClassTest test;
};

constexpr CharClass char_classes[] = {
    {"alnum", [](int c) { return isalnum(c); }}, {"alpha", [](int c) { return isalpha(c); }},
    {"blank", [](int c) { return isblank(c); }}, {"cntrl", [](int c) { return iscntrl(c); }},
    {"digit", [](int c) { return isdigit(c); }}, {"graph", [](int c) { return isgraph(c); }},
    {"lower", [](int c) { return islower(c); }}, {"print", [](int c) { return isprint(c); }},
    {"punct", [](int c) { return ispunct(c); }}, {"space", [](int c) { return isspace(c); }},
    {"upper", [](int c) { return isupper(c); }}, {"xdigit", [](int c) { return isxdigit(c); }},
};

}  // namespace

CharClassTest char_class_test(std::string_view name) {
    for (const CharClass& k : char_classes)
        if (k.name == name) return k.test;
    return nullptr;
}
