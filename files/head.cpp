// head: the first N lines or bytes of each input, or all but the last N.
#include <getopt.h>

#include <deque>

#include "core/omnibin.h"

namespace {

constexpr uint64_t MAX_BUT_LAST = 536870910;

struct HeadState {
    uint64_t count = 10;
    bool bytes = false;
    bool but_last = false;
};

void out_or_fail(const void* p, size_t n) {
    if (n && fwrite_unlocked(p, 1, n, stdout) != n) fail_stdout_write();
}

// Copies the first count lines (or bytes). On a seekable input the offset
// is left just past what was printed, so a following reader continues there.
bool head_first(int fd, const char* name, const HeadState& st) {
    BlockReader in(fd);
    uint64_t left = st.count;
    while (left) {
        ssize_t r = in.next();
        const char* buf = reinterpret_cast<const char*>(in.data());
        if (r == 0) return true;
        if (r < 0) {
            warn_errno_str(name);
            return false;
        }
        size_t n = static_cast<size_t>(r), take = n;
        if (st.bytes) {
            if (take > left) take = static_cast<size_t>(left);
            left -= take;
        } else {
            const char* p = buf;
            const char* end = buf + n;
            while (left && (p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
                p++;
                left--;
            }
            take = left ? n : static_cast<size_t>(p - buf);
        }
        out_or_fail(buf, take);
        if (take < n) lseek(fd, -static_cast<off_t>(n - take), SEEK_CUR);
    }
    return true;
}

// Prints everything but the last count lines (or bytes): data is held until
// enough newer data has arrived to prove it is not among the last ones.
bool head_but_last(int fd, const char* name, const HeadState& st) {
    BlockReader in(fd);
    std::string held;          // bytes not yet printed, from offset start on
    size_t start = 0;
    std::deque<size_t> ends;   // offsets in held just past each held newline
    bool ok = true;
    for (;;) {
        ssize_t r = in.next();
        const char* buf = reinterpret_cast<const char*>(in.data());
        if (r == 0) break;
        if (r < 0) {
            warn_errno_str(name);
            ok = false;
            break;
        }
        if (st.bytes) {
            held.append(buf, static_cast<size_t>(r));
            if (held.size() > st.count) {
                size_t n = held.size() - static_cast<size_t>(st.count);
                out_or_fail(held.data(), n);
                held.erase(0, n);
            }
            continue;
        }
        size_t base = held.size();
        held.append(buf, static_cast<size_t>(r));
        for (const char* p = buf; (p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(buf + r - p))));) {
            p++;
            ends.push_back(base + static_cast<size_t>(p - buf));
        }
        size_t upto = start;
        while (ends.size() > st.count) {
            upto = ends.front();
            ends.pop_front();
        }
        out_or_fail(held.data() + start, upto - start);
        start = upto;
        if (start > held.size() / 2 && start > 65536) {
            held.erase(0, start);
            for (size_t& e : ends) e -= start;
            start = 0;
        }
    }
    // An unterminated last line counts as one of the last lines.
    bool partial = held.size() > (ends.empty() ? start : ends.back());
    if (!st.bytes && partial) {
        if (!st.count)
            out_or_fail(held.data() + start, held.size() - start);
        else if (ends.size() == st.count)
            out_or_fail(held.data() + start, ends.front() - start);
    }
    return ok;
}

}  // namespace

int head_main(int, char** argv) {
    HeadState st;
    const char* count_text = nullptr;
    // Old form: head -5 means head -n 5.
    if (argv[1] && argv[1][0] == '-' && argv[1][1] >= '0' && argv[1][1] <= '9') {
        count_text = argv[1] + 1;
        argv[1] = argv[0];
        argv++;
    }
    int argc = 0;
    while (argv[argc]) argc++;
    bool quiet = false, verbose = false;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "n:c:qv")) != -1) {
        switch (c) {
        case 'n':
        case 'c':
            st.bytes = c == 'c';
            count_text = optarg;
            break;
        case 'q':
            quiet = true;
            verbose = false;
            break;
        case 'v':
            verbose = true;
            quiet = false;
            break;
        default:
            print_usage_and_exit();
        }
    }
    if (count_text) {
        if (*count_text == '-') {
            st.but_last = true;
            count_text++;
        }
        st.count = parse_u64_dec_sfx(count_text, block_suffixes);
        if (st.but_last && st.count > MAX_BUT_LAST) fail_msg("count is too big: %llu", static_cast<unsigned long long>(st.count));
    }
    argv += optind;
    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    if (!*argv) argv = stdin_only;
    bool headers = verbose || (!quiet && argv[1]);
    const char* header_fmt = "==> %s <==\n";
    int status = 0;
    for (; *argv; argv++) {
        FILE* f = file_or_stdin(*argv);
        if (!f) {
            status = 1;
            continue;
        }
        bool is_stdin = f == stdin;
        const char* name = is_stdin ? "standard input" : *argv;
        if (headers) {
            printf(header_fmt, name);
            header_fmt = "\n==> %s <==\n";
        }
        bool ok = st.but_last ? head_but_last(fileno(f), name, st) : head_first(fileno(f), name, st);
        if (!ok) status = 1;
        if (fflush(stdout) != 0) fail_stdout_write();
        if (!is_stdin) fclose(f);
    }
    return status;
}
