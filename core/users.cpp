// Users, groups and the environment a process takes on with them: name and
// id lookups, "user:group" texts, switching ids, the login environment.
#include <sys/utsname.h>

#include "core/omnibin.h"

// Turns user and group texts into ids and back, and moves a process and its environment over to
// another user. The lookups come in two kinds: some end the applet on an unknown name, others
// report it to parse_user_group, which prints one message for the whole text. Password entries are
// passed on as libc returns them, so they hold only until the next lookup. Names and ids given
// back as text are copies the caller frees.
char* user_name_or_id(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? strdup_or_fail(pw->pw_name) : asprintf_or_fail("%u", static_cast<unsigned>(uid));
}

char* group_name_or_id(gid_t gid) {
    struct group* gr = getgrgid(gid);
    return gr ? strdup_or_fail(gr->gr_name) : asprintf_or_fail("%u", static_cast<unsigned>(gid));
}

struct passwd* passwd_by_name_or_fail(const char* name) {
    struct passwd* pw = getpwnam(name);
    if (!pw) fail_msg("unknown user %s", name);
    return pw;
}

uid_t uid_by_name_or_fail(const char* name) { return passwd_by_name_or_fail(name)->pw_uid; }

struct passwd* passwd_by_uid_or_fail(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    if (!pw) fail_msg("unknown uid %u", static_cast<unsigned>(uid));
    return pw;
}

gid_t gid_by_name_or_fail(const char* name) {
    struct group* gr = getgrnam(name);
    if (!gr) fail_msg("unknown group %s", name);
    return gr->gr_gid;
}

// Zero is a valid id, so errno and not the value tells a number from a name. A text that parses as
// a number never reaches lookup, even if a user or group bears that name.
long id_or_lookup(const char* text, long (*lookup)(const char*)) {
    unsigned v = strtou_errno(text);
    if (errno == 0) return static_cast<long>(v);
    return lookup(text);
}

// A decimal id or the id of the named user; with primary, also the user's
// login group (which needs a password entry). False when unknown.
static bool lookup_uid(const char* text, uid_t* uid, gid_t* primary) {
    unsigned v = strtou_errno(text);
    bool numeric = errno == 0;
    struct passwd* pw = numeric ? getpwuid(v) : getpwnam(text);
    if (pw) {
        *uid = pw->pw_uid;
        if (primary) *primary = pw->pw_gid;
        return true;
    }
    // A bare number needs no password entry, but its login group does: with no entry for 1234,
    // "1234" gives uid 1234 while "1234:" fails.
    if (!numeric || primary) return false;
    *uid = v;
    return true;
}

// A numeric gid is taken as it is, without asking whether such a group exists.
static bool lookup_gid(const char* text, gid_t* gid) {
    unsigned v = strtou_errno(text);
    if (errno == 0) {
        *gid = v;
        return true;
    }
    struct group* gr = getgrnam(text);
    if (!gr) return false;
    *gid = gr->gr_gid;
    return true;
}

// A half that is not named stays -1, which chown takes as "leave unchanged". So "bob" sets only
// uid, "bob:" sets uid and bob's login group, and ":staff" sets only gid.
void parse_user_group(const char* text, uid_t* uid, gid_t* gid) {
    *uid = static_cast<uid_t>(-1);
    *gid = static_cast<gid_t>(-1);
    std::string user(text);
    std::string group;
    bool has_group = false;
    size_t sep = user.find(':');
    // "user.group" is the old spelling; a user name may itself hold a dot.
    if (sep == std::string::npos && user.find('.') != std::string::npos && !getpwnam(text)) sep = user.find('.');
    if (sep != std::string::npos) {
        group = user.substr(sep + 1);
        user.resize(sep);
        has_group = true;
    }
    bool ok = true;
    if (!user.empty()) {
        // "user:" takes the user's login group.
        bool want_primary = has_group && group.empty();
        ok = lookup_uid(user.c_str(), uid, want_primary ? gid : nullptr);
    }
    if (ok && !group.empty()) ok = lookup_gid(group.c_str(), gid);
    // A lone ":" or an empty text names neither half and counts as an error.
    if (ok && user.empty() && group.empty()) ok = false;
    if (!ok) fail_msg("unknown user/group %s", text);
}

