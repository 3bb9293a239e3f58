// dmesg: print (and with -c clear) the kernel ring buffer, or set the
// console log level with -n.
#include <sys/klog.h>

#include "core/omnibin.h"

// Fetches the kernel log with one klogctl call into a buffer and writes it to stdout, line by line
// unless -r asks for the raw bytes. Setting the console level is a separate path that returns
// before the log is read.
constexpr char DMESG_OPTS[] = "cs:+n:+r";

enum : unsigned {
    OPT_CLEAR = opt_bit(DMESG_OPTS, 'c'),
    OPT_SIZE = opt_bit(DMESG_OPTS, 's'),
    OPT_LEVEL = opt_bit(DMESG_OPTS, 'n'),
    OPT_RAW = opt_bit(DMESG_OPTS, 'r'),
};
// klogctl commands.
enum : int { KLOG_READ_ALL = 3, KLOG_READ_CLEAR = 4, KLOG_CONSOLE_LEVEL = 8, KLOG_BUFFER_SIZE = 10 };

int dmesg_main(int, char** argv) {
    int size = 0, level = 0;
    unsigned opts = opt_parse(argv, DMESG_OPTS, &size, &level);
    if (opts & OPT_LEVEL) {
        if (klogctl(KLOG_CONSOLE_LEVEL, nullptr, level) != 0) fail_errno_str("klogctl");
        return 0;
    }
    if (!(opts & OPT_SIZE)) size = klogctl(KLOG_BUFFER_SIZE, nullptr, 0);
    // A failed size query gives -1 and is raised to 16 KiB here as well.
    if (size < 16 * 1024) size = 16 * 1024;
    if (size > 16 * 1024 * 1024) size = 16 * 1024 * 1024;
    std::vector<char> buf(static_cast<size_t>(size));
    // With -c the same call reads and clears, so no message can slip in between the two steps.
    int n = klogctl((opts & OPT_CLEAR) ? KLOG_READ_CLEAR : KLOG_READ_ALL, buf.data(), size);
    if (n < 0) fail_errno_str("klogctl");
    // Leaving on an empty log also keeps end[-1] below inside the buffer.
    if (n == 0) return 0;
    const char* p = buf.data();
    const char* end = p + n;
    if (opts & OPT_RAW) {
        fwrite_unlocked(p, 1, static_cast<size_t>(n), stdout);
    } else {
        // Drop the "<LEVEL>" prefix at the start of every line.
        bool line_start = true;
        while (p < end) {
            if (line_start && *p == '<') {
                const char* close = static_cast<const char*>(memchr(p, '>', static_cast<size_t>(end - p)));
                if (close) p = close + 1;
                // Clearing the flag limits the removal to one prefix per line: "<6><x>" prints
                // "<x>". Without a closing '>' the line is printed as it stands.
                line_start = false;
                continue;
            }
            const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            // The newline is part of the chunk; a last line without one runs to the end of the
            // data.
            const char* stop = nl ? nl + 1 : end;
            fwrite_unlocked(p, 1, static_cast<size_t>(stop - p), stdout);
            p = stop;
            line_start = true;
        }
    }
    if (end[-1] != '\n') putchar_unlocked('\n');
    return 0;
}
