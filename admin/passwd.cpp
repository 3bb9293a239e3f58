// passwd: change, lock, unlock or clear a user's password; a new password
// must pass the policy of the configuration store.
#include <csignal>
#include <shadow.h>
#include <sys/resource.h>
#include <syslog.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

// Works out the new password field, then writes it to /etc/shadow and /etc/passwd. The field is
// the old one with a "!" added or removed, an empty one, or a fresh hash from ask_new_hash(),
// which checks the old password and the policy. PasswdState holds the typed texts so that
// unchanged() can wipe them whichever step fails. Signals are ignored and full root rights taken
// only after the questions, just before the files are touched.
constexpr char PASSWD_OPTS[] = "a:lud";
enum : unsigned {
    OPT_LOCK = opt_bit(PASSWD_OPTS, 'l'),
    OPT_UNLOCK = opt_bit(PASSWD_OPTS, 'u'),
    OPT_DELETE = opt_bit(PASSWD_OPTS, 'd'),
};

constexpr const char special_chars[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// The three password texts are heap strings owned here, null until read and null again after
// wipe_all().
struct PasswdState {
    char* target;
    char* old_pw;
    char* new_pw;
    char* retyped;
};

// Frees and wipes every password text read so far.
void wipe_all(PasswdState* s) {
    // Clearing the pointers allows a second call: ask_new_hash() wipes on success, and unchanged()
    // wipes again if a file update then fails.
    for (char** p : {&s->old_pw, &s->new_pw, &s->retyped}) {
        wipe_string(*p);
        free(*p);
        *p = nullptr;
    }
}

[[noreturn]] void unchanged(PasswdState* s) {
    wipe_all(s);
    // This last line goes to the terminal and not to the system log.
    msg_dest = MSG_STDERR;
    fail_msg("password for %s is unchanged", s->target);
}

// The first policy rule the password breaks, or null.
const char* policy_failure(ConfigStore* store, const char* pw) {
    bool digit = false, lower = false, upper = false, special = false;
    for (const char* p = pw; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        digit |= c >= '0' && c <= '9';
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
        special |= c && strchr(special_chars, c) != nullptr;
    }
    // By default a password needs 8 characters, a digit and letters of both cases: "Abcdefg1"
    // passes, "abcdefg1" fails for want of an uppercase letter.
    if (static_cast<long>(strlen(pw)) < policy_int(store, "password_length", 8)) return "Password is too short.";
    if (policy_bool(store, "require_digits", 1) && !digit) return "Password must contain at least one digit.";
    if (policy_bool(store, "require_lower_upper", 1) && !(lower && upper))
        return "Password must contain both lowercase and uppercase letters.";
    if (policy_bool(store, "require_special", 0) && !special)
        return "Password must contain at least one special character.";
    return nullptr;
}

// Asks for the old password (non-root callers) and the new one twice;
// returns the new hash.
char* ask_new_hash(PasswdState* s, const char* field, bool root, const char* algorithm) {
    // A new hash would replace the "!" and so unlock the account, which is left to root.
    if (!root && field[0] == '!') fail_msg("can't change locked password for %s", s->target);
    printf("Changing password for %s\n", s->target);
    // Root is not asked for the old password, nor is a user whose field is empty.
    if (!root && field[0]) {
        s->old_pw = read_password(STDIN_FILENO, "Old password: ");
        if (!s->old_pw) unchanged(s);
        // crypt takes the method and salt from the front of a stored hash, so hashing the right
        // password with the old field as salt gives that field again.
        char* check = encrypt_password(s->old_pw, field);
        bool ok = strcmp(check, field) == 0;
        wipe_string(check);
        free(check);
        if (!ok) {
            syslog(LOG_WARNING, "incorrect password for %s", s->target);
            // The wait makes repeated guessing slow.
            sleep(3);
            puts("Incorrect password");
            unchanged(s);
        }
    }
    s->new_pw = read_password(STDIN_FILENO, "New password: ");
    if (!s->new_pw) unchanged(s);
    bool no_library;
    ConfigStore* store = config_store_open(&no_library);
    if (!store && !no_library) {
        printf("Failed to allocate UCI context\n");
    } else {
        // Without the store library every key is absent: the defaults hold.
        const char* bad = policy_failure(store, s->new_pw);
        // The store can be closed before bad is printed because the messages are string literals.
        config_store_close(store);
        if (bad) {
            printf("Bad password: %s\n", bad);
            unchanged(s);
        }
    }
    s->retyped = read_password(STDIN_FILENO, "Retype password: ");
    if (!s->retyped) unchanged(s);
    if (strcmp(s->new_pw, s->retyped) != 0) {
        puts("Passwords don't match");
        unchanged(s);
    }
    char salt[SALT_BUF_SIZE];
    make_salt(salt, algorithm);
    char* hash = encrypt_password(s->new_pw, salt);
    wipe_all(s);
    // An empty string is how encrypt_password() reports failure.
    if (!*hash) {
        msg_dest = MSG_STDERR;
        fail_errno("password encryption failed");
    }
    return hash;
}

}  // namespace

