// seq: print a sequence of numbers from FIRST to LAST in steps of INC.
#include <cmath>

#include "core/omnibin.h"

namespace {

constexpr char SEQ_OPTS[] = "+ws:";

enum : unsigned { OPT_W = opt_bit(SEQ_OPTS, 'w'), OPT_S = opt_bit(SEQ_OPTS, 's') };

double number_or_usage(const char* s) {
    char* end;
    errno = 0;
    double v = strtod(s, &end);
    if (errno || end == s || *end) print_usage_and_exit();
    return v;
}

// Digits after the decimal point of a number text.
int decimals(const char* s) {
    const char* dot = strchr(s, '.');
    if (!dot) return 0;
    int n = 0;
    for (dot++; *dot >= '0' && *dot <= '9'; dot++) n++;
    return n;
}

int integer_width(const char* s) {
    const char* dot = strchr(s, '.');
    return static_cast<int>(dot ? static_cast<size_t>(dot - s) : strlen(s));
}

bool negative_number(const char* s) { return s[0] == '-' && ((s[1] >= '0' && s[1] <= '9') || s[1] == '.'); }

}  // namespace

int seq_main(int argc, char** argv) {
    // Negative numbers are operands, not options: scanning stops at the first.
    std::vector<char*> args(argv, argv + argc + 1);
    static char end_of_options[] = "--";
    for (int i = 1; i < argc; i++) {
        if (negative_number(argv[i])) {
            bool is_sep_arg = strcmp(argv[i - 1], "-s") == 0 || strcmp(argv[i - 1], "-ws") == 0;
            if (!is_sep_arg) args.insert(args.begin() + i, end_of_options);
            break;
        }
        if (strcmp(argv[i], "--") == 0 || argv[i][0] != '-') break;
    }
    argv = args.data();
    const char* sep = "\n";
    unsigned opts = opt_parse(argv, SEQ_OPTS, &sep);
    argv += optind;
    int n = 0;
    while (argv[n]) n++;
    if (n < 1 || n > 3) print_usage_and_exit();
    double first = 1, inc = 1, last = number_or_usage(argv[n - 1]);
    if (n >= 2) first = number_or_usage(argv[0]);
    if (n == 3) inc = number_or_usage(argv[1]);
    int prec = 0, width = 0;
    for (int i = 0; i < n - 1; i++) prec = std::max(prec, decimals(argv[i]));
    if (opts & OPT_W) {
        for (int i = 0; i < n; i++) width = std::max(width, integer_width(argv[i]));
        if (prec) width += prec + 1;
    }
    // Values are computed afresh each time; a small tolerance keeps a last
    // value that rounding put just past LAST (0.1 + 2 * 0.1 > 0.3).
    double slack = std::fabs(inc) * 1e-9;
    const char* lead = "";
    bool any = false;
    for (unsigned long long i = 0;; i++) {
        double v = first + static_cast<double>(i) * inc;
        if (inc >= 0 ? v > last + slack : v < last - slack) break;
        // A failed write ends the sequence (an endless one too).
        if (printf("%s%0*.*f", lead, width, prec, v) < 0) fail_stdout_write();
        lead = sep;
        any = true;
    }
    if (any && putchar('\n') == EOF) fail_stdout_write();
    flush_stdout_and_exit(0);
}
