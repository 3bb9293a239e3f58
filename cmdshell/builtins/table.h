// The builtin table, the builtins' option reader and number rule, and their
// buffered output (builtins/table.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

using BuiltinFn = int (*)(int argc, char** argv);
enum BuiltinFlags : unsigned char { BF_SPECIAL = 1, BF_REGULAR = 2, BF_ASSIGN = 4 };
struct BuiltinEntry {
    const char* name;
    unsigned char flags;  // BuiltinFlags
    BuiltinFn fn;
};
const BuiltinEntry* find_builtin(std::string_view name);
void builtin_names(std::vector<std::string>* out);

bool is_special_builtin(const char* name);

extern int bopt_index;     // next argument of builtin_getopt
extern const char* bopt_arg;
void builtin_getopt_reset();
int builtin_getopt(char** argv, const char* optstring);
int parse_number(const char* s);
void out_write(std::string_view s);
int out_flush();
extern bool out_error;
extern int out_errno;  // the error of the first failed write since it was cleared
