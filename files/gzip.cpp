// gzip, gunzip and zcat: the gzip container (RFC 1952) around our DEFLATE
// codec, and the file loop that names, creates and removes files. A new
// output file only replaces anything, and the input is only removed, once
// the output is complete.
#include <csignal>
#include <memory>

#include "core/omnibin.h"
#include "files/deflate.h"

namespace {

// ---- decoding the container ----

struct DecodeIo {
    bool read_failed;
};

bool fill_from_fd(InflateContext* c) {
    size_t rest = c->in_len - c->in_pos;
    if (rest && c->in_pos) memmove(c->inbuf, c->in + c->in_pos, rest);
    c->in = c->inbuf;
    c->in_pos = 0;
    c->in_len = rest;
    size_t room = INFLATE_INBUF - rest;
    if (room > INFLATE_INBUF - 4) room = INFLATE_INBUF - 4;  // reads of at most 16380 bytes
    ssize_t n = read_retry(c->in_fd, c->inbuf + rest, room);
    if (n < 0) {
        warn_errno("read error");
        static_cast<DecodeIo*>(c->user)->read_failed = true;
        c->in_eof = true;
        return false;
    }
    if (n == 0) c->in_eof = true;
    c->in_len += static_cast<size_t>(n);
    return true;
}

bool flush_to_fd(InflateContext* c, const uint8_t* p, size_t n) {
    if (write_fully(c->out_fd, p, n) != static_cast<ssize_t>(n)) {
        warn_errno("write");
        return false;
    }
    return true;
}

uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Skips n header bytes; false when the input ends first.
bool skip_bytes(InflateContext* c, size_t n) {
    while (n) {
        if (c->in_pos == c->in_len && !inflate_need_input(c, 1)) return false;
        size_t k = std::min(n, c->in_len - c->in_pos);
        c->in_pos += k;
        n -= k;
    }
    return true;
}

// Skips a zero-terminated header string.
bool skip_string(InflateContext* c) {
    for (;;) {
        if (c->in_pos == c->in_len && !inflate_need_input(c, 1)) return false;
        if (c->in[c->in_pos++] == 0) return true;
    }
}

// The member header after the magic: false after printing what was wrong.
bool read_member_header(InflateContext* c, const DecodeIo& io, uint32_t* mtime) {
    bool ok = inflate_need_input(c, 8);
    if (ok) {
        const uint8_t* h = c->in + c->in_pos;
        unsigned method = h[0], flags = h[1];
        *mtime = get_le32(h + 2);
        c->in_pos += 8;
        ok = method == 8;
        if (ok && (flags & 4)) {
            ok = inflate_need_input(c, 2);
            if (ok) {
                size_t xlen = c->in[c->in_pos] | c->in[c->in_pos + 1] << 8;
                c->in_pos += 2;
                ok = skip_bytes(c, xlen);
            }
        }
        if (ok && (flags & 8)) ok = skip_string(c);
        if (ok && (flags & 16)) ok = skip_string(c);
        if (ok && (flags & 2)) ok = skip_bytes(c, 2);
    }
    if (!ok && !io.read_failed) warn_msg("corrupted data");
    return ok;
}

}  // namespace

