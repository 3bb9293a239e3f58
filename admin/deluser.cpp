// deluser: delete a user's passwd and shadow entries (and the home
// directory with --remove-home).
#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr char DELUSER_OPTS[] = "^\0=1";
constexpr char deluser_longopts[] = "remove-home\0\0\xff";
enum : unsigned { OPT_REMOVE_HOME = opt_long_bit(DELUSER_OPTS, deluser_longopts, "remove-home") };

}  // namespace

// The passwd entry is looked up before anything changes, because the home path comes from it. The
// home goes first, then the edits to passwd, shadow and group run in that order; the first
// negative result ends the run with 1 and leaves the earlier edits in place.
int deluser_main(int, char** argv) {
    unsigned opts = opt_parse_long(argv, DELUSER_OPTS, deluser_longopts);
    if (geteuid() != 0) fail_msg("permission denied (are you root?)");
    const char* name = argv[optind];
    struct passwd* pw = passwd_by_name_or_fail(name);
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes. A missing home or one that is
    // no directory is skipped without a message.
    if ((opts & OPT_REMOVE_HOME) && stat(pw->pw_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        // The file system root is never anyone's home to remove.
        char* real = realpath(pw->pw_dir, nullptr);
        // Comparing the resolved path catches other spellings of the root, such as "/home/..", and
        // a failed realpath ends in the warning too.
        if (real && strcmp(real, "/") != 0) {
            const char* rm_args[] = {"rm", "-rf", "--", real, nullptr};
            run_command(const_cast<char**>(rm_args));
        } else {
            warn_msg("not removing '%s'", pw->pw_dir);
        }
        free(real);
    }
    std::string user = name;
    if (update_passwd_file("/etc/passwd", user.c_str(), nullptr, PASSWD_REMOVE) < 0) return 1;
    if (update_passwd_file("/etc/shadow", user.c_str(), nullptr, PASSWD_REMOVE) < 0) return 1;
    if (update_passwd_file("/etc/group", nullptr, nullptr, PASSWD_REPLACE) < 0) return 1;
    return 0;
}
