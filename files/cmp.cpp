// cmp: compare two files byte by byte.
#include <algorithm>

#include "core/omnibin.h"

// Compares two inputs block by block and reports the first difference, each differing byte, or
// just the exit status. Each round refills whichever buffer is used up, measures the equal run at
// the front of both, and moves both positions on by the same step. The byte and line counters
// start at 1 and follow those steps. The status is 0 for equal, 1 for different and 2 for trouble.
constexpr char CMP_OPTS[] = "^sln:+\0-1:?2:l--s:s--l";

enum : unsigned {
    OPT_SILENT = opt_bit(CMP_OPTS, 's'),
    OPT_LIST = opt_bit(CMP_OPTS, 'l'),
    OPT_LIMIT = opt_bit(CMP_OPTS, 'n'),
};

static const char cmp_longopts[] =
    "bytes\0\1n"
    "quiet\0\0s"
    "silent\0\0s"
    "verbose\0\0l";

// One input read in large blocks.
struct CmpInput {
    FILE* f;
    const char* name;
    char buf[64 * 1024];
    // The unread bytes are buf[pos] up to buf[len]; equal values mean that a refill is due.
    size_t len, pos;
};

// Refills in when it is used up; false at end of file.
static bool fill(CmpInput* in) {
    if (in->pos < in->len) return true;
    in->len = fread(in->buf, 1, sizeof in->buf, in->f);
    in->pos = 0;
    return in->len > 0;
}

static unsigned count_newlines(const char* p, size_t n) {
    unsigned lines = 0;
    const char* end = p + n;
    while ((p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p))))) {
        lines++;
        p++;
    }
    return lines;
}

int cmp_main(int, char** argv) {
    // Status 1 already means "different", so fatal errors need their own.
    fatal_exit_code = 2;
    int limit = 0;
    unsigned opts = opt_parse_long(argv, CMP_OPTS, cmp_longopts, &limit);
    argv += optind;
    const char* name1 = argv[0];
    const char* name2 = argv[1] ? argv[1] : "-";

    unsigned char saved_dest = msg_dest;
    // Silent mode hides only the messages about opening the inputs; msg_dest is restored below,
    // before any reading.
    if (opts & OPT_SILENT) msg_dest = 0;
    // Zeroed memory makes pos equal len, so the first fill reads.
    auto* a = static_cast<CmpInput*>(zalloc_or_fail(sizeof(CmpInput)));
    auto* b = static_cast<CmpInput*>(zalloc_or_fail(sizeof(CmpInput)));
    a->name = name1;
    b->name = name2;
    a->f = file_or_stdin(name1);
    if (!a->f) common_exit();
    b->f = file_or_stdin(name2);
    if (!b->f) common_exit();
    msg_dest = saved_dest;
    // Both names stand for the same stream, so there is nothing to compare.
    if (a->f == stdin && b->f == stdin) return 0;

    bool limited = opts & OPT_LIMIT;
    uint64_t left = static_cast<uint64_t>(limit);
    uint64_t byte = 1;
    unsigned line = 1;
    int status = 0;
    while (!limited || left > 0) {
        bool more_a = fill(a), more_b = fill(b);
        if (!more_a || !more_b) {
            if (more_a == more_b) break;
            CmpInput* shorter = more_a ? b : a;
            // fread also comes back empty on a read error, so that is ruled out before the input
            // is called shorter.
            stream_check_or_fail(shorter->f, shorter->name);
            if (!(opts & OPT_SILENT)) {
                fflush(stdout);
                warn_msg("EOF on %s", shorter->name);
            }
            status = 1;
            break;
        }
        size_t n = std::min(a->len - a->pos, b->len - b->pos);
        if (limited && n > left) n = static_cast<size_t>(left);
        const char* pa = a->buf + a->pos;
        const char* pb = b->buf + b->pos;
        size_t same = 0;
        while (same + 8 <= n && memcmp(pa + same, pb + same, 8) == 0) same += 8;
        while (same < n && pa[same] == pb[same]) same++;
        if (!(opts & OPT_LIST)) line += count_newlines(pa, same);
        byte += same;
        // The step takes in the equal run and, after a difference, the differing byte too. With
        // OPT_LIST, "abc" against "aXc" has an equal run of 1, prints "2 142 130" in octal, and
        // steps by 2, so the next round starts at 'c'.
        size_t step = same;
        if (same < n) {
            status = 1;
            if (opts & OPT_SILENT) break;
            if (opts & OPT_LIST)
                printf("%llu %3o %3o\n", static_cast<unsigned long long>(byte), static_cast<unsigned char>(pa[same]),
                       static_cast<unsigned char>(pb[same]));
            else
                printf("%s %s differ: char %llu, line %u\n", name1, name2, static_cast<unsigned long long>(byte), line);
            if (!opts) break;
            byte++;
            step++;
        }
        a->pos += step;
        b->pos += step;
        // Cannot wrap below zero: n was capped at left, and step is at most n.
        if (limited) left -= step;
    }
    // When both inputs end in the same round, no check has been made yet; a read error must not
    // pass for a match.
    stream_check_or_fail(a->f, name1);
    stream_check_or_fail(b->f, name2);
    flush_stdout_and_exit(status);
}
