// Second group of shared helpers: dates, file modes, the directory walk,
// configuration lines, users and groups, daemons and host addresses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

// ---- dates and modes ----
// Changes the fields of *tm that text gives; returns 1 when the caller must
// let mktime decide daylight saving (tm_isdst = -1), 0 for "@SECONDS".
// Invalid text is fatal: "invalid date '%s'".
int parse_date(const char* text, struct tm* tm);
// New mode for a mode text ("0755", "u+x,g-w") applied to mode, or -1.
long parse_mode(const char* text, mode_t mode);

// ---- directory walk ----
enum : unsigned {
    WALK_RECURSE = 1,
    WALK_FOLLOW_LINKS = 2,
    WALK_FOLLOW_TOP = 4,
    WALK_DEPTH_FIRST = 8,
    WALK_QUIET = 16,
    WALK_DANGLING_OK = 32,
    // Below the starting path, an entry that is no directory and whose type
    // the directory listing gives is passed on without a stat: the callback
    // sees only the type bits of st_mode and st_ino, with `partial` set, and
    // calls lstat itself when it needs more. Not combined with following links.
    WALK_TYPE_ONLY = 64,
};
struct DirWalk;
// Callbacks return 0 for failure, 1 for success; a directory callback may
// return 2 (before the contents) to skip the directory's contents.
using WalkCallback = int (*)(const char* path, const struct stat* st, DirWalk* walk);
struct DirWalk {
    unsigned flags = 0;
    int depth = 0;
    WalkCallback file_cb = nullptr;
    WalkCallback dir_cb = nullptr;
    void* user = nullptr;
    bool partial = false;  // the callback's stat holds only the type (WALK_TYPE_ONLY)
};
int walk_tree(DirWalk* walk, const char* path);
// "dir/name" in new memory; concat_subpath gives null for "." and "..".
char* concat_path(const char* dir, const char* name);
char* concat_subpath(const char* dir, const char* name);

// ---- configuration lines ----
enum : unsigned {
    TOK_SKIP_DELIM_RUNS = 0x10000,
    TOK_TRIM = 0x20000,
    TOK_STOP_AT_COMMENT = 0x400000,
    TOK_EXTRA_COMMENT = 0x800000,
    TOK_COMMENT_AFTER_BLANKS = 0x1000000,
};
// Maximum in bits 0-7, minimum in bits 8-15.
constexpr unsigned tok_counts(unsigned max, unsigned min) { return (max & 0xff) | ((min & 0xff) << 8); }
struct ConfigReader {
    FILE* fp;
    char* line;
    size_t cap;
    char* cont;
    size_t cont_cap;
    unsigned lineno;
};
ConfigReader* config_open(const char* path, FILE* (*opener)(const char*));
void config_close(ConfigReader* r);
int config_read_tokens(ConfigReader* r, char** tokens, unsigned flags, const char* delims);

// ---- users, groups and environment ----
enum : unsigned {
    ENV_SET_USER = 1,
    ENV_CLEAR = 4,
    ENV_TMP_FALLBACK = 8,
    ENV_CHDIR = 16,
    ENV_CHANGE = 32,
};
int clean_environment();
void setup_user_env(const char* shell, unsigned flags, const struct passwd* pw);
void switch_user(const struct passwd* pw);
// The name, or the number as text, in new memory.
char* user_name_or_id(uid_t uid);
char* group_name_or_id(gid_t gid);
struct passwd* passwd_by_name_or_fail(const char* name);
uid_t uid_by_name_or_fail(const char* name);
struct passwd* passwd_by_uid_or_fail(uid_t uid);
gid_t gid_by_name_or_fail(const char* name);
// A decimal number, or else what lookup gives for the name.
long id_or_lookup(const char* text, long (*lookup)(const char*));
// "user", "user:group", "user.group" or ":group"; missing parts stay -1,
// except that "user:" gives the user's login group.
void parse_user_group(const char* text, uid_t* uid, gid_t* gid);
// SHELL, else the real user's login shell, else "/bin/sh". The text stays
// valid for the rest of the process; the caller must not free it.
const char* get_shell();
void wipe_string(char* s);
// The node name ("?" when unknown) in new memory.
char* host_name();

// ---- daemons ----
enum : unsigned {
    DAEMON_NULL_STDIO = 2,
    DAEMON_CLOSE_FDS = 4,
    DAEMON_NO_FORK = 8,
};
void daemonize(unsigned flags);
// Returns true when a pid file was written (the caller removes it at exit).
bool create_pid_file(const char* path);

// ---- host addresses ----
struct HostAddress {
    uint32_t len;
    union {
        struct sockaddr sa;
        struct sockaddr_storage ss;
    } u;
};
enum : int { RESOLVE_FATAL = 2 };
// The address in new memory (the caller frees it), or null when it cannot be
// resolved and RESOLVE_FATAL is not given.
HostAddress* resolve_host(const char* text, int port, int family, int flags);
// "host:port" (or the host alone with NI_NUMERICSERV) in new memory, or null.
char* address_text(const struct sockaddr* sa, socklen_t len, int flags);
char* numeric_host_text(const struct sockaddr* sa, socklen_t len);
void connect_or_fail(int fd, const struct sockaddr* sa, socklen_t len);
int connect_tcp_or_fail(const char* host, int port);
