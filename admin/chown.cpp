// chown and chgrp: change the owner and group of files, optionally of
// whole trees.
#include "admin/operand_walk.h"

constexpr char CHOWN_OPTS[] = "^Rh\0-2";

enum : unsigned { OPT_RECURSE = opt_bit(CHOWN_OPTS, 'R'), OPT_NO_DEREF = opt_bit(CHOWN_OPTS, 'h') };

struct ChownState {
    uid_t uid;
    gid_t gid;
    unsigned opts;
    bool failed;
};

static int change_owner(const char* path, const struct stat* st, DirWalk* walk) {
    auto* s = static_cast<ChownState*>(walk->user);
    uid_t uid = s->uid == static_cast<uid_t>(-1) ? st->st_uid : s->uid;
    gid_t gid = s->gid == static_cast<gid_t>(-1) ? st->st_gid : s->gid;
    // A link met inside a tree is changed itself: following it would hand
    // over whatever file it points to, anywhere on the system.
    bool link_itself = (s->opts & OPT_NO_DEREF) || (walk->depth > 0 && S_ISLNK(st->st_mode));
    int r = link_itself ? lchown(path, uid, gid) : chown(path, uid, gid);
    if (r != 0) {
        warn_errno_str(path);
        s->failed = true;
    }
    return 1;
}

int chown_main(int, char** argv) {
    unsigned opts = opt_parse(argv, CHOWN_OPTS);
    argv += optind;
    ChownState state{};
    state.opts = opts;
    parse_user_group(argv[0], &state.uid, &state.gid);

    unsigned flags = WALK_DEPTH_FIRST | ((opts & OPT_RECURSE) ? unsigned{WALK_RECURSE} : 0u);
    bool walked = walk_operands(argv + 1, flags, change_owner, &state);
    return walked && !state.failed ? 0 : 1;
}

// chgrp GROUP is chown :GROUP.
int chgrp_main(int argc, char** argv) {
    for (int i = 1; argv[i]; i++) {
        if (argv[i][0] == '-') continue;
        argv[i] = asprintf_or_fail(":%s", argv[i]);
        break;
    }
    return chown_main(argc, argv);
}
