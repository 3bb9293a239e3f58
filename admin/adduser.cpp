// adduser: create a user (passwd and shadow entries, own group, home
// directory from the skeleton), or add an existing user to a group.
#include <grp.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr char ADDUSER_OPTS[] = "^h:g:s:G:DSHu:k:\0-1:?2:SD";
// Each entry holds a long name, a NUL, a byte that is 1 if the option takes an argument and 0 if
// not, and the short letter. That byte must agree with the colons in ADDUSER_OPTS.
constexpr char adduser_longopts[] =
    "home\0\1h" "gecos\0\1g" "shell\0\1s" "ingroup\0\1G" "disabled-password\0\0D" "empty-password\0\0D"
    "system\0\0S" "no-create-home\0\0H" "uid\0\1u" "skel\0\1k";

enum : unsigned {
    OPT_NO_PASSWORD = opt_bit(ADDUSER_OPTS, 'D'),
    OPT_SYSTEM = opt_bit(ADDUSER_OPTS, 'S'),
    OPT_NO_HOME = opt_bit(ADDUSER_OPTS, 'H'),
    OPT_UID = opt_bit(ADDUSER_OPTS, 'u'),
    OPT_SKEL = opt_bit(ADDUSER_OPTS, 'k'),
};

// Id limits of this configuration: ordinary users from 1 until the search
// wraps to 0, system users only at 0; -u within 0..0.
constexpr uid_t FIRST_ID = 1, FIRST_SYSTEM_ID = 0, LAST_ID = 0, LAST_SYSTEM_ID = 0;

// A field of a new entry must not hold the separators of the files.
void check_field(const char* what, const char* text) {
    for (const char* p = text; *p; p++)
        if (*p == ':' || *p == '\n') fail_msg("invalid %s '%s'", what, text);
}

// A user name also names the home directory and the group: no path
// separators, blanks or control characters, no leading '-'.
void check_name(const char* name) {
    bool bad = !*name || name[0] == '-' || !strcmp(name, ".") || !strcmp(name, "..");
    for (const char* p = name; *p && !bad; p++) {
        // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and
        // count as control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        bad = c <= ' ' || c == 0x7f || c == ':' || c == '/' || c == ',';
    }
    if (bad) fail_msg("invalid user name '%s'", name);
}

// Puts the program name in front of the arguments and the closing null behind them. The strings
// are only borrowed and must live until run_command returns.
int run_addgroup(std::vector<const char*> args) {
    args.insert(args.begin(), "addgroup");
    args.push_back(nullptr);
    return run_command(const_cast<char**>(args.data()));
}

void make_home(const char* home, const char* skel, bool quiet, uid_t uid, gid_t gid) {
    // mkdir's mode is reduced by the umask, so it is cleared to get exactly 0755.
    umask(0);
    if (mkdir(home, 0755) == 0) {
        unsigned char saved = msg_dest;
        if (quiet) msg_dest = 0;
        // The trailing "/." makes cp copy the contents of the skeleton, dot files included,
        // instead of creating a skel directory inside the home.
        std::string from = std::string(skel) + "/.";
        const char* cp_args[] = {"cp", "-R", from.c_str(), home, nullptr};
        run_command(const_cast<char**>(cp_args));
        msg_dest = saved;
        std::string owner = std::to_string(uid) + ":" + std::to_string(gid);
        const char* chown_args[] = {"chown", "-R", owner.c_str(), home, nullptr};
        run_command(const_cast<char**>(chown_args));
    } else if (errno != EEXIST) {
        warn_errno("%s", home);
        return;
    }
    // Reached for a new and for an existing directory; an existing one gets no skeleton and no
    // recursive chown. The setgid bit in 02755 makes files created there take the directory's
    // group.
    if (chown(home, uid, gid) != 0 || chmod(home, 02755) != 0) warn_errno("%s", home);
}

}  // namespace

