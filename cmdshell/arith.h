// Arithmetic expansion (arith.cpp).
#pragma once

#include <cstdint>

int64_t arith_eval(const char* text);
// Decimal text of v in buf (32 bytes); returns where it starts in buf.
const char* arith_text(int64_t v, char* buf);