int passwd_main(int, char** argv) {
    PasswdState st = {};
    PasswdState* s = &st;
    msg_dest = MSG_STDERR | MSG_SYSLOG;
    openlog(current_applet, 0, LOG_AUTH);
    const char* algorithm = "sha512";
    unsigned opts = opt_parse(argv, PASSWD_OPTS, &algorithm);
    const char* user = argv[optind];
    uid_t uid = getuid();
    // Locking, unlocking and clearing are for root, who must name the user.
    if ((opts & (OPT_LOCK | OPT_UNLOCK | OPT_DELETE)) && (uid != 0 || !user)) print_usage_and_exit();

    struct passwd* me = getpwuid(uid);
    if (!me) fail_msg("unknown uid %u", static_cast<unsigned>(uid));
    // Copied because getpwnam() below may reuse the buffer that getpwuid() returned.
    char* caller = strdup_or_fail(me->pw_name);
    s->target = strdup_or_fail(user ? user : caller);
    struct passwd* pw = getpwnam(s->target);
    if (!pw) fail_msg("unknown user %s", s->target);
    if (uid != 0 && pw->pw_uid != uid) fail_msg("%s can't change password for %s", caller, s->target);

    // The current field: the shadow hash when there is an entry.
    std::string field = pw->pw_passwd;
    char spbuf[SHADOW_BUF_SIZE];
    struct spwd spent, *sp = nullptr;
    errno = 0;
    int rc = getspnam_r(s->target, &spent, spbuf, sizeof spbuf, &sp);
    // getspnam_r() returns its error number, which is put in errno for the test and message below.
    if (rc != 0) errno = rc;
    if (sp && strcmp(sp->sp_namp, s->target) == 0) {
        field = sp->sp_pwdp;
    } else if (errno != 0 && errno != ENOENT) {
        warn_errno("no record of %s in %s, using %s", s->target, "/etc/shadow", "/etc/passwd");
    }
    // sp points into this buffer, so it must not be read after this; field has its own copy.
    explicit_bzero(spbuf, sizeof spbuf);

    char* value;
    if (opts & OPT_LOCK) {
        if (field[0] == '!') fail_msg("password for %s is already %slocked", s->target, (opts & OPT_UNLOCK) ? "un" : "");
        // The "!" keeps any password from matching while the hash survives for -u: "$6$ab" becomes
        // "!$6$ab" and back.
        value = asprintf_or_fail("!%s", field.c_str());
    } else if (opts & OPT_UNLOCK) {
        if (field[0] != '!') fail_msg("password for %s is already %slocked", s->target, "un");
        value = strdup_or_fail(field.c_str() + 1);
    } else if (opts & OPT_DELETE) {
        value = strdup_or_fail("");
    } else {
        value = ask_new_hash(s, field.c_str(), uid == 0, algorithm);
    }
    explicit_bzero(field.data(), field.size());

    // A small file size limit inherited from the caller could cut the password files short.
    struct rlimit limit = {15360000, 15360000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // From here a keypress or hangup must not stop the run between the two files.
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    umask(077);
    if (setuid(0) != 0) fail_errno("setuid");
    int r = update_passwd_file("/etc/shadow", s->target, value, PASSWD_REPLACE);
    if (r < 0) {
        warn_msg("can't update password file %s", "/etc/shadow");
        unchanged(s);
    }
    // When the shadow file took the value, /etc/passwd gets just the marker "x"; without a shadow
    // entry the value itself goes there.
    r = update_passwd_file("/etc/passwd", s->target, r > 0 ? "x" : value, PASSWD_REPLACE);
    wipe_string(value);
    free(value);
    if (r < 0) {
        warn_msg("can't update password file %s", "/etc/passwd");
        unchanged(s);
    }
    warn_msg("password for %s changed by %s", s->target, caller);
    return 0;
}
