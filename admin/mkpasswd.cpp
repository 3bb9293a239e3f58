// mkpasswd: print the crypt(3) hash of a password.
#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

// Hashes one password, from the first operand or else read from standard input, and prints the
// result. The salt buffer must be complete before encrypt_password() reads it.
constexpr char MKPASSWD_OPTS[] = "^sP:+S:m:a:\0?2";
constexpr char mkpasswd_longopts[] = "stdin\0\0s" "password-fd\0\1P" "salt\0\1S" "method\0\1m";
enum : unsigned {
    OPT_FD = opt_bit(MKPASSWD_OPTS, 'P'),
    OPT_METHOD = opt_bit(MKPASSWD_OPTS, 'm'),
    OPT_METHOD_A = opt_bit(MKPASSWD_OPTS, 'a'),
};

constexpr size_t SALT_TEXT_MAX = 34;

}  // namespace

int mkpasswd_main(int, char** argv) {
    int fd = 0;
    const char *salt_text = nullptr, *method = "sha512", *method_a = nullptr;
    unsigned opts = opt_parse_long(argv, MKPASSWD_OPTS, mkpasswd_longopts, &fd, &salt_text, &method, &method_a);
    // -m wins over -a when both are given.
    if ((opts & OPT_METHOD_A) && !(opts & OPT_METHOD)) method = method_a;
    const char* password = argv[optind];
    // A second operand is the salt and overrides -S.
    if (password && argv[optind + 1]) salt_text = argv[optind + 1];

    char salt[SALT_BUF_SIZE];
    char* chars = make_salt(salt, method);
    // Overwrites the salt that make_salt() put in the buffer, cutting the given text to 34
    // characters.
    if (salt_text) snprintf(chars, SALT_TEXT_MAX + 1, "%s", salt_text);
    // From here both ways of reading the password use the -P descriptor.
    if (opts & OPT_FD) move_fd(fd, STDIN_FILENO);

    char* typed = nullptr;
    if (!password) {
        if (strcmp(current_applet, "mkpasswd") == 0 && isatty(STDIN_FILENO))
            typed = read_password(STDIN_FILENO, "Password: ");
        else
            typed = fetch_line_chomp(stdin);
        if (!typed) return 0;
        password = typed;
    }
    char* hash = encrypt_password(password, salt);
    // Only a password that was read in is owned here; an operand belongs to argv.
    if (typed) {
        wipe_string(typed);
        free(typed);
    }
    if (!*hash) fail_msg("password encryption failed");
    puts(hash);
    wipe_string(hash);
    free(hash);
    return 0;
}
