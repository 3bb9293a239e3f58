// What the rest of the shell asks of the lexer and parser: the next
// command line as a tree, and the word tests they share.
#pragma once

#include <string_view>

#include "cmdshell/tree.h"

// parser.cpp
extern ShellNode* const PARSE_EOF;
ShellNode* parse_command_line(bool interactive);
bool is_assignment_word(const char* s);
// lexer.cpp
bool is_valid_name(std::string_view s);
bool is_keyword(std::string_view s);