int64_t gzip_decode_stream(GzipDecodeState* st) {
    auto c = std::make_unique<InflateContext>();
    DecodeIo io{false};
    c->in = c->inbuf;
    c->in_fd = st->in_fd;
    c->out_fd = st->out_fd;
    c->fill = fill_from_fd;
    c->flush = flush_to_fd;
    c->user = &io;
    if (!st->magic_done) {
        if (!inflate_need_input(c.get(), 2) || c->in[0] != 0x1f || c->in[1] != 0x8b) {
            if (!io.read_failed) warn_msg("invalid magic");
            return -1;
        }
        c->in_pos = 2;
    }
    int64_t total = 0;
    bool failed = false;
    for (;;) {
        uint32_t mtime = 0;
        if (!read_member_header(c.get(), io, &mtime)) return -1;
        inflate_reset_member(c.get());
        int r = inflate_member_body(c.get());
        if (r == INFLATE_CORRUPT) warn_msg("corrupted data");
        if (r == INFLATE_TRUNCATED) warn_msg("unexpected end of file");
        if (r != INFLATE_OK) return -1;
        if (!inflate_need_input(c.get(), 8)) {
            if (!io.read_failed) warn_msg("unexpected end of file");
            return -1;
        }
        const uint8_t* t = c->in + c->in_pos;
        c->in_pos += 8;
        if (get_le32(t) != ~c->crc) {
            warn_msg("crc error");
            return -1;
        }
        if (get_le32(t + 4) != static_cast<uint32_t>(c->count)) {
            warn_msg("incorrect length");
            failed = true;
        }
        total += static_cast<int64_t>(c->count);
        st->mtime = mtime;
        // Another member follows only when the next two bytes are the magic.
        if (!inflate_need_input(c.get(), 2)) {
            if (io.read_failed) return -1;
            break;
        }
        if (c->in[c->in_pos] != 0x1f || c->in[c->in_pos + 1] != 0x8b) break;
        c->in_pos += 2;
    }
    return failed ? -1 : total;
}

