// libFuzzer target: sed's script compiler and the commands it builds. The
// input is a script, optionally followed by a NUL byte and the text to
// edit. Each script runs in a child (fuzz_support.h), where files and
// commands are refused: a crash or a sanitizer report is a finding, a
// fatal sed error or a loop the alarm ends is not.
//
// The script is also taken as a raw pattern for the literal prefilter of
// sed and grep, which is built for any text, also one the expression
// library rejects; where the library accepts it, the filter must never turn
// away a text that matches, and where it decides a match alone (an exact
// literal, a plan of blocks) it must agree with regexec.
#include <regex.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "text/sed/literal.h"

int sed_main(int argc, char** argv);

namespace {

void check_literal_filter(const std::string& pattern, const char* input, size_t n) {
    // regexec reads a terminated string (the sanitizer checks it so).
    std::string copy(input, n);
    const char* text = copy.c_str();
    for (int flags : {0, REG_EXTENDED, REG_ICASE, REG_EXTENDED | REG_ICASE}) {
        LiteralFilter f;
        literal_filter_build(&f, pattern.c_str(), flags & REG_EXTENDED, flags & REG_ICASE);
        regex_t re;
        if (regcomp(&re, pattern.c_str(), flags | REG_NOSUB) != 0) continue;
        regmatch_t m[1];
        m[0].rm_so = 0;
        m[0].rm_eo = static_cast<regoff_t>(n);
        bool match = regexec(&re, text, 1, m, REG_STARTEND) == 0;
        regfree(&re);
        std::string hay(text, n);
        if (f.icase) literal_fold(hay.data(), text, n);
        if (match && !f.needles.empty() &&
            !(literal_filter_hit(f, hay.data(), n) && literal_filter_order(f, hay.data(), n)))
            abort();
        if (literal_order_decides(f, text, n) && literal_plan_match(f, hay.data(), n) != match) abort();
        if (f.exact && !memchr(text, '\0', n) && (literal_find(f, 0, hay.data(), n) != nullptr) != match) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    size_t slen = strnlen(text, size);
    std::string script(text, slen);
    size_t rest = slen < size ? slen + 1 : size;
    fuzz_in_child(data + rest, size - rest, [&] {
        // In the child, so that the alarm also ends a slow regexec.
        check_literal_filter(script, text + rest, size - rest);
        char* argv[] = {const_cast<char*>("sed"), const_cast<char*>("-e"), script.data(), nullptr};
        optind = 0;
        return sed_main(3, argv);
    });
    return 0;
}
