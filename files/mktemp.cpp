// mktemp: create a file or directory with a unique name and print it.
#include <sys/random.h>

#include "core/omnibin.h"

constexpr char MKTEMP_OPTS[] = "^dqtp:u\0?1";

constexpr char mktemp_longopts[] =
    "directory\0\0d"
    "quiet\0\0q"
    "dry-run\0\0u"
    "tmpdir\0\2\xff";

enum : unsigned {
    OPT_DIR = opt_bit(MKTEMP_OPTS, 'd'),
    OPT_QUIET = opt_bit(MKTEMP_OPTS, 'q'),
    OPT_T = opt_bit(MKTEMP_OPTS, 't'),
    OPT_P = opt_bit(MKTEMP_OPTS, 'p'),
    OPT_DRY = opt_bit(MKTEMP_OPTS, 'u'),
    // This long option has no letter of its own, so its bit is found by name.
    OPT_TMPDIR = opt_long_bit(MKTEMP_OPTS, mktemp_longopts, "tmpdir"),
};

// Fills the trailing XXXXXX with random letters and digits until the name
// is unused; nothing is created.
static int pick_unused_name(char* tmpl) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t len = strlen(tmpl);
    // The length test comes first, so that tmpl + len - 6 can't point before the start of a short
    // template.
    if (len < 6 || strcmp(tmpl + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 1000; attempt++) {
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return -1;
        // The modulus is 62, leaving out the terminating NUL: a random byte of 200 gives index 14,
        // the letter o. Later attempts overwrite the same six places.
        for (int i = 0; i < 6; i++) tmpl[len - 6 + i] = chars[rnd[i] % (sizeof chars - 1)];
        struct stat st;
        // lstat also sees a dangling link, so such a name counts as taken.
        if (lstat(tmpl, &st) != 0 && errno == ENOENT) return 0;
    }
    errno = EEXIST;
    return -1;
}

int mktemp_main(int, char** argv) {
    const char* dir = nullptr;
    unsigned opts = opt_parse_long(argv, MKTEMP_OPTS, mktemp_longopts, &dir, &dir);
    const char* tmpl = argv[optind];
    if (!tmpl) {
        tmpl = "tmp.XXXXXX";
        opts |= OPT_T;
    }
    if (!dir || !*dir) {
        dir = getenv("TMPDIR");
        if (!dir || !*dir) dir = "/tmp";
    }
    // Both branches give a string that can be written to and freed here, as the calls below
    // replace the X characters in place.
    char* name = (opts & (OPT_T | OPT_P | OPT_TMPDIR)) ? concat_path(dir, tmpl) : strdup_or_fail(tmpl);

    int r;
    if (opts & OPT_DRY) {
        r = pick_unused_name(name);
    } else if (opts & OPT_DIR) {
        // The pointer result is turned into 0 or -1 to share the failure test below.
        r = mkdtemp(name) ? 0 : -1;
    } else {
        r = mkstemp(name);
        if (r >= 0) close(r);
    }
    if (r < 0) {
        if (opts & OPT_QUIET) return 1;
        fail_errno_str("");
    }
    printf("%s\n", name);
    free(name);
    return 0;
}
