// echo: print the arguments joined by blanks, optionally decoding backslash
// escapes. Also the shell's builtin, so it keeps no state between calls and
// writes the whole text with one write to descriptor 1.
#include "core/omnibin.h"
#include "cmdshell/shellcmds.h"

// An option word is "-" followed only by the letters n, e and E.
static bool is_echo_option(const char* arg) {
    if (arg[0] != '-' || arg[1] == '\0') return false;
    for (const char* p = arg + 1; *p; p++)
        if (*p != 'n' && *p != 'e' && *p != 'E') return false;
    return true;
}

int echo_main(int, char** argv) {
    bool newline = true, escapes = false;
    char** arg = argv + 1;
    for (; *arg && is_echo_option(*arg); arg++) {
        for (const char* p = *arg + 1; *p; p++) {
            if (*p == 'n') newline = false;
            else escapes = *p == 'e';
        }
    }

    std::string out;
    bool stopped = false;
    for (char** a = arg; *a && !stopped; a++) {
        if (a != arg) out.push_back(' ');
        if (escapes)
            stopped = !decode_b_argument(*a, &out);
        else
            out.append(*a);
    }
    if (newline && !stopped) out.push_back('\n');

    // Keep the order with anything already buffered on standard output.
    fflush(stdout);
    if (!out.empty() && write_fully(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        warn_errno("write error");
        return 1;
    }
    return 0;
}
