// libFuzzer target: parse_mode on any text and starting mode. A result is
// either -1 or a mode within the permission and file type bits.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256) return 0;
    mode_t start = static_cast<mode_t>((data[0] | data[1] << 8) & 07777);
    if (data[0] & 1) start |= S_IFDIR;
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    long m = -2;
    int r = fuzz_call([&] {
        m = parse_mode(text.c_str(), start);
        return 0;
    });
    if (r != 0) abort();
    if (m != -1 && (m < 0 || (m & ~static_cast<long>(07777 | S_IFMT)) != 0)) abort();
    return 0;
}
