// tee: copy standard input to standard output and to files.
#include <csignal>

#include "core/omnibin.h"

enum : unsigned { OPT_IGNORE_INT = 1, OPT_APPEND = 2 };

int tee_main(int, char** argv) {
    unsigned opts = opt_parse(argv, "ia");
    argv += optind;
    if (opts & OPT_IGNORE_INT) signal(SIGINT, SIG_IGN);

    int status = 0;
    // Standard output first; a file that cannot be opened is left out and
    // the others are still written.
    std::vector<FILE*> outputs{stdout};
    std::vector<const char*> names{"standard output"};
    for (; *argv; argv++) {
        FILE* f = strcmp(*argv, "-") == 0 ? stdout : fopen_or_warn(*argv, (opts & OPT_APPEND) ? "a" : "w");
        if (!f) {
            status = 1;
            continue;
        }
        outputs.push_back(f);
        names.push_back(*argv);
    }
    for (FILE* f : outputs) setvbuf(f, nullptr, _IONBF, 0);

    static char buf[64 * 1024];
    ssize_t n;
    while ((n = read_retry(0, buf, sizeof buf)) > 0)
        for (FILE* f : outputs) fwrite(buf, 1, static_cast<size_t>(n), f);
    if (n < 0) {
        warn_errno_str("standard input");
        status = 1;
    }

    stream_check_or_fail(stdin, "standard input");
    for (size_t i = 1; i < outputs.size(); i++) {
        if (outputs[i] == stdout) continue;
        stream_check_or_fail(outputs[i], names[i]);
        if (fclose(outputs[i]) != 0) fail_errno_str(names[i]);
    }
    flush_stdout_and_exit(status);
}
