// Keyword matching shared by ip's objects and nslookup: a word against a
// null-terminated list of names, exactly or as a unique abbreviation.
#pragma once

// Index of the entry equal to WORD, else of the one entry WORD is a prefix
// of; -1 when WORD is empty, unknown or a prefix of several entries.
int keyword_lookup_abbrev(const char* const* list, const char* word);

// Index of the entry equal to WORD, or -1.
int keyword_lookup_exact(const char* const* list, const char* word);
