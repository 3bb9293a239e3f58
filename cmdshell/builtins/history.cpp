// history: the line editor's history list, numbered from 0.
#include "cmdshell/builtins/builtins.h"
#include "cmdshell/jobs.h"

// Prints each history entry on its own line after its index, padded to four places, and prints
// nothing when editor_history() returns null.
int history_builtin(int, char**) {
    const std::vector<std::string>* lines = editor_history();
    if (!lines) return 0;
    char buf[16];
    for (size_t i = 0; i < lines->size(); i++) {
        snprintf(buf, sizeof buf, "%4d ", static_cast<int>(i));
        out_write(buf);
        out_write((*lines)[i]);
        out_write("\n");
    }
    return 0;
}
