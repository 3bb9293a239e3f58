// dd: copy data block by block with chosen block sizes, counts, offsets and
// conversions, reporting the records read and written.
#include <climits>
#include <csignal>
#include <sys/mman.h>

#include "core/omnibin.h"

namespace {

// Copies from descriptor 0 to descriptor 1 in a single loop, after the operands are parsed and any
// named files moved onto those two descriptors. Each pass reads at most one input block, converts
// it in place, then either writes it directly or gathers it in a second buffer until an output
// block is full. Opening, truncating, skipping and seeking come before the loop, flushing and
// syncing after it. The counters in stats are shared with the signal handler, which can print them
// during the copy.
enum : unsigned {
    CONV_NOTRUNC = 1, CONV_SYNC = 2, CONV_NOERROR = 4, CONV_FSYNC = 8, CONV_SWAB = 16,
    IF_SKIP_BYTES = 32, IF_COUNT_BYTES = 64, IF_FULLBLOCK = 128, IF_DIRECT = 256,
    OF_SEEK_BYTES = 512, OF_APPEND = 1024, OF_DIRECT = 2048,
};

// Tables of these end with a null name, which is what stops the search in parse_words.
struct FlagWord {
    const char* name;
    unsigned bit;
};
constexpr FlagWord conv_words[] = {{"notrunc", CONV_NOTRUNC}, {"sync", CONV_SYNC}, {"noerror", CONV_NOERROR},
                                   {"fsync", CONV_FSYNC},     {"swab", CONV_SWAB},  {nullptr, 0}};
constexpr FlagWord iflag_words[] = {{"skip_bytes", IF_SKIP_BYTES}, {"count_bytes", IF_COUNT_BYTES},
                                    {"fullblock", IF_FULLBLOCK},   {"direct", IF_DIRECT},
                                    {nullptr, 0}};
constexpr FlagWord oflag_words[] = {{"seek_bytes", OF_SEEK_BYTES}, {"append", OF_APPEND}, {"direct", OF_DIRECT}, {nullptr, 0}};

// A full record is exactly one block of ibs or obs bytes; anything else is counted as partial.
struct Stats {
    uint64_t in_full, in_partial, out_full, out_partial;
};
// Also read by the SIGUSR1 handler; it is updated between system calls.
Stats stats;

// Async-signal-safe: built with plain digit conversion, written with one write.
void print_stats() {
    // Large enough: four 64-bit numbers take at most 80 digits and the fixed text 27 characters.
    char buf[160];
    char* p = buf;
    auto num = [&p, &buf](uint64_t v) { p = uint_text_to_buf(v, p, sizeof buf - static_cast<size_t>(p - buf)); };
    auto text = [&p](const char* s) {
        while (*s) *p++ = *s++;
    };
    num(stats.in_full);
    text("+");
    num(stats.in_partial);
    text(" records in\n");
    num(stats.out_full);
    text("+");
    num(stats.out_partial);
    text(" records out\n");
    write_fully(2, buf, static_cast<size_t>(p - buf));
}

void on_usr1(int) {
    // The signal may arrive between a failed call and the main loop's look at errno, so the
    // handler must leave errno as it was.
    int saved = errno;
    print_stats();
    errno = saved;
}

// Returns the bits of all words in the comma-separated list, so "notrunc,sync" gives 1 | 2 = 3.
// The bits differ across the three tables, which lets the caller keep them in one flags word.
unsigned parse_words(const char* list, const FlagWord* words, const char* what) {
    unsigned bits = 0;
    std::string copy(list);
    char* save = nullptr;
    for (char* w = strtok_r(copy.data(), ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
        const FlagWord* f = words;
        while (f->name && strcmp(f->name, w) != 0) f++;
        if (!f->name) fail_msg("invalid argument '%s' to '%s'", w, what);
        bits |= f->bit;
    }
    return bits;
}

// The memory comes from mmap or from the heap depending on size, and the caller is not told which;
// the buffers are kept until the program ends.
void* block_buffer(size_t n) {
    if (n >= static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        // Page-aligned, as O_DIRECT needs.
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) out_of_memory();
        return p;
    }
    return alloc_or_fail(n);
}

// Drops O_DIRECT from a descriptor after it refused an unaligned transfer.
bool drop_direct(int fd, bool* direct) {
    // Reads errno, so it must directly follow the failed call. Clearing the flag limits this to
    // one retry; a second EINVAL is reported as a real error.
    if (!*direct || errno != EINVAL) return false;
    *direct = false;
    // F_SETFL replaces the whole set of status flags, so the current ones are read first to keep
    // others such as O_APPEND.
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0;
}

// Writes to descriptor 1 and counts what went out. obs and out_direct have no defaults and must be
// set before the first write_block.
struct Copier {
    const char* out_name = "standard output";
    size_t obs;
    bool out_direct;
    // Writes n bytes; false after "error writing" when not all went out.
    bool write_block(const char* p, size_t n) {
        ssize_t w = write_fully(1, p, n);
        if (w < 0 && drop_direct(1, &out_direct)) w = write_fully(1, p, n);
        if (w != static_cast<ssize_t>(n)) {
            // A short write may leave errno at 0; a full device is then given as the reason.
            if (w >= 0 && errno == 0) errno = ENOSPC;
            warn_errno("error writing '%s'", out_name);
            return false;
        }
        if (n == obs)
            stats.out_full++;
        else
            stats.out_partial++;
        return true;
    }
};

}  // namespace

