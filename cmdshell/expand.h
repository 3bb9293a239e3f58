// Word expansion (expand.cpp): parameters, command substitution, field
// splitting, pathname expansion and quote removal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdshell/tree.h"

enum ExpandFlags : unsigned {
    XF_SPLIT_GLOB = 0x1, XF_TILDE = 0x2, XF_ASSIGN_TILDE = 0x4, XF_REDIR_TARGET = 0x8,
    XF_CASE_PATTERN = 0x10, XF_ASSIGN_COLON_TILDE = 0x20, XF_OPERAND_WORD = 0x40,
    XF_IN_DQUOTES = 0x100, XF_KEEP_NUL = 0x200, XF_NO_OUTPUT = 0x400,
};
void expand_word(ShellNode* word, std::vector<std::string>& out, unsigned flags);
std::string expand_one(ShellNode* word, unsigned flags);
std::string expand_case_pattern(ShellNode* word);
std::string expand_heredoc(ShellNode* doc);
std::string expand_text_dquoted(const char* text);
std::string expand_prompt_text(const char* text);  // PS1/PS2: \$ stays for the editor
bool pattern_match(const char* pattern, const char* s);
std::string single_quote(std::string_view s);
