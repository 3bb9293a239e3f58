// Signal names in this platform's numbering, and the argument handling that
// kill and killall share.
#pragma once

// Number for a signal text ("9", "KILL", "sigkill"), 0..127, or -1.
int signal_number(const char* text);
// Name for 0..31 when the platform has one in the table, else the number
// (then in uint_text's buffer, valid until its next call).
const char* signal_name(int number);
// The table's name for a signal (static text), or nullptr when it has none.
const char* signal_table_name(int number);

// What the shared kill/killall argument handling found.
struct KillArgs {
    int signo;      // signal to send
    bool quiet;     // killall -q
    char** targets; // first target argument (null-terminated vector)
};
// Parses argv of kill/killall. Returns -1 when the targets must be sent to
// (args filled), else the exit status to return at once (after -l, errors).
int kill_parse_args(char** argv, bool is_killall, KillArgs* args);
// Sends args->signo to every pid in the targets; returns the failure count.
int kill_send_pids(int signo, char** targets);