int adduser_main(int, char** argv) {
    if (geteuid() != 0) fail_msg("permission denied (are you root?)");
    const char *home = nullptr, *gecos = "Linux User,,,", *shell = nullptr, *group = nullptr;
    const char *uid_text = nullptr, *skel = "/etc/skel";
    // The pointers must follow the order of the letters with arguments in ADDUSER_OPTS: h, g, s,
    // G, u, k.
    unsigned opts = opt_parse_long(argv, ADDUSER_OPTS, adduser_longopts, &home, &gecos, &shell,
                                   &group, &uid_text, &skel);
    const char* name = argv[optind];
    if (!opts && argv[optind + 1]) return run_addgroup({"--", name, argv[optind + 1]});
    // With a group operand and options the group is that of -G.
    check_name(name);
    if (!shell) shell = (opts & OPT_SYSTEM) ? "/bin/false" : get_shell();
    std::string home_dir = home ? home : std::string("/home/") + name;
    check_field("GECOS", gecos);
    check_field("home directory", home_dir.c_str());
    check_field("shell", shell);

    bool have_group = false;
    gid_t gid = 0;
    // A system user without -G joins nogroup, so no group of its own is created.
    if (!group && (opts & OPT_SYSTEM)) group = "nogroup";
    if (group) {
        gid = gid_by_name_or_fail(group);
        have_group = true;
    }
    if (getpwnam(name)) fail_msg("%s '%s' in use", "user", name);

    uid_t uid = (opts & OPT_UID) ? parse_dec_range(uid_text, 0, LAST_ID) : (opts & OPT_SYSTEM) ? FIRST_SYSTEM_ID : FIRST_ID;
    const uid_t last = (opts & OPT_SYSTEM) ? LAST_SYSTEM_ID : LAST_ID;
    // Without a given group, the search wants a number free both as uid and as gid. If user 1 and
    // group 2 exist, 1 and 2 are passed over and 3 serves as both.
    for (;;) {
        if (getpwuid(uid)) {
            if (opts & OPT_UID) fail_msg("%s '%s' in use", "uid", uint_text(uid));
            if (uid == last) fail_msg("no %cids left", 'u');
            uid++;
            continue;
        }
        if (have_group) break;
        if (getgrgid(uid)) {
            uid++;
            continue;
        }
        gid = uid;
        // Checked before anything is written, since the new group will carry the user's name.
        if (getgrnam(name)) fail_msg("%s '%s' in use", "group", name);
        break;
    }

    // The text starts at the password field because the name is passed separately; "x" refers
    // readers to the shadow file.
    char* entry = asprintf_or_fail("x:%u:%u:%s:%s:%s", static_cast<unsigned>(uid), static_cast<unsigned>(gid), gecos,
                                   home_dir.c_str(), shell);
    if (update_passwd_file("/etc/passwd", name, entry, PASSWD_ADD) < 0) return 1;
    unsigned days = static_cast<unsigned>(time(nullptr) / 86400);
    // "!" matches no password, so the account stays locked for password logins until one is set.
    // The day number counts from the epoch: 172800 seconds give 2.
    char* shadow = asprintf_or_fail("!:%u:0:99999:7:::", days);
    update_passwd_file("/etc/shadow", name, shadow, PASSWD_ADD);

    // An existing group gains the user as a member; otherwise the user's own group is created with
    // the gid already written to the passwd entry.
    if (have_group)
        run_addgroup({"--", name, group});
    else
        run_addgroup({"--gid", uint_text(gid), "--", name});

    if (!(opts & OPT_NO_HOME)) make_home(home_dir.c_str(), skel, !(opts & OPT_SKEL), uid, gid);
    if (opts & OPT_NO_PASSWORD) return 0;
    const char* passwd_args[] = {"passwd", "--", name, nullptr};
    // Buffered output would be lost when exec replaces the process. The message below is reached
    // only if that fails, with the user already created.
    fflush(nullptr);
    exec_prefer_applet("passwd", const_cast<char**>(passwd_args));
    fail_msg("can't execute passwd, you must set password manually");
}
