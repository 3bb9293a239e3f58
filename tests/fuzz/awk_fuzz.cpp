// libFuzzer target: awk's lexer, parser and interpreter. The input is a
// program, optionally followed by a NUL byte and the records to read.
// Each program runs in a child (fuzz_support.h): a crash or a sanitizer
// report is a finding, a fatal awk error or a loop the alarm ends is not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

int awk_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    size_t plen = strnlen(text, size);
    std::string program(text, plen);
    size_t rest = plen < size ? plen + 1 : size;
    fuzz_in_child(data + rest, size - rest, [&] {
        char* argv[] = {const_cast<char*>("awk"), const_cast<char*>("-e"), program.data(), nullptr};
        optind = 0;
        return awk_main(3, argv);
    });
    return 0;
}
