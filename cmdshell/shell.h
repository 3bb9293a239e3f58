// What the stages of the shell share: each stage's interface sits in its
// own header beside it; this one brings them together. Only files under
// cmdshell/ include this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/omnibin.h"
#include "cmdshell/alias.h"
#include "cmdshell/arena.h"
#include "cmdshell/arith.h"
#include "cmdshell/builtins/table.h"
#include "cmdshell/error.h"
#include "cmdshell/eval.h"
#include "cmdshell/exec.h"
#include "cmdshell/expand.h"
#include "cmdshell/input.h"
#include "cmdshell/jobs.h"
#include "cmdshell/options.h"
#include "cmdshell/parser.h"
#include "cmdshell/redirect.h"
#include "cmdshell/shellcmds.h"
#include "cmdshell/tree.h"
#include "cmdshell/vars.h"

// ---- start-up (shell.cpp) ----
extern const char* shell_arg0;   // $0 (an argv string)
extern const char* script_name;  // the script or -c name the shell runs
