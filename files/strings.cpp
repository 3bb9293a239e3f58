// strings: print the runs of printable characters found in binary data.
#include "core/omnibin.h"

namespace {

// Scans each input byte by byte and prints the stretches of printable characters that reach a
// minimum length. A stretch is held in run until it is long enough, then goes out after its
// optional name and offset, and its remaining bytes follow as they arrive. An input that cannot be
// opened or read sets the exit status to 1 without stopping the others.
constexpr char STRINGS_OPTS[] = "afon:t:";

enum : unsigned {
    OPT_A = opt_bit(STRINGS_OPTS, 'a'),
    OPT_F = opt_bit(STRINGS_OPTS, 'f'),
    OPT_O = opt_bit(STRINGS_OPTS, 'o'),
    OPT_N = opt_bit(STRINGS_OPTS, 'n'),
    OPT_T = opt_bit(STRINGS_OPTS, 't'),
};

bool printable(unsigned char c) { return (c >= 32 && c <= 126) || c == '\t'; }

}  // namespace

int strings_main(int, char** argv) {
    const char *len_arg = nullptr, *radix_arg = nullptr;
    unsigned opts = opt_parse(argv, STRINGS_OPTS, &len_arg, &radix_arg);
    argv += optind;
    size_t min_len = len_arg ? parse_dec_range(len_arg, 1, 2147483647) : 4;
    const char* offset_fmt = nullptr;
    if (opts & OPT_T) {
        if (strcmp(radix_arg, "o") == 0) offset_fmt = "%7llo ";
        else if (strcmp(radix_arg, "d") == 0) offset_fmt = "%7llu ";
        else if (strcmp(radix_arg, "x") == 0) offset_fmt = "%7llx ";
        else print_usage_and_exit();
    } else if (opts & OPT_O) {
        offset_fmt = "%7llo ";
    }
    const char* name_fmt = "%s: ";
    static char stdin_name[] = "standard input";
    static char* stdin_only[] = {stdin_name, nullptr};
    bool from_stdin = !*argv;
    if (from_stdin) {
        argv = stdin_only;
        name_fmt = "{%s}: ";
    }
    int status = 0;
    std::string run;
    static unsigned char buf[64 * 1024];
    for (; *argv; argv++) {
        FILE* f = from_stdin ? stdin : file_or_stdin(*argv);
        if (!f) {
            status = 1;
            continue;
        }
        unsigned long long offset = 0, run_start = 0;
        bool printed = false;
        // Cleared once per input and not per read, so a stretch can span two buffer fills but not
        // two files.
        run.clear();
        for (;;) {
            size_t n = fread_unlocked(buf, 1, sizeof buf, f);
            if (n == 0) break;
            for (size_t i = 0; i < n; i++, offset++) {
                unsigned char c = buf[i];
                if (printable(c)) {
                    // Once the minimum is reached, later bytes bypass run, so it never holds more
                    // than min_len bytes however long the stretch is.
                    if (printed) {
                        putchar_unlocked(c);
                        continue;
                    }
                    // With a minimum of 4, the bytes ab, NUL, abcd drop ab and print abcd with
                    // offset 3.
                    if (run.empty()) run_start = offset;
                    run += static_cast<char>(c);
                    if (run.size() >= min_len) {
                        if (opts & OPT_F) printf(name_fmt, *argv);
                        if (offset_fmt) printf(offset_fmt, run_start);
                        fwrite_unlocked(run.data(), 1, run.size(), stdout);
                        printed = true;
                    }
                    continue;
                }
                if (printed) putchar_unlocked('\n');
                printed = false;
                run.clear();
            }
        }
        // A stretch that reaches the end of the input has no byte after it to trigger the newline.
        if (printed) putchar_unlocked('\n');
        if (ferror(f)) {
            warn_errno_str(*argv);
            status = 1;
        }
        if (f != stdin) fclose(f);
    }
    flush_stdout_and_exit(status);
}
