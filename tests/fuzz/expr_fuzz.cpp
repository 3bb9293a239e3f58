// libFuzzer target: expr on the arguments given by the input, one per line.
// Every outcome is a value or a fatal error with status 2, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

int expr_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> words{"expr"};
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(cur);
            cur.clear();
        } else if (c != '\0') {
            cur += c;
        }
    }
    words.push_back(cur);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    FILE* saved = stdout;
    static FILE* sink = fopen("/dev/null", "w");
    stdout = sink;
    int r = fuzz_call([&] {
        optind = 0;
        return expr_main(static_cast<int>(argv.size() - 1), argv.data());
    });
    stdout = saved;
    if (r != 0 && r != 1 && r != 2 && r != 2 + 256) abort();
    return 0;
}