// The uid goes last: once root's uid is given up, the process may no longer change its groups or
// gid.
void switch_user(const struct passwd* pw) {
    if (initgroups(pw->pw_name, pw->pw_gid) != 0) {
        // Kernels built without supplementary groups: nothing to change.
        if (!(errno == ENOSYS && pw->pw_uid == getuid())) fail_errno_str("can't set groups");
        return;
    }
    setgid_or_fail(pw->pw_gid);
    setuid_or_fail(pw->pw_uid);
}

static constexpr const char* unsafe_variables[] = {
    "ENV",        "BASH_ENV",   "HOME",                    "IFS",         "SHELL",
    "LD_LIBRARY_PATH", "LD_PRELOAD", "LD_TRACE_LOADED_OBJECTS", "LD_BIND_NOW", "LD_AOUT_LIBRARY_PATH",
    "LD_AOUT_PRELOAD", "LD_NOWARN", "LD_KEEPDIR",
};

// Acts only when the real and effective uids differ, as in a set-uid program run by another user;
// returns 1 when it changed the environment.
int clean_environment() {
    if (getuid() == geteuid()) return 0;
    for (const char* name : unsafe_variables) unsetenv(name);
    setenv_or_fail("PATH", "/sbin:/usr/sbin:/bin:/usr/bin");
    return 1;
}

static void set_user_variables(const char* shell, const struct passwd* pw, bool names) {
    if (names) {
        setenv_or_fail("USER", pw->pw_name);
        setenv_or_fail("LOGNAME", pw->pw_name);
    }
    setenv_or_fail("HOME", pw->pw_dir);
    setenv_or_fail("SHELL", shell);
}

// One environment flag takes effect, in the order ENV_CLEAR, ENV_CHANGE, ENV_SET_USER. With the
// last, uid 0 gets a new HOME and SHELL but keeps USER and LOGNAME.
void setup_user_env(const char* shell, unsigned flags, const struct passwd* pw) {
    if (!shell || !*shell) shell = "/bin/sh";
    if (flags & ENV_CHDIR) {
        if (chdir_or_warn(pw->pw_dir) != 0) chdir_or_fail((flags & ENV_TMP_FALLBACK) ? "/tmp" : "/");
    }
    if (flags & ENV_CLEAR) {
        const char* term = getenv("TERM");
        // Copied because getenv's pointer refers to the environment that clearenv drops;
        // afterwards term only tells whether TERM was set.
        std::string saved_term = term ? term : "";
        clearenv();
        if (term) setenv_or_fail("TERM", saved_term.c_str());
        setenv_or_fail("PATH", pw->pw_uid ? "/bin:/usr/bin" : "/sbin:/usr/sbin:/bin:/usr/bin");
        set_user_variables(shell, pw, true);
    } else if (flags & ENV_CHANGE) {
        set_user_variables(shell, pw, true);
    } else if (flags & ENV_SET_USER) {
        set_user_variables(shell, pw, pw->pw_uid != 0);
    }
}

// The string stays owned here and must not be freed. While the shell is unchanged, each call
// returns the same pointer.
const char* get_shell() {
    static char* shell;
    const char* s = getenv("SHELL");
    if (!s || !*s) {
        struct passwd* pw = getpwuid(getuid());
        s = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    }
    // A private copy, since later passwd lookups reuse libc's buffer. An
    // earlier copy is never freed: a caller may still hold it.
    if (!shell || strcmp(shell, s) != 0) shell = strdup_or_fail(s);
    return shell;
}

// Unlike a plain memset, explicit_bzero is not dropped by the compiler when the string is not read
// again.
void wipe_string(char* s) {
    if (s) explicit_bzero(s, strlen(s));
}

char* host_name() {
    struct utsname u;
    // Even the "?" is a heap copy, so the caller can free the result either way.
    if (uname(&u) != 0 || !u.nodename[0]) return strdup_or_fail("?");
    return strndup_or_fail(u.nodename, 64);
}
