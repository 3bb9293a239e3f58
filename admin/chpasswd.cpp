// chpasswd: set passwords from "user:password" lines on standard input.
#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr char CHPASSWD_OPTS[] = "^emc:R:\0m--ec:e--mc:c--em";
constexpr char chpasswd_longopts[] = "encrypted\0\0e" "md5\0\0m" "crypt-method\0\1c" "root\0\1R";

enum : unsigned {
    OPT_ENCRYPTED = opt_bit(CHPASSWD_OPTS, 'e'),
    OPT_MD5 = opt_bit(CHPASSWD_OPTS, 'm'),
    OPT_ROOT = opt_bit(CHPASSWD_OPTS, 'R'),
};

}  // namespace

int chpasswd_main(int, char** argv) {
    if (getuid() != 0) fail_msg("permission denied (are you root?)");
    const char* algorithm = "sha512";
    const char* root = nullptr;
    // The default algorithm stays unless -c replaces it, and -m overrides both because it is
    // applied afterwards.
    unsigned opts = opt_parse_long(argv, CHPASSWD_OPTS, chpasswd_longopts, &algorithm, &root);
    // Done before the loop, so that user lookups and both /etc files refer to the new root.
    if (opts & OPT_ROOT) chroot_or_fail(root);
    if (opts & OPT_MD5) algorithm = "md5";
    size_t len;
    char* line;
    // Lines take effect one at a time: a bad line ends the run, but the changes of earlier lines
    // remain.
    while ((line = fetch_line_chomp(stdin, &len)) != nullptr) {
        // Only the first colon separates, so "ann:a:b" gives user ann the password "a:b".
        char* colon = strchr(line, ':');
        if (!colon) fail_msg("missing new password");
        *colon = '\0';
        const char* name = line;
        if (!getpwnam(name)) fail_msg("unknown user %s", name);
        char* value;
        if (opts & OPT_ENCRYPTED) {
            // A separator inside the hash would shift the entry's fields.
            if (strchr(colon + 1, ':')) fail_msg("invalid encrypted password for %s", name);
            value = strdup_or_fail(colon + 1);
        } else {
            char salt[SALT_BUF_SIZE];
            make_salt(salt, algorithm);
            value = encrypt_password(colon + 1, salt);
            if (!*value) fail_errno("password encryption failed");
        }
        explicit_bzero(colon + 1, strlen(colon + 1));
        int r = update_passwd_file("/etc/shadow", name, value, PASSWD_REPLACE);
        // A positive result from shadow leaves just "x" in passwd; with 0 the hash itself goes
        // into passwd, and a negative result skips this step.
        if (r >= 0) r = update_passwd_file("/etc/passwd", name, r > 0 ? "x" : value, PASSWD_REPLACE);
        wipe_string(value);
        free(value);
        msg_dest = MSG_STDERR | MSG_SYSLOG;
        if (r < 0) fail_msg("an error occurred updating password for %s", name);
        if (r > 0) warn_msg("password for '%s' changed", name);
        msg_dest = MSG_STDERR;
        // Freed last, because name points into the line and the messages use it.
        free(line);
    }
    return 0;
}
