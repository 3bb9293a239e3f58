// clear: home the cursor and clear the screen.
#include "core/omnibin.h"

int clear_main(int, char**) {
    static const char seq[] = "\033[H\033[J";
    return write_fully(1, seq, 6) == 6 ? 0 : 1;
}
