// tee: copy standard input to standard output and to files.
#include <csignal>

#include "core/omnibin.h"

constexpr char TEE_OPTS[] = "ia";

enum : unsigned { OPT_IGNORE_INT = opt_bit(TEE_OPTS, 'i'), OPT_APPEND = opt_bit(TEE_OPTS, 'a') };

int tee_main(int, char** argv) {
    unsigned opts = opt_parse(argv, TEE_OPTS);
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

    // An output whose write fails is reported once, with the error of that
    // write, and written no more; the others still get everything.
    std::vector<bool> failed(outputs.size());
    static char buf[64 * 1024];
    ssize_t n;
    while ((n = read_retry(0, buf, sizeof buf)) > 0) {
        for (size_t i = 0; i < outputs.size(); i++) {
            if (failed[i]) continue;
            errno = 0;
            if (fwrite(buf, 1, static_cast<size_t>(n), outputs[i]) == static_cast<size_t>(n)) continue;
            if (errno == 0) errno = EIO;
            warn_errno_str(names[i]);
            failed[i] = true;
            status = 1;
            // "-" names standard output again: it is the same stream.
            for (size_t k = 0; k < outputs.size(); k++)
                if (outputs[k] == outputs[i]) failed[k] = true;
            clearerr(outputs[i]);
        }
    }
    if (n < 0) {
        warn_errno_str("standard input");
        status = 1;
    }

    stream_check_or_fail(stdin, "standard input");
    for (size_t i = 1; i < outputs.size(); i++) {
        if (outputs[i] == stdout) continue;
        if (!failed[i]) stream_check_or_fail(outputs[i], names[i]);
        if (fclose(outputs[i]) != 0 && !failed[i]) fail_errno_str(names[i]);
    }
    flush_stdout_and_exit(status);
}
