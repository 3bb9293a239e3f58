// The shell's error unwinding: every shell error prints one message in the
// shell's form and throws a ShellError that the innermost error trap catches.
#include <sys/resource.h>

#include "cmdshell/shell.h"

const char* cmd_name = nullptr;

// "sh: [name: ][line N: ]text\n" in one write.
static void vprint_error(const char* fmt, va_list ap) {
    std::string msg = current_applet;
    msg += ": ";
    if (cmd_name && strcmp(cmd_name, current_applet) != 0) {
        msg += cmd_name;
        msg += ": ";
    }
    if (cmd_name && (!opt_on(OPT_i) || input_from_file())) {
        msg += "line ";
        msg += int_text(lineno);
        msg += ": ";
    }
    char buf[256];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, aq);
    va_end(aq);
    if (n >= static_cast<int>(sizeof buf)) {
        std::string big(n + 1, '\0');
        vsnprintf(big.data(), n + 1, fmt, ap);
        big.resize(n);
        msg += big;
    } else if (n > 0) {
        msg.append(buf, n);
    }
    msg += '\n';
    fflush(stdout);
    write_fully(2, msg.data(), msg.size());
}

void sh_warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_error(fmt, ap);
    va_end(ap);
}

void sh_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_error(fmt, ap);
    va_end(ap);
    last_status = 2;
    throw ShellError{ERR_ORDINARY};
}

void raise_error(int kind) { throw ShellError{kind}; }

// Deep recursion (functions calling themselves, deeply nested input) ends
// in an ordinary error well before the process stack runs out.
static const char* stack_base;
static size_t stack_room;

[[gnu::hot]] void init_stack_guard() {
    char here;
    stack_base = &here;
    struct rlimit rl;
    size_t limit = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    if (limit > (64u << 20)) limit = 64u << 20;
    stack_room = limit > (512u << 10) ? limit - (384u << 10) : limit / 2;
}

void check_stack() {
    char here;
    if (stack_base && static_cast<size_t>(stack_base - &here) > stack_room) sh_error("recursion too deep");
}

void check_stack_reading() {
    char here;
    if (stack_base && static_cast<size_t>(stack_base - &here) > stack_room) {
        lineno = input_line();
        sh_error("recursion too deep");
    }
}
