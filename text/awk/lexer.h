// The awk tokenizer's interface: token classes, the current token and the
// calls the parser makes.
#pragma once

#include <string>

#include "text/awk/awk.h"

// One bit per class, so the parser can hand lex_token a whole set of acceptable tokens and test
// the class it gets back with a single AND.
enum : uint32_t {
    T_OPEN_PAREN = 1u << 0,
    T_CLOSE_PAREN = 1u << 1,
    T_REGEX = 1u << 2,
    T_OUT_REDIRECT = 1u << 3,
    T_POSTFIX = 1u << 4,
    T_PREFIX1 = 1u << 5,
    T_BINARY = 1u << 6,
    T_IN = 1u << 7,
    T_COMMA = 1u << 8,
    T_PIPE = 1u << 9,
    T_PREFIX2 = 1u << 10,
    T_CLOSE_BRACKET = 1u << 11,
    T_OPEN_BRACE = 1u << 12,
    T_CLOSE_BRACE = 1u << 13,
    T_SEMICOLON = 1u << 14,
    T_NEWLINE = 1u << 15,
    T_STATEMENT = 1u << 16,
    T_WHILE = 1u << 17,
    T_ELSE = 1u << 18,
    T_BUILTIN = 1u << 19,
    T_LENGTH = 1u << 20,
    T_GETLINE = 1u << 21,
    T_FUNCTION = 1u << 22,
    T_BEGIN = 1u << 23,
    T_END = 1u << 24,
    T_EOT = 1u << 25,
    T_VARIABLE = 1u << 26,
    T_ARRAY = 1u << 27,
    T_FUNCALL = 1u << 28,
    T_STRING = 1u << 29,
    T_NUMBER = 1u << 30,
};

// Useful unions of classes.
constexpr uint32_t T_OPERAND = T_VARIABLE | T_ARRAY | T_FUNCALL | T_BUILTIN | T_LENGTH | T_GETLINE | T_OPEN_PAREN |
                               T_STRING | T_NUMBER;
constexpr uint32_t T_PREFIX = T_PREFIX1 | T_PREFIX2;
constexpr uint32_t T_BINOPS = T_BINARY | T_COMMA | T_PIPE | T_IN;
constexpr uint32_t T_LVALUE = T_VARIABLE | T_ARRAY;
constexpr uint32_t T_STMT_END = T_SEMICOLON | T_NEWLINE;
// T_SEMICOLON is included because a lone ";" is an empty statement.
constexpr uint32_t T_STMT_START = T_OPERAND | T_PREFIX | T_REGEX | T_STATEMENT | T_WHILE | T_SEMICOLON |
                                  T_OPEN_BRACE;

// One shared record that the next lex_token overwrites: take what is needed from it before reading
// on or parsing a nested expression.
struct AwkToken {
    uint32_t cls;
    // For operators and keywords this is the node code itself, which the parser passes to new_node
    // or append_node.
    uint32_t op;
    std::string text;
    double num;
};

// The current token (tok->cls, tok->text...), rebuilt for each program text.
extern StateRecord<AwkToken> tok;

void lex_reset(const char* text);
// The parser often ignores the result, as after T_OPEN_PAREN, so it relies on getting no class
// outside expected.
uint32_t lex_token(uint32_t expected);
// The token stays readable in tok and is delivered again by the next lex_token.
void push_back_token();
