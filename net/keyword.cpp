// Keyword matching for the network tools' command lines.
#include "net/keyword.h"

#include <cstring>

// Finds a word's index in a null-terminated list in one pass; a prefix hit is only remembered, as
// an exact match or a second hit may follow.
int keyword_lookup_abbrev(const char* const* list, const char* word)
{
    if (!word || !*word)
        return -1;
    size_t len = strlen(word);
    int found = -1;
    for (int i = 0; list[i]; i++) {
        // "to" returns here before a later "tos" could compete.
        if (strcmp(list[i], word) == 0)
            return i;
        if (strncmp(list[i], word, len) == 0) {
            if (found >= 0)
                return -1;
            found = i;
        }
    }
    return found;
}

int keyword_lookup_exact(const char* const* list, const char* word)
{
    if (!word)
        return -1;
    for (int i = 0; list[i]; i++)
        if (strcmp(list[i], word) == 0)
            return i;
    return -1;
}
