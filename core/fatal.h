// How a fatal error inside run_in_process returns to its caller: common_exit
// throws FatalReturn, which run_in_process catches. Only core/ sees this.
#pragma once

struct FatalReturn {
    int value;  // fatal_exit_code + 256, so never 0
};

extern int inprocess_depth;

#include "core/applet.h"
// run_in_process for an entry function that need not be in the table.
int run_main_in_process(AppletMain main_fn, char** argv);
