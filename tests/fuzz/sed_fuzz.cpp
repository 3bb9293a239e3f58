// libFuzzer target: sed's script compiler and the commands it builds. The
// input is a script, optionally followed by a NUL byte and the text to
// edit. Each script runs in a child (fuzz_support.h), where files and
// commands are refused: a crash or a sanitizer report is a finding, a
// fatal sed error or a loop the alarm ends is not.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

int sed_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    size_t slen = strnlen(text, size);
    std::string script(text, slen);
    size_t rest = slen < size ? slen + 1 : size;
    fuzz_in_child(data + rest, size - rest, [&] {
        char* argv[] = {const_cast<char*>("sed"), const_cast<char*>("-e"), script.data(), nullptr};
        optind = 0;
        return sed_main(3, argv);
    });
    return 0;
}
