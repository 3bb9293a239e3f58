// libFuzzer target: hexdump's format parser and the display it drives. The
// input is a format text (as given to -e), optionally followed by a NUL
// byte and the data to display. Each run is in a child (fuzz_support.h):
// a crash or a sanitizer report is a finding, a fatal error is not.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

int hexdump_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    size_t flen = strnlen(text, size);
    std::string format(text, flen);
    size_t rest = flen < size ? flen + 1 : size;
    fuzz_in_child(data + rest, size - rest, [&] {
        char* argv[] = {const_cast<char*>("hexdump"), const_cast<char*>("-e"), format.data(), nullptr};
        optind = 0;
        return hexdump_main(3, argv);
    });
    return 0;
}
