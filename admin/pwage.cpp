// pwage: a user's password-ageing information from the shadow database,
// with the maximum lifetime of the password policy.
#include <shadow.h>
#include <syslog.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

// Prints the ageing fields of one shadow entry, the caller's own or that of a named account, which
// for a caller other than root must have the caller's uid. Options pick rows of a table, and one
// loop walks that table in step with an array of the entry's values; without options every row
// appears under a heading.
constexpr char PWAGE_OPTS[] = "cnxwde";
constexpr unsigned OPT_MAX_DAYS = opt_bit(PWAGE_OPTS, 'x');

// One line of the report: the option that selects it, its text with the
// value and its text without one.
struct AgeLine {
    unsigned bit;
    const char* text;  // with one %ld
    const char* na_text;
};

// The row order must match values[] in pwage_main, which is read with the same index.
constexpr AgeLine age_lines[] = {
    {opt_bit(PWAGE_OPTS, 'c'), "Last password change: %ld\n", "Last password change: N/A\n"},
    {opt_bit(PWAGE_OPTS, 'n'), "Minimum days required between password changes: %ld\n",
     "Minimum days required between password changes: N/A\n"},
    {opt_bit(PWAGE_OPTS, 'x'), "Maximum days password is valid: %ld\n", "Maximum days password is valid: N/A\n"},
    {opt_bit(PWAGE_OPTS, 'w'), "Days before password is to expire that user is warned: %ld\n",
     "Days before password is to expire that user is warned: N/A\n"},
    {opt_bit(PWAGE_OPTS, 'd'), "Days after password expires that account is disabled: %ld\n",
     "Days after password expires that account is disabled: N/A\n"},
    {opt_bit(PWAGE_OPTS, 'e'), "Unix date when login expires: %ld\n", "Unix date when login expires: N/A\n"},
};

}  // namespace

int pwage_main(int, char** argv) {
    msg_dest = MSG_STDERR | MSG_SYSLOG;
    openlog(current_applet, 0, LOG_AUTH);
    unsigned opts = opt_parse(argv, PWAGE_OPTS);
    uid_t uid = getuid();
    struct passwd* me = getpwuid(uid);
    if (!me) fail_msg("unknown uid %u", static_cast<unsigned>(uid));
    // Copied because getpwnam may overwrite the static record that getpwuid returned.
    char* caller = strdup_or_fail(me->pw_name);
    char* target = strdup_or_fail(argv[optind] ? argv[optind] : caller);
    struct passwd* pw = getpwnam(target);
    if (!pw) fail_msg("unknown user %s", target);
    // The real uid decides, so running set-uid does not widen what a caller may see.
    if (uid != 0 && pw->pw_uid != uid) fail_msg("%s can't get password information of %s", caller, target);

    char buf[SHADOW_BUF_SIZE];
    struct spwd spent, *sp = nullptr;
    errno = 0;
    int rc = getspnam_r(target, &spent, buf, sizeof buf, &sp);
    if (rc != 0) errno = rc;
    if (!sp || strcmp(sp->sp_namp, target) != 0) {
        // The lookup does not tell a missing file from a missing entry.
        if (access("/etc/shadow", F_OK) != 0 && errno == ENOENT) fail_msg("file %s not found", "/etc/shadow");
        fail_msg("no record of %s in %s", target, "/etc/shadow");
    }
    // The hash lies in buf and the report needs only the numbers, so it is wiped before anything
    // else can fail.
    explicit_bzero(sp->sp_pwdp, strlen(sp->sp_pwdp));

    bool no_library;
    ConfigStore* store = config_store_open(&no_library);
    // A missing library is no error: policy_int then gets a null store and returns 0, which leaves
    // the shadow maximum in force.
    if (!store && !no_library) fail_msg("Failed to allocate UCI context");
    int lifetime = policy_int(store, "password_lifetime", 0);
    config_store_close(store);

    const long values[] = {sp->sp_lstchg, sp->sp_min, sp->sp_max, sp->sp_warn, sp->sp_inact, sp->sp_expire};
    if (!opts) printf("Account information for %s\n", target);
    for (size_t i = 0; i < sizeof age_lines / sizeof *age_lines; i++) {
        bool selected = opts & age_lines[i].bit;
        // An empty shadow field reads as -1: with -w an unset warning period prints nothing, while
        // a run without options prints its N/A line.
        if (opts && !selected) continue;
        // A nonzero policy lifetime hides the entry's own maximum: with 90 in the policy and 99999
        // in the entry, 90 is shown.
        if (age_lines[i].bit == OPT_MAX_DAYS && lifetime != 0)
            printf("Maximum days password is valid: %d\n", lifetime);
        else if (values[i] != -1)
            printf(age_lines[i].text, values[i]);
        else if (!opts)
            fputs(age_lines[i].na_text, stdout);
    }
    return 0;
}
