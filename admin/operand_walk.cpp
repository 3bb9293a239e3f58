// The walk over operands that chmod and chown share.
#include "admin/operand_walk.h"

bool walk_operands(char** operands, unsigned walk_flags, WalkCallback change, void* user) {
    DirWalk walk;
    walk.flags = walk_flags;
    walk.file_cb = change;
    walk.dir_cb = change;
    walk.user = user;
    bool ok = true;
    for (char** file = operands; *file; file++) {
        walk.depth = 0;
        if (!walk_tree(&walk, *file)) ok = false;
    }
    return ok;
}
