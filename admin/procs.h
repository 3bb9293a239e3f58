// The process scanner shared by ps, top, pgrep, pidof, killall (and
// start-stop-daemon): one record per /proc entry with the fields asked for,
// plus the column formatters of ps and top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <sys/types.h>

// Request bits of scan_procs; a stat field makes it read /proc/PID/stat.
enum : unsigned {
    SCAN_PID = 1u << 0,
    SCAN_PPID = 1u << 1,
    SCAN_PGID = 1u << 2,
    SCAN_SID = 1u << 3,
    SCAN_UIDGID = 1u << 4,
    SCAN_COMM = 1u << 5,
    SCAN_STATE = 1u << 6,
    SCAN_TTY = 1u << 7,
    SCAN_UTIME = 1u << 8,
    SCAN_STIME = 1u << 9,
    SCAN_NICE = 1u << 10,
    SCAN_START = 1u << 11,
    SCAN_VSZ = 1u << 12,
    SCAN_RSS = 1u << 13,
    SCAN_EXE = 1u << 14,
    SCAN_ARGV0 = 1u << 15,   // first element of the command line
    SCAN_CMDLINE = 1u << 16, // the whole command line (NUL-separated)
    SCAN_STAT_FIELDS = SCAN_PPID | SCAN_PGID | SCAN_SID | SCAN_COMM | SCAN_STATE | SCAN_TTY | SCAN_UTIME |
                       SCAN_STIME | SCAN_NICE | SCAN_START | SCAN_VSZ | SCAN_RSS,
};

enum : size_t { PROC_CMDLINE_MAX = 1023, PROC_COMM_MAX = 15 };

// One process; the same record is refilled for every entry of /proc and
// doubles as the scanner's state.
struct ProcInfo {
    DIR* dir;
    unsigned pid, ppid, pgid, sid;
    uid_t uid;
    gid_t gid;
    unsigned tty_major, tty_minor;
    unsigned long long utime, stime, start_time;
    long nice;
    unsigned long vsz, rss;  // KiB
    char state[4];
    char comm[PROC_COMM_MAX + 1];
    // Command line: with SCAN_ARGV0 cmdline holds its first element as a
    // string; with SCAN_CMDLINE the whole contents, cmdline_len bytes (the
    // elements NUL-separated, the buffer NUL-terminated). Empty for kernel
    // threads and zombies.
    size_t cmdline_len;
    char cmdline[PROC_CMDLINE_MAX + 1];
    char exe[4096];  // with SCAN_EXE: the target of /proc/PID/exe, or empty
};

// Next process (pass null to start); null at the end, when the state has
// been freed. A caller that stops early frees it with scan_procs_end.
ProcInfo* scan_procs(ProcInfo* prev, unsigned request);
void scan_procs_end(ProcInfo* p);

// Five columns for a KiB value: "99999", " 1.5m", "12.3g", " 123m".
char* format_num5(char* out, unsigned long long kib);
// The command column of ps and top for pid (see the .cpp).
void format_cmd_column(char* buf, size_t size, unsigned pid, const char* comm);
// The user name of a uid (or its number), from a cache of earlier lookups.
const char* user_name_cached(uid_t uid);

// Pids (zero-terminated, new memory) of the processes called name, in
// /proc order: by comm, by the base name of argv[0], or by the executable.
pid_t* find_pids_by_name(const char* name);

// Puts a '-' in front of every argument without one (so "ps w" works).
char** dash_every_argument(char** argv);
