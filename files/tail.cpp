// tail: print the last lines or bytes of each input, or everything from a
// given line or byte on, then optionally follow the inputs as they grow,
// are truncated, replaced or appear.
#include <climits>

#include "core/omnibin.h"

namespace {

// Prints the tail of each input once and then, if asked, polls the inputs endlessly for new data.
// tail_main parses the counts into st, opens the inputs and hands each to tail_one, which seeks in
// inputs with a known size and otherwise lets tail_stream read to the end. follow relies on what
// that first pass leaves behind: a descriptor's offset marks what was already dealt with, and
// last_printed tells whose header is in effect. The routines share st and buf, so data in buf
// lasts only until the next read.
constexpr char TAIL_OPTS[] = "^fc:n:qs:+vF\0Ff";

enum : unsigned {
    OPT_F = opt_bit(TAIL_OPTS, 'f'),
    OPT_C = opt_bit(TAIL_OPTS, 'c'),
    OPT_N = opt_bit(TAIL_OPTS, 'n'),
    OPT_Q = opt_bit(TAIL_OPTS, 'q'),
    OPT_S = opt_bit(TAIL_OPTS, 's'),
    OPT_V = opt_bit(TAIL_OPTS, 'v'),
    OPT_RETRY = opt_bit(TAIL_OPTS, 'F'),
};

struct TailInput {
    const char* name;
    // Negative while the name cannot be opened; such entries stay in the list just with -F, so
    // that follow can try again.
    int fd;
    int replacement = -1;   // a new file under the name, read once the old one is drained
    bool gone_reported = false;
};

struct TailState {
    uint32_t count = 10;
    bool from_top = false, bytes = false;
    // Headers appear when there are more inputs than this: 1 by default, 0 with -v, UINT_MAX with
    // -q.
    unsigned header_threshold = 1;
    int status = 0;
    const char* header_fmt = "==> %s <==\n";
};

TailState st;
char buf[64 * 1024];

void write_header(const char* fmt, const char* name) {
    char* text = asprintf_or_fail(fmt, name);
    write_or_fail(1, text, strlen(text));
    free(text);
}

// A leading plus also switches st.from_top on, while 5 and -5 give the same count.
uint32_t parse_count(const char* text) {
    if (*text == '+') {
        st.from_top = true;
        text++;
    } else if (*text == '-') {
        text++;
    }
    return parse_dec_sfx(text, block_suffixes);
}

// The last lines of a seekable file: read back from the end in blocks until
// enough newlines were seen, however long the lines are.
void tail_lines_seekable(int fd, off_t size) {
    // With six bytes holding the lines a, b and c and a count of 2, the newline at 5 is skipped,
    // those at 3 and 1 are counted, and start becomes 2, the first byte of b. With too few
    // newlines start stays 0 and the whole file is printed.
    off_t pos = size, start = 0;
    uint32_t need = st.count;
    while (pos > 0 && need) {
        size_t chunk = pos < static_cast<off_t>(sizeof buf) ? static_cast<size_t>(pos) : sizeof buf;
        pos -= static_cast<off_t>(chunk);
        ssize_t r = pread(fd, buf, chunk, pos);
        if (r != static_cast<ssize_t>(chunk)) {
            warn_errno_str("read error");
            st.status = 1;
            return;
        }
        for (size_t i = chunk; i-- > 0;) {
            if (buf[i] != '\n' || pos + static_cast<off_t>(i) == size - 1) continue;  // a final newline ends, not separates
            if (--need == 0) {
                start = pos + static_cast<off_t>(i) + 1;
                break;
            }
        }
    }
    lseek(fd, start, SEEK_SET);
    if (copy_fd(fd, 1, 0) < 0) st.status = 1;
}

// Reads the input to its end: from the top it prints as it reads, otherwise
// it keeps the last count lines (or bytes) and prints them at the end.
void tail_stream(int fd) {
    std::string kept;
    size_t start = 0;      // kept data begins here
    uint64_t newlines = 0; // newlines in kept[start..]
    // Number of the line or byte that comes next, counted from 1: +3 skips two, and +1 or +0 skips
    // nothing.
    uint64_t seen = 1;
    for (;;) {
        ssize_t r = read_fully(fd, buf, sizeof buf);
        if (r == 0) break;
        if (r < 0) {
            warn_errno_str("read error");
            st.status = 1;
            break;
        }
        const char* p = buf;
        size_t n = static_cast<size_t>(r);
        if (st.from_top) {
            if (st.bytes) {
                while (seen < st.count && n) {
                    size_t skip = std::min<uint64_t>(st.count - seen, n);
                    p += skip, n -= skip, seen += skip;
                }
            } else {
                while (seen < st.count && n) {
                    const char* nl = static_cast<const char*>(memchr(p, '\n', n));
                    if (!nl) {
                        // The line goes on in the next block, so the rest of this one is dropped
                        // and seen stays as it is.
                        n = 0;
                        break;
                    }
                    n -= static_cast<size_t>(nl + 1 - p);
                    p = nl + 1;
                    seen++;
                }
            }
            write_or_fail(1, p, n);
            continue;
        }
        if (st.count == 0) continue;
        kept.append(p, n);
        if (st.bytes) {
            if (kept.size() - start > st.count) start = kept.size() - st.count;
        } else {
            for (const char* q = p; (q = static_cast<const char*>(memchr(q, '\n', static_cast<size_t>(p + n - q)))); q++)
                newlines++;
            // An unterminated last line counts as a line.
            uint64_t lines = newlines + (kept.back() != '\n');
            // The count is at least 1 here, so lines is at least 2 and a newline remains to be
            // found, which keeps nl from being null.
            while (lines > st.count) {
                const char* nl = static_cast<const char*>(memchr(kept.data() + start, '\n', kept.size() - start));
                start = static_cast<size_t>(nl + 1 - kept.data());
                newlines--;
                lines--;
            }
        }
        // Erasing waits until the dropped part is over 64 KiB and over half of kept, so less is
        // moved than is discarded.
        if (start > 65536 && start > kept.size() / 2) {
            kept.erase(0, start);
            start = 0;
        }
    }
    if (!st.from_top) write_or_fail(1, kept.data() + start, kept.size() - start);
}

void tail_one(int fd) {
    if (!st.from_top) {
        // Pipes fail to seek and some special files report size 0; both go to tail_stream.
        off_t size = lseek(fd, 0, SEEK_END);
        if (size > 0) {
            // The offset is already at the end, so follow will print just what is added later.
            if (st.count == 0) return;
            if (st.bytes) {
                lseek(fd, size > static_cast<off_t>(st.count) ? size - static_cast<off_t>(st.count) : 0, SEEK_SET);
                if (copy_fd(fd, 1, st.count) < 0) st.status = 1;
            } else {
                tail_lines_seekable(fd, size);
            }
            return;
        }
    }
    tail_stream(fd);
}

// Compares device and inode, since a renamed file keeps them while a new one under the name has
// others. Also false when the name no longer exists.
bool same_file(int fd, const char* name) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void follow(std::vector<TailInput>& ins, unsigned sleep_secs, bool retry, int last_printed) {
    for (;;) {
        sleep(sleep_secs);
        for (TailInput& in : ins) {
            bool is_stdin = strcmp(in.name, "-") == 0;
            // A pending replacement blocks another open until it has taken over.
            if (retry && !is_stdin && in.replacement < 0 && (in.fd < 0 || !same_file(in.fd, in.name))) {
                int nfd = open(in.name, O_RDONLY);
                if (nfd >= 0) {
                    warn_msg("%s has %s; following end of new file", in.name, in.fd < 0 ? "appeared" : "been replaced");
                    if (in.fd < 0)
                        in.fd = nfd;
                    else
                        in.replacement = nfd;
                    in.gone_reported = false;
                } else if (in.fd >= 0 && !in.gone_reported) {
                    warn_errno("%s has been renamed or deleted", in.name);
                    in.gone_reported = true;
                }
            }
            if (in.fd < 0) continue;
            bool header_pending = ins.size() > st.header_threshold;
            for (;;) {
                struct stat sb;
                off_t at = lseek(in.fd, 0, SEEK_CUR);
                // A size below the offset means the file was cut short, so reading restarts at its
                // beginning; with size 0 the offset is left alone.
                if (fstat(in.fd, &sb) == 0 && sb.st_size > 0 && sb.st_size < at) lseek(in.fd, 0, SEEK_SET);
                ssize_t r = read_fully(in.fd, buf, sizeof buf);
                if (r < 0) {
                    warn_errno_str("read error");
                    st.status = 1;
                    // An error counts as end of data, so a waiting replacement can still take
                    // over.
                    r = 0;
                }
                if (r > 0) {
                    // The header waits for data, and is left out when this input was also the last
                    // one printed.
                    if (header_pending && in.fd != last_printed) {
                        write_header("\n==> %s <==\n", strcmp(in.name, "-") == 0 ? "standard input" : in.name);
                        last_printed = in.fd;
                    }
                    header_pending = false;
                    write_or_fail(1, buf, static_cast<size_t>(r));
                    continue;
                }
                if (in.replacement < 0) break;
                // in.fd keeps its number, so last_printed still matches; the loop then reads the
                // new file in the same round.
                move_fd(in.replacement, in.fd);
                in.replacement = -1;
            }
        }
    }
}

}  // namespace

