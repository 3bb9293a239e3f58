// The alias table: names and the texts the lexer reads in their place.
#include "cmdshell/shell.h"

namespace {

// Keeps aliases in a chained hash table and lets one be redefined or removed while its text is
// still being read. Such an entry is unlinked and marked dead at once, and alias_release frees it
// when the reader is done; entries not in use are freed or overwritten directly.
constexpr int ALIAS_BUCKETS = 39;
Alias* alias_table[ALIAS_BUCKETS];

// The first character counts 17 times: "ll" gives 1728 + 216 = 1944, which is bucket 33.
unsigned alias_hash(std::string_view name) {
    unsigned h = name.empty() ? 0 : static_cast<unsigned char>(name[0]) << 4;
    for (char c : name) h += static_cast<unsigned char>(c);
    return h % ALIAS_BUCKETS;
}

// Returns the link that points to the match, or the null link ending the chain, so callers can
// unlink an entry without tracking its predecessor.
Alias** alias_slot(std::string_view name) {
    Alias** p = &alias_table[alias_hash(name)];
    while (*p && name != (*p)->name) p = &(*p)->next;
    return p;
}

void free_alias(Alias* a) {
    free(a->name);
    free(a->value);
    free(a);
}

}  // namespace

Alias* alias_lookup(std::string_view name) {
    Alias* a = *alias_slot(name);
    return a && !(a->flags & 2) ? a : nullptr;
}

void alias_set(const char* name, const char* value) {
    Alias** p = alias_slot(name);
    if (*p) {
        Alias* a = *p;
        if (a->flags & 1) {
            // In use: keep the old text alive until it is read to the end.
            a->flags |= 2;
            *p = a->next;
            a->next = nullptr;
        } else {
            // The old text is freed first, so value must not point into it.
            free(a->value);
            a->value = strdup_or_fail(value);
            a->flags = 0;
            return;
        }
    }
    auto* a = static_cast<Alias*>(zalloc_or_fail(sizeof(Alias)));
    a->name = strdup_or_fail(name);
    a->value = strdup_or_fail(value);
    a->next = alias_table[alias_hash(name)];
    alias_table[alias_hash(name)] = a;
}

int alias_remove(const char* name) {
    Alias** p = alias_slot(name);
    Alias* a = *p;
    if (!a || (a->flags & 2)) return 1;
    *p = a->next;
    if (a->flags & 1) {
        a->flags |= 2;
        a->next = nullptr;
    } else {
        free_alias(a);
    }
    return 0;
}

void alias_remove_all() {
    for (auto& bucket : alias_table) {
        while (bucket) {
            Alias* a = bucket;
            bucket = a->next;
            if (a->flags & 1) {
                a->flags |= 2;
                a->next = nullptr;
            } else {
                free_alias(a);
            }
        }
    }
}

// The lexer finished reading an alias's text.
void alias_release(Alias* a) {
    if (!a) return;
    a->flags &= ~1;
    if (a->flags & 2) free_alias(a);
}

// fn must not free the entry it gets, because its next pointer is read afterwards.
void for_each_alias(void (*fn)(Alias*)) {
    for (Alias* bucket : alias_table)
        for (Alias* a = bucket; a; a = a->next) fn(a);
}
