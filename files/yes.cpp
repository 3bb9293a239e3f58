// yes: print a line again and again until the output fails.
#include "core/omnibin.h"

int yes_main(int, char** argv) {
    std::string line;
    for (char** a = argv + 1; *a; a++) {
        if (a != argv + 1) line += ' ';
        line += *a;
    }
    if (!argv[1]) line = "y";
    line += '\n';
    // Whole lines packed into one large block, written with one call each.
    std::string block;
    do block += line;
    while (block.size() < 64 * 1024);
    for (;;)
        if (write_fully(1, block.data(), block.size()) != static_cast<ssize_t>(block.size())) fail_errno_str("");
}
