// sync: write all buffered blocks to disk.
#include "core/omnibin.h"

int sync_main(int, char**) {
    sync();
    return 0;
}