int tail_main(int, char** argv) {
    st = TailState();
    const char* old_count = nullptr;
    // Old form: tail -5 or tail +5 as the first argument.
    if (argv[1] && (argv[1][0] == '-' || argv[1][0] == '+') && argv[1][1] >= '0' && argv[1][1] <= '9') {
        old_count = argv[1];
        // Moves the program name over the count, so opt_parse does not see the old form.
        argv[1] = argv[0];
        argv++;
    }
    const char *c_arg = nullptr, *n_arg = nullptr;
    int sleep_secs = 1;
    unsigned opts = opt_parse(argv, TAIL_OPTS, &c_arg, &n_arg, &sleep_secs);
    argv += optind;
    if (old_count) st.count = parse_count(old_count);
    if (n_arg) st.count = parse_count(n_arg);
    if (c_arg) {
        st.count = parse_count(c_arg);
        st.bytes = true;
    }
    if (opts & OPT_V) st.header_threshold = 0;
    if (opts & OPT_Q) st.header_threshold = UINT_MAX;
    bool following = opts & OPT_F;
    bool retry = opts & OPT_RETRY;

    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    if (!*argv) argv = stdin_only;
    std::vector<TailInput> ins;
    for (; *argv; argv++) {
        bool is_stdin = strcmp(*argv, "-") == 0;
        if (is_stdin) {
            struct stat sb;
            // A pipe on standard input turns following off for every input, not just this one.
            if (fstat(0, &sb) == 0 && S_ISFIFO(sb.st_mode)) following = false;
        }
        int fd = fd_or_stdin(*argv);
        if (fd < 0 && !retry) {
            st.status = 1;
            continue;
        }
        ins.push_back(TailInput{*argv, fd});
    }
    if (ins.empty()) fail_msg("no files");

    int last_printed = -1;
    for (TailInput& in : ins) {
        if (in.fd < 0) continue;
        const char* label = strcmp(in.name, "-") == 0 ? "standard input" : in.name;
        if (ins.size() > st.header_threshold) {
            write_header(st.header_fmt, label);
            st.header_fmt = "\n==> %s <==\n";
        }
        tail_one(in.fd);
        last_printed = in.fd;
    }
    if (!following) return st.status;
    follow(ins, static_cast<unsigned>(sleep_secs), retry, last_printed);
}
