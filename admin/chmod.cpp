// chmod: change file modes, optionally of whole trees.
#include "admin/operand_walk.h"

constexpr char CHMOD_OPTS[] = "^R\0-2";

enum : unsigned { OPT_RECURSE = opt_bit(CHMOD_OPTS, 'R') };

struct ChmodState {
    const char* mode_text;
    bool failed;
};

static int change_mode(const char* path, const struct stat* st, DirWalk* walk) {
    auto* s = static_cast<ChmodState*>(walk->user);
    struct stat target;
    if (walk->depth > 0) {
        // Links inside a tree are left alone; their targets may be anywhere.
        if (S_ISLNK(st->st_mode)) return 1;
        target = *st;
    } else if (stat(path, &target) != 0) {
        warn_errno_str(path);
        s->failed = true;
        return 1;
    }
    long mode = parse_mode(s->mode_text, target.st_mode);
    if (mode < 0) fail_msg("invalid mode '%s'", s->mode_text);
    if (chmod(path, static_cast<mode_t>(mode) & 07777) != 0) {
        warn_errno_str(path);
        s->failed = true;
    }
    return 1;
}

int chmod_main(int, char** argv) {
    // A mode such as -w or -rwx must not be read as options: hide its dash
    // from the option parser.
    char* hidden = nullptr;
    for (int i = 1; argv[i] && argv[i][0] == '-'; i++) {
        char* a = argv[i];
        if (a[1] == '\0' || strcmp(a, "--") == 0 || a[1] == 'R') continue;
        hidden = a;
        a[0] = 'a';
        break;
    }
    unsigned opts = opt_parse(argv, CHMOD_OPTS);
    if (hidden) hidden[0] = '-';
    argv += optind;

    ChmodState state{argv[0], false};
    // The text is checked once before any file is touched.
    if (parse_mode(state.mode_text, 0) < 0) fail_msg("invalid mode '%s'", state.mode_text);
    unsigned flags = (opts & OPT_RECURSE) ? unsigned{WALK_RECURSE} : 0u;
    bool walked = walk_operands(argv + 1, flags, change_mode, &state);
    return walked && !state.failed ? 0 : 1;
}
