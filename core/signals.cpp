// The signal-name table, built from this platform's signal constants so
// that each build names its own numbering, and signal_number/signal_name.
#include <array>
#include <csignal>
#include <strings.h>

#include "core/omnibin.h"

namespace {

struct SignalDef {
    int number;
    const char* name;
};

// The signals that have names; any other number 1..31 of the platform
// stays unnamed (MIPS' EMT, x86's STKFLT).
constexpr SignalDef named_signals[] = {
    {0, "EXIT"},          {SIGHUP, "HUP"},   {SIGINT, "INT"},       {SIGQUIT, "QUIT"},   {SIGILL, "ILL"},
    {SIGTRAP, "TRAP"},    {SIGABRT, "ABRT"}, {SIGFPE, "FPE"},       {SIGKILL, "KILL"},   {SIGBUS, "BUS"},
    {SIGSEGV, "SEGV"},    {SIGSYS, "SYS"},   {SIGPIPE, "PIPE"},     {SIGALRM, "ALRM"},   {SIGTERM, "TERM"},
    {SIGUSR1, "USR1"},    {SIGUSR2, "USR2"}, {SIGCHLD, "CHLD"},     {SIGPWR, "PWR"},     {SIGWINCH, "WINCH"},
    {SIGURG, "URG"},      {SIGPOLL, "POLL"}, {SIGSTOP, "STOP"},     {SIGTSTP, "TSTP"},   {SIGCONT, "CONT"},
    {SIGTTIN, "TTIN"},    {SIGTTOU, "TTOU"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},   {SIGXCPU, "XCPU"},
    {SIGXFSZ, "XFSZ"},
};

constexpr std::array<const char*, 32> build_table() {
    std::array<const char*, 32> t{};
    for (const SignalDef& d : named_signals)
        if (d.number >= 0 && d.number < 32 && !t[d.number]) t[d.number] = d.name;
    return t;
}

constexpr auto signal_table = build_table();

}  // namespace

const char* signal_table_name(int number) {
    if (number < 0 || number >= 32) return nullptr;
    return signal_table[number];
}

int signal_number(const char* text) {
    unsigned n = strtou_errno(text);
    if (n < 128) return static_cast<int>(n);
    if (strncasecmp(text, "SIG", 3) == 0) text += 3;
    for (int i = 0; i < 32; i++)
        if (signal_table[i] && strcasecmp(text, signal_table[i]) == 0) return i;
    return -1;
}

const char* signal_name(int number) {
    const char* name = signal_table_name(number);
    return name ? name : uint_text(static_cast<unsigned>(number));
}
