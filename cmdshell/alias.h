// Aliases (alias.cpp).
#pragma once

#include <string_view>

// A chained table entry that owns its strings; flags let alias_release delay freeing until reading
// ends.
struct Alias {
    Alias* next;
    char* name;
    char* value;
    int flags;  // 1 in use, 2 dead
};
Alias* alias_lookup(std::string_view name);
void alias_set(const char* name, const char* value);
int alias_remove(const char* name);
void alias_remove_all();
void alias_release(Alias* a);
void for_each_alias(void (*fn)(Alias*));
