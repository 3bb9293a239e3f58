// The walk over operands that chmod and chown share: each operand is one
// tree (or one file without WALK_RECURSE), files and directories handed to
// the same callback.
#pragma once

#include "core/omnibin.h"

// Walks every operand of the null-terminated list; false when any walk
// failed (the callback keeps its own record of what it could not change).
bool walk_operands(char** operands, unsigned walk_flags, WalkCallback change, void* user);
