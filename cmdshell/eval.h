// The evaluator (eval.cpp): runs parse trees, strings and files.
#pragma once

#include "cmdshell/error.h"
#include "cmdshell/jobs.h"
#include "cmdshell/tree.h"

enum EvalFlags { EF_EXIT_AFTER = 1, EF_CONDITION = 2 };
enum JumpKind { JUMP_BREAK = 1, JUMP_CONTINUE = 2, JUMP_RETURN = 4, JUMP_RETURN_DEFAULT = 8 };
extern int last_status, subst_status, pending_jump, jump_levels, loop_level, func_depth;
int run_node(ShellNode* n, int flags);
int run_text(const char* text, int flags);
int read_eval_loop(bool top);
int run_file(const char* path, bool must_exist);

// The end of every forked child shell: runs body (returning a status) and
// exits with it, or with $? when a shell error ends the body.
template <class F>
[[noreturn]] void finish_child(F body) {
    int status;
    try {
        status = body();
    } catch (const ShellError&) {
        status = last_status;
    }
    child_exit(status);
}
