// libFuzzer target: parse_date on any text. It either fills the fields of
// a struct tm for mktime or fails with "invalid date".
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    struct tm tm = {};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 21;
    tm.tm_hour = 12;
    int r = fuzz_call([&] { return parse_date(text.c_str(), &tm); });
    if (r == 1 + 256) return 0;  // invalid date
    if (r != 0 && r != 1) abort();
    if (r == 1) tm.tm_isdst = -1;
    (void)mktime(&tm);
    return 0;
}