namespace {

// ---- the applets ----

// gzip and gunzip share one mask layout: the letters both know sit at the
// same bits of both strings (checked below), so process_one reads either.
constexpr char GZIP_OPTS[] = "cfkvqdtn123456789";
constexpr char GUNZIP_OPTS[] = "cfkvqdtn";

enum : uint32_t {
    OPT_STDOUT = opt_bit(GZIP_OPTS, 'c'),
    OPT_FORCE = opt_bit(GZIP_OPTS, 'f'),
    OPT_KEEP = opt_bit(GZIP_OPTS, 'k'),
    OPT_DECOMPRESS = opt_bit(GZIP_OPTS, 'd'),
    OPT_TEST = opt_bit(GZIP_OPTS, 't'),
};
static_assert(OPT_STDOUT == opt_bit(GUNZIP_OPTS, 'c') && OPT_FORCE == opt_bit(GUNZIP_OPTS, 'f') &&
                  OPT_KEEP == opt_bit(GUNZIP_OPTS, 'k') && OPT_DECOMPRESS == opt_bit(GUNZIP_OPTS, 'd') &&
                  OPT_TEST == opt_bit(GUNZIP_OPTS, 't'),
              "gzip and gunzip must number their common options alike");

enum Mode { MODE_COMPRESS, MODE_DECOMPRESS, MODE_ZCAT };

// The output file being written, removed if the run ends before it is
// complete (fatal error or signal). Kept in a fixed buffer for the handler.
char pending_output[4096];

void remove_pending_output() {
    if (pending_output[0]) unlink(pending_output);
    pending_output[0] = 0;
}

void remove_pending_on_signal(int sig) {
    remove_pending_output();
    signal(sig, SIG_DFL);
    raise(sig);
}

void set_pending_output(const char* path) {
    size_t n = strlen(path);
    if (n >= sizeof(pending_output)) n = 0;  // too long to track: nothing is removed
    memcpy(pending_output, path, n);
    pending_output[n] = 0;
}

// The output name for an input name, or null (after the message) when
// gunzip does not know the suffix.
char* output_name(const char* in, Mode mode) {
    if (mode == MODE_COMPRESS) return asprintf_or_fail("%s.%s", in, "gz");
    const char* dot = strrchr(in, '.');
    if (dot && strcmp(dot + 1, "gz") == 0) return strndup_or_fail(in, static_cast<size_t>(dot - in));
    if (dot && strcmp(dot + 1, "tgz") == 0) return asprintf_or_fail("%.*s.tar", static_cast<int>(dot - in), in);
    warn_msg("%s: unknown suffix - ignored", in);
    return nullptr;
}

// Runs the codec from in to out; true on success.
bool run_codec(Mode mode, int in, int out, bool magic_done, uint32_t* mtime) {
    if (mode == MODE_COMPRESS) return gzip_encode_stream(in, out) >= 0;
    GzipDecodeState st{in, out, magic_done, 0};
    int64_t r = gzip_decode_stream(&st);
    *mtime = st.mtime;
    return r >= 0;
}

// One argument of the file loop; returns 0 on success, 1 on failure.
int process_one(const char* arg, Mode mode, uint32_t opts) {
    bool from_stdin = !arg || strcmp(arg, "-") == 0;
    bool to_file = !from_stdin && !(opts & (OPT_STDOUT | OPT_TEST));
    UniqueFd in_file;
    int in = STDIN_FILENO;
    struct stat st {};
    if (from_stdin) {
        if (!(opts & OPT_FORCE) && isatty(STDIN_FILENO))
            fail_msg("compressed data not read from terminal, use -f to force it");
    } else {
        if (stat(arg, &st) != 0 || (in_file.reset(open(arg, O_RDONLY)), !in_file)) {
            warn_errno("%s", arg);
            return 1;
        }
        in = in_file.get();
    }
    bool magic_done = false;
    if (mode == MODE_ZCAT) {
        uint8_t magic[2];
        if (read_fully(in, magic, 2) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) fail_msg("no gzip magic");
        magic_done = true;
    }

    int out = STDOUT_FILENO;
    UniqueFd out_file;
    char* out_name = nullptr;
    char* temp_name = nullptr;  // with -f the output is written beside and renamed over
    if (opts & OPT_TEST) {
        out_file.reset(open_or_fail("/dev/null", O_WRONLY));
        out = out_file.get();
    } else if (to_file) {
        out_name = output_name(arg, mode);
        if (!out_name) return 1;
        if (opts & OPT_FORCE) {
            temp_name = asprintf_or_fail("%s.XXXXXX", out_name);
            out_file.reset(mkstemp(temp_name));
        } else {
            out_file.reset(open(out_name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777));
        }
        if (!out_file) {
            warn_errno("%s", temp_name ? temp_name : out_name);
            free(temp_name);
            free(out_name);
            return 1;
        }
        set_pending_output(temp_name ? temp_name : out_name);
        fchmod(out_file.get(), st.st_mode & 07777);
        out = out_file.get();
    } else if (mode == MODE_COMPRESS && !(opts & OPT_FORCE) && isatty(STDOUT_FILENO)) {
        fail_msg("compressed data not written to terminal, use -f to force it");
    }

    uint32_t mtime = 0;
    bool ok = run_codec(mode, in, out, magic_done, &mtime);
    if (!to_file) return ok ? 0 : 1;

    if (ok && mtime) {
        struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        futimens(out, times);
    }
    if (close(out_file.release()) != 0 && ok) {
        warn_errno("%s", out_name);
        ok = false;
    }
    if (ok && temp_name && rename(temp_name, out_name) != 0) {
        warn_errno("can't rename '%s'", temp_name);
        ok = false;
    }
    if (!ok) {
        remove_pending_output();
    } else {
        pending_output[0] = 0;
        if (!(opts & OPT_KEEP) && unlink(arg) != 0) fail_errno("can't remove file '%s'", arg);
    }
    free(temp_name);
    free(out_name);
    return ok ? 0 : 1;
}

int process_file_arguments(char** argv, Mode mode, uint32_t opts) {
    pending_output[0] = 0;
    exit_hook = remove_pending_output;
    set_signals((1ull << SIGINT) | (1ull << SIGTERM) | (1ull << SIGHUP) | (1ull << SIGPIPE), remove_pending_on_signal);
    argv += optind;
    int status = 0;
    if (!*argv) {
        status = process_one(nullptr, mode, opts);
    } else {
        for (; *argv; argv++) status |= process_one(*argv, mode, opts);
    }
    exit_hook = nullptr;
    return status;
}

}  // namespace

int gzip_main(int, char** argv) {
    uint32_t opts = opt_parse(argv, GZIP_OPTS);
    if (opts & (OPT_DECOMPRESS | OPT_TEST)) return process_file_arguments(argv, MODE_DECOMPRESS, opts);
    return process_file_arguments(argv, MODE_COMPRESS, opts);
}

int gunzip_main(int, char** argv) {
    uint32_t opts = opt_parse(argv, GUNZIP_OPTS);
    if (current_applet[0] && current_applet[1] == 'c') return process_file_arguments(argv, MODE_ZCAT, opts | OPT_STDOUT);
    return process_file_arguments(argv, MODE_DECOMPRESS, opts);
}