int dd_main(int, char** argv) {
    size_t ibs = 512, obs = 512;
    uint64_t count = 0, skip = 0, seek = 0;
    bool count_given = false, seek_given = false;
    const char *in_name = nullptr, *out_name = nullptr;
    unsigned flags = 0;
    // The counters are global, so they are cleared before the handler is installed and the copy
    // starts.
    stats = Stats{};

    for (argv++; *argv; argv++) {
        // Splits at the first '=', so a file name may itself contain one.
        char* eq = strchr(*argv, '=');
        if (!eq) print_usage_and_exit();
        std::string_view key(*argv, static_cast<size_t>(eq - *argv));
        const char* val = eq + 1;
        // Later operands win: bs=4096 ibs=512 leaves 512 and 4096, while ibs=512 bs=4096 makes
        // both 4096.
        if (key == "if") in_name = val;
        else if (key == "of") out_name = val;
        else if (key == "bs") ibs = obs = parse_u32(val, 10, 1, INT_MAX, dd_suffixes);
        else if (key == "ibs") ibs = parse_u32(val, 10, 1, INT_MAX, dd_suffixes);
        else if (key == "obs") obs = parse_u32(val, 10, 1, INT_MAX, dd_suffixes);
        else if (key == "count") count = parse_u64_dec_sfx(val, dd_suffixes), count_given = true;
        else if (key == "skip") skip = parse_u64_dec_sfx(val, dd_suffixes);
        else if (key == "seek") seek = parse_u64_dec_sfx(val, dd_suffixes), seek_given = true;
        else if (key == "conv") flags |= parse_words(val, conv_words, "conv");
        else if (key == "iflag") flags |= parse_words(val, iflag_words, "iflag");
        else if (key == "oflag") flags |= parse_words(val, oflag_words, "oflag");
        else print_usage_and_exit();
    }

    char* ibuf = static_cast<char*>(block_buffer(ibs));
    // With equal block sizes there is no second buffer, and the null pointer tells the loop to
    // write straight from ibuf.
    char* obuf = ibs != obs ? static_cast<char*>(block_buffer(obs)) : nullptr;
    size_t oused = 0;

    struct sigaction sa = {};
    sa.sa_handler = on_usr1;
    // Restarts an interrupted read or write, so asking for statistics does not end the copy.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);

    bool in_direct = flags & IF_DIRECT;
    const char* in_label = "standard input";
    if (in_name) {
        move_fd(open_or_fail(in_name, O_RDONLY | (in_direct ? O_DIRECT : 0)), 0);
        in_label = in_name;
    }
    Copier out;
    out.obs = obs;
    out.out_direct = flags & OF_DIRECT;
    if (out_name) {
        int oflags = O_WRONLY | O_CREAT;
        // With seek the file must not be emptied on opening, since the part before the offset is
        // kept; it is cut to length below instead.
        if (!seek_given && !(flags & CONV_NOTRUNC)) oflags |= O_TRUNC;
        if (flags & OF_APPEND) oflags |= O_APPEND;
        if (out.out_direct) oflags |= O_DIRECT;
        move_fd(open_or_fail(out_name, oflags, 0666), 1);
        out.out_name = out_name;
        if (seek_given && !(flags & CONV_NOTRUNC)) {
            // seek=2 with obs=512 keeps the first 1024 bytes. A failed ftruncate is fatal only for
            // regular files and directories, as devices and pipes have no length to set.
            uint64_t at = (flags & OF_SEEK_BYTES) ? seek : seek * obs;
            struct stat sb;
            if (ftruncate(1, static_cast<off_t>(at)) != 0 && fstat(1, &sb) == 0 &&
                (S_ISREG(sb.st_mode) || S_ISDIR(sb.st_mode)))
                fail_errno_str(out_name);
        }
    }

    if (skip) {
        // skip=3 with ibs=512 is 1536 bytes, counted from the current offset, which matters when
        // standard input is already partly read.
        uint64_t bytes = (flags & IF_SKIP_BYTES) ? skip : skip * ibs;
        if (lseek(0, static_cast<off_t>(bytes), SEEK_CUR) < 0) {
            // Not seekable: read the data and drop it.
            while (bytes) {
                // The last read is shortened so that no wanted data is lost: 700 bytes with
                // ibs=512 are read as 512 and 188 if the reads are full.
                size_t want = bytes < ibs ? static_cast<size_t>(bytes) : ibs;
                ssize_t r = read_retry(0, ibuf, want);
                if (r < 0) fail_errno("error reading '%s'", in_label);
                if (r == 0) break;
                bytes -= static_cast<uint64_t>(r);
            }
        }
    }
    if (seek) lseek_or_fail(1, static_cast<off_t>((flags & OF_SEEK_BYTES) ? seek : seek * obs), SEEK_CUR);

    // Bytes are swapped in pairs within a block, so an odd length is allowed only in the last one;
    // any block after it is an error.
    bool odd_block = false;
    while (!count_given || count) {
        size_t want = ibs;
        // count=1000 in bytes with ibs=512 reads 512 and then at most 488.
        if ((flags & IF_COUNT_BYTES) && count_given && count < want) want = static_cast<size_t>(count);
        // A pipe may deliver less than a block; without fullblock such a short read still uses up
        // one of count.
        ssize_t r = (flags & IF_FULLBLOCK) ? read_fully(0, ibuf, want) : read_retry(0, ibuf, want);
        if (r < 0 && drop_direct(0, &in_direct)) r = (flags & IF_FULLBLOCK) ? read_fully(0, ibuf, want) : read_retry(0, ibuf, want);
        if (r == 0) break;
        if (r < 0) {
            if (!(flags & CONV_NOERROR)) fail_errno("error reading '%s'", in_label);
            warn_errno("error reading '%s'", in_label);
            // Steps over the unreadable block. With sync it is then replaced by ibs zero bytes,
            // which keeps later data at its offset; without sync nothing is written for it.
            lseek(0, static_cast<off_t>(ibs), SEEK_CUR);
            r = 0;
        }
        size_t n = static_cast<size_t>(r);
        if (flags & CONV_SWAB) {
            if (odd_block) fail_msg("can't swab %lu byte buffer", static_cast<unsigned long>(n));
            for (size_t i = 0; i + 1 < n; i += 2) {
                char t = ibuf[i];
                ibuf[i] = ibuf[i + 1];
                ibuf[i + 1] = t;
            }
            odd_block = n & 1;
        }
        if (count_given) count -= (flags & IF_COUNT_BYTES) ? n : 1;
        if (n == ibs)
            stats.in_full++;
        else
            stats.in_partial++;
        // Padding follows the counting, so a padded block is still a partial record and its zeros
        // do not reduce a byte count.
        if ((flags & CONV_SYNC) && n < ibs) {
            memset(ibuf + n, 0, ibs - n);
            n = ibs;
        }
        if (!obuf) {
            if (n && !out.write_block(ibuf, n)) {
                print_stats();
                return 1;
            }
            continue;
        }
        for (size_t done = 0; done < n;) {
            // With ibs=512 and obs=1000 the second input block adds 488 bytes, which completes an
            // output block, and its last 24 start the next.
            size_t take = std::min(n - done, obs - oused);
            memcpy(obuf + oused, ibuf + done, take);
            oused += take;
            done += take;
            if (oused == obs) {
                if (!out.write_block(obuf, obs)) {
                    print_stats();
                    return 1;
                }
                oused = 0;
            }
        }
    }
    // The last partial output block goes out before any sync, so it is synced too.
    if (oused && !out.write_block(obuf, oused)) {
        print_stats();
        return 1;
    }
    if ((flags & CONV_FSYNC) && fsync(1) != 0) fail_errno_str(out.out_name);
    if (close(0) != 0 && in_name) fail_errno_str(in_name);
    // Some file systems report a delayed write error only at close, so the result is checked
    // before success is returned.
    if (close(1) != 0) fail_errno_str(out.out_name);
    print_stats();
    return 0;
}
