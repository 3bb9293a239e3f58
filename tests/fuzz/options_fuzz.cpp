// libFuzzer target: the option-string parser. The input is an option
// string (its two parts as '^' gives them, NUL between) up to a byte 0x01,
// then the arguments, one per line. Every pointer the string may ask for
// points to a slot large enough for any result kind. Each run is in a
// child (fuzz_support.h), since lists of arguments are allocated and
// getopt keeps state: a crash or a sanitizer report is a finding, a usage
// error is not.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* mark = memchr(text, 1, size);
    size_t olen = mark ? static_cast<size_t>(static_cast<const char*>(mark) - text) : size;
    std::string opts(text, olen);
    opts.append(2, '\0');
    std::vector<std::string> words{"prog"};
    std::string cur;
    for (size_t i = olen + 1; i < size; i++) {
        if (text[i] == '\n') {
            words.push_back(cur);
            cur.clear();
        } else if (text[i]) {
            cur += text[i];
        }
    }
    if (mark) words.push_back(cur);
    fuzz_in_child("", 0, [&] {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        static union {
            char* str;
            ListNode* list;
            int num;
            char pad[16];
        } slots[80];
        void* ptrs[80];
        for (int i = 0; i < 80; i++) ptrs[i] = &slots[i];
        current_applet = "prog";
        optind = 0;
        uint32_t mask = opt_parse_ptrs(argv.data(), opts.data(), nullptr, ptrs, 80);
        if (mask != opt_mask) abort();
        return 0;
    });
    return 0;
}
