// The interactive shell's line editor: its state, the hooks it asks the
// shell through, and the history builtin.
#include "cmdshell/builtins/builtins.h"
#include "cmdshell/jobs.h"
#include "cmdshell/lineedit/lineedit.h"

namespace {

LineEditState* editor;

}  // namespace

int history_builtin(int, char**) {
    if (!editor) return 0;
    char buf[32];
    for (size_t i = 0; i < editor->history.size(); i++) {
        snprintf(buf, sizeof buf, "%4d ", static_cast<int>(i));
        out_write(buf);
        out_write(editor->history[i]);
        out_write("\n");
    }
    return 0;
}
