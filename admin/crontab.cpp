// crontab: list, replace, edit or remove a user's table in the spool
// directory, then tell crond which user's table changed (cron.update).
#include <pwd.h>
#include <sys/wait.h>

#include "core/omnibin.h"

constexpr char CRONTAB_OPTS[] = "^u:c:lerd\0?1:dr";
enum : unsigned {
    CT_USER = opt_bit(CRONTAB_OPTS, 'u'),
    CT_DIR = opt_bit(CRONTAB_OPTS, 'c'),
    CT_LIST = opt_bit(CRONTAB_OPTS, 'l'),
    CT_EDIT = opt_bit(CRONTAB_OPTS, 'e'),
    CT_REMOVE = opt_bit(CRONTAB_OPTS, 'r'),
};

namespace {

// The editor's temporary file, removed on every exit path.
char* edit_tmp;

void remove_edit_tmp() {
    if (edit_tmp) unlink(edit_tmp);
}

// A copy of a password entry that outlives later lookups.
struct passwd copy_passwd(const struct passwd* pw) {
    struct passwd c = *pw;
    c.pw_name = strdup_or_fail(pw->pw_name);
    c.pw_passwd = strdup_or_fail(pw->pw_passwd ? pw->pw_passwd : "");
    c.pw_gecos = strdup_or_fail(pw->pw_gecos ? pw->pw_gecos : "");
    c.pw_dir = strdup_or_fail(pw->pw_dir);
    c.pw_shell = strdup_or_fail(pw->pw_shell);
    return c;
}

// Opens FILE with the user's effective ids, so that a root crontab cannot be
// made to read a file the user could not read.
int open_as_user(const char* file, const struct passwd* pw) {
    uid_t euid = geteuid();
    gid_t egid = getegid();
    if (setegid(pw->pw_gid) != 0) fail_errno_str("setegid");
    if (seteuid(pw->pw_uid) != 0) fail_errno_str("seteuid");
    int fd = open(file, O_RDONLY);
    int err = errno;
    if (seteuid(euid) != 0) fail_errno_str("seteuid");
    if (setegid(egid) != 0) fail_errno_str("setegid");
    if (fd < 0) {
        errno = err;
        fail_errno("can't open '%s'", file);
    }
    return fd;
}

// Runs VISUAL, EDITOR or vi as the user on the temporary file.
void run_editor(const char* tmp, const struct passwd* pw) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail_errno_str("fork");
    if (pid == 0) {
        exit_hook = nullptr;  // the file stays for the parent
        switch_user(pw);
        setup_user_env(pw->pw_shell, ENV_CHDIR | ENV_TMP_FALLBACK | ENV_SET_USER, pw);
        const char* editor = getenv("VISUAL");
        if (!editor || !*editor) editor = getenv("EDITOR");
        if (!editor || !*editor) editor = "vi";
        char* args[] = {const_cast<char*>(editor), const_cast<char*>(tmp), nullptr};
        exec_prefer_applet(editor, args);
        fatal_exit_code = errno == ENOENT ? 127 : 126;
        fail_errno("can't execute '%s'", editor);
    }
    wait_for_child(pid);
}

// Appends the user's name to cron.update; the daemon may remove the file
// between our open and our write, so a file found unlinked is created anew.
bool notify(const char* spool, const char* user) {
    for (int attempt = 0; attempt < 8; attempt++) {
        int fd = open("cron.update", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        if (fd < 0) break;
        std::string line = std::string(user) + "\n";
        bool ok = write_fully(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        struct stat sb;
        bool gone = fstat(fd, &sb) == 0 && sb.st_nlink == 0;
        close(fd);
        if (!ok) break;
        if (!gone) return true;
    }
    warn_errno("can't append to %s/%s", spool, "cron.update");
    return false;
}

}  // namespace

int crontab_main(int, char** argv) {
    edit_tmp = nullptr;
    const char* user_name = nullptr;
    const char* spool = "/etc/crontabs";
    unsigned opts = opt_parse(argv, CRONTAB_OPTS, &user_name, &spool);
    argv += optind;
    if (clean_environment() && (opts & (CT_USER | CT_DIR))) fail_msg("you must be root");

    struct passwd pw = copy_passwd(user_name ? passwd_by_name_or_fail(user_name) : passwd_by_uid_or_fail(getuid()));
    unsigned actions = opts & (CT_LIST | CT_EDIT | CT_REMOVE);
    if (actions & (actions - 1)) print_usage_and_exit();
    int src = -1;
    if (!actions) {
        if (!argv[0]) print_usage_and_exit();
        src = strcmp(argv[0], "-") == 0 ? 0 : open_as_user(argv[0], &pw);
    }

    // The editor's file lies beside the spool directory, named absolutely
    // since the editor runs in the user's home directory.
    char* tmp = nullptr;
    if (opts & CT_EDIT) {
        char* real = realpath(spool, nullptr);
        tmp = asprintf_or_fail("%s.%u", real ? real : spool, static_cast<unsigned>(getpid()));
        free(real);
    }
    chdir_or_fail(spool);

    if (opts & CT_EDIT) {
        // A left-over file of that name (or a link planted there) is
        // replaced by our own new file, never followed.
        unlink(tmp);
        int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) fail_errno("can't create '%s'", tmp);
        edit_tmp = tmp;
        exit_hook = remove_edit_tmp;
        if (fchown(fd, pw.pw_uid, pw.pw_gid) != 0) warn_errno("can't change owner of '%s'", tmp);
        int cur = open(pw.pw_name, O_RDONLY);
        if (cur >= 0) {
            copy_fd_all(cur, fd);
            close(cur);
        }
        close(fd);
        run_editor(tmp, &pw);
        src = open_or_fail(tmp, O_RDONLY);
    }

    if (opts & CT_LIST) {
        int fd = open(pw.pw_name, O_RDONLY);
        if (fd < 0) {
            warn_errno("can't open '%s'", pw.pw_name);
            return 1;
        }
        copy_fd_all(fd, 1);
        close(fd);
        return 0;
    }

    int status = 0;
    if (opts & CT_REMOVE) {
        unlink(pw.pw_name);
    } else {
        // Written aside and renamed, so the daemon never reads half a table.
        std::string newname = std::string(pw.pw_name) + ".new";
        int fd = open(newname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW, 0600);
        if (fd < 0) {
            warn_errno("can't create %s/%s", spool, newname.c_str());
            status = 1;
        } else {
            bool ok = copy_fd_all(src, fd) >= 0;
            if (close(fd) != 0) ok = false;
            if (!ok) {
                unlink(newname.c_str());
                if (tmp) unlink(tmp);
                fail_msg("can't write %s/%s", spool, newname.c_str());
            }
            if (rename(newname.c_str(), pw.pw_name) != 0) {
                warn_errno("can't move '%s' to '%s'", newname.c_str(), pw.pw_name);
                unlink(newname.c_str());
                status = 1;
            }
        }
        if (tmp) unlink(tmp);
    }
    if (!notify(spool, pw.pw_name)) status = 1;
    return status;
}
