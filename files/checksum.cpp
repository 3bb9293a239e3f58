// md5sum and sha256sum: print the digests of files, or check the digests
// listed in files written by an earlier run.
#include "core/omnibin.h"
#include "files/digest.h"

namespace {

// Computes MD5 or SHA-256 digests of files and either prints them or compares them with a list.
// The applet's name picks the digest, and each operand is then a file to hash or, with the check
// option, a list to work through. Both ways meet in file_digest, which passes the file block by
// block through a Hasher and returns hex text. An unreadable file sets the exit status to 1 and
// the work goes on.
constexpr char CHECKSUM_OPTS[] = "^scwbt\0s?c:w?c";

enum : unsigned {
    OPT_S = opt_bit(CHECKSUM_OPTS, 's'),
    OPT_C = opt_bit(CHECKSUM_OPTS, 'c'),
    OPT_W = opt_bit(CHECKSUM_OPTS, 'w'),
};

// The sha flag selects the live union member, so it must be set before init and stay the same
// through finish. The buffer given to finish must hold 32 bytes, the larger of the two digests.
struct Hasher {
    bool sha;
    union {
        Md5Ctx md5;
        Sha256Ctx sha256;
    } u;
    void init() { sha ? sha256_init(&u.sha256) : md5_init(&u.md5); }
    void update(const void* p, size_t n) { sha ? sha256_update(&u.sha256, p, n) : md5_update(&u.md5, p, n); }
    size_t finish(unsigned char* out) {
        if (sha) {
            sha256_final(&u.sha256, out);
            return 32;
        }
        md5_final(&u.md5, out);
        return 16;
    }
};

// Hex digest of a file into hex (65 bytes); false (after a warning) when
// the file cannot be opened or read.
bool file_digest(bool sha, const char* name, char* hex) {
    int fd = fd_or_stdin(name);
    if (fd < 0) return false;
    UniqueFd guard(fd > 0 ? fd : -1);  // standard input stays open
    static unsigned char buf[64 * 1024];
    Hasher h;
    h.sha = sha;
    h.init();
    for (;;) {
        ssize_t r = read_retry(fd, buf, sizeof buf);
        if (r == 0) break;
        if (r < 0) {
            warn_errno("can't read '%s'", name);
            return false;
        }
        h.update(buf, static_cast<size_t>(r));
    }
    unsigned char digest[32];
    // Each byte becomes two hex digits: 16 bytes give 32 and 32 give 64, which with the final NUL
    // fills the caller's 65 bytes.
    size_t n = h.finish(digest);
    *hex_encode(hex, digest, n) = '\0';
    return true;
}

int check_list(bool sha, const char* list, unsigned opts) {
    FILE* f = file_or_stdin(list);
    if (!f) common_exit();
    int status = 0;
    unsigned lines = 0, bad = 0;
    char* line;
    while ((line = fetch_line_chomp(f)) != nullptr) {
        lines++;
        // A line is digest, space, then a second space or '*', then the name. Only the first space
        // cuts, so a name may hold spaces itself.
        char* space = strchr(line, ' ');
        if (!space) {
            if (opts & OPT_W) warn_msg("invalid format");
            bad++;
            status = 1;
            free(line);
            continue;
        }
        *space = '\0';
        char* name = space + 1;
        if (*name == ' ' || *name == '*') name++;
        char hex[65];
        // When the digest fails, hex may be unset, and the && keeps strcmp from reading it.
        bool ok = file_digest(sha, name, hex) && strcmp(hex, line) == 0;
        if (!ok) {
            bad++;
            status = 1;
        }
        if (!(opts & OPT_S)) printf("%s: %s\n", name, ok ? "OK" : "FAILED");
        free(line);
    }
    stream_check_or_fail(f, list);
    if (f != stdin) fclose(f);
    if (bad && !(opts & OPT_S)) warn_msg("WARNING: %u of %u computed checksums did NOT match", bad, lines);
    // A list without lines fails even under OPT_S, which does not silence this message.
    if (!lines) {
        warn_msg("%s: no checksum lines found", list);
        status = 1;
    }
    return status;
}

}  // namespace

int md5_sha256_sum_main(int, char** argv) {
    // The fourth letter tells the digests apart: md5Sum, sha256sum.
    bool sha = current_applet[3] == '2';
    unsigned opts = opt_parse(argv, CHECKSUM_OPTS);
    argv += optind;
    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    if (!*argv) argv = stdin_only;
    int status = 0;
    for (; *argv; argv++) {
        if (opts & OPT_C) {
            // The |= keeps an earlier list's failure when a later one passes.
            status |= check_list(sha, *argv, opts);
            continue;
        }
        char hex[65];
        if (file_digest(sha, *argv, hex))
            printf("%s  %s\n", hex, *argv);
        else
            status = 1;
    }
    return status;
}
