// crond: wakes up on every minute boundary, runs the jobs of the users'
// tables whose time fields match through the user's shell with the user's
// identity, and reaps them by polling.
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>

#include "admin/cron/cron.h"
#include "core/omnibin.h"

constexpr char CROND_OPTS[] = "^l:L:fbSc:\0f-b:b-f:S-L:L-S:l+";
enum : unsigned { CROND_FG = opt_bit(CROND_OPTS, 'f') };

namespace {

struct CrondState {
    CronState tables;
    const char* log_file;
    const char* default_shell;
};

StateRecord<CrondState> st;
volatile sig_atomic_t hangup;

void on_hangup(int) { hangup = 1; }

void reopen_log() {
    if (!st->log_file) return;
    int fd = open(st->log_file, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) {
        warn_errno("can't open '%s'", st->log_file);
        return;
    }
    if (fd != 2) {
        dup2(fd, 2);
        close(fd);
    }
}

// The version text of the build banner ("Omnibin vX (...)").
void log_start(int level) {
    const char* v = strchr(build_banner, 'v');
    const char* end = v ? strstr(v, " (") : nullptr;
    int len = v && end ? static_cast<int>(end - v - 1) : 0;
    cron_log(8, "crond (omnibin %.*s) started, log level %d", len, v ? v + 1 : "", level);
}

void start_job(const char* user, CronJob* job) {
    struct passwd* pw = getpwnam(user);
    if (!pw) {
        warn_msg("can't get uid for %s", user);
        job->pid = 0;
        return;
    }
    const char* shell = job->shell ? job->shell : st->default_shell;
    setenv_or_fail("LOGNAME", pw->pw_name);
    setenv_or_fail("USER", pw->pw_name);
    setenv_or_fail("HOME", pw->pw_dir);
    setenv_or_fail("SHELL", shell);
    if (job->path) setenv_or_fail("PATH", job->path);
    fflush(nullptr);
    // fork rather than vfork: the child looks up groups and logs before it
    // executes, which is not safe in a child sharing our memory.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_DFL);
        switch_user(pw);
        if (chdir(pw->pw_dir) != 0) {
            warn_errno("can't change directory to '%s'", pw->pw_dir);
            chdir_or_fail("/etc");
        }
        cron_log(4, "child running %s", shell);
        setpgid(0, 0);
        execl(shell, shell, "-c", job->command, static_cast<char*>(nullptr));
        fail_errno("can't execute '%s' for user %s", shell, user);
    }
    if (pid < 0) {
        warn_errno("vfork");
        pid = 0;
    }
    job->pid = pid;
}

void start_due() {
    for (CronFile* f = cron->files; f; f = f->next) {
        if (!f->due) continue;
        f->due = false;
        for (CronJob* j = f->jobs; j; j = j->next) {
            if (j->pid != -1) continue;
            start_job(f->user, j);
            cron_log(8, "USER %s pid %3d cmd %s", f->user, static_cast<int>(j->pid), j->command);
            if (j->pid > 0) f->running = true;
        }
    }
}

// Polls every running job; returns true while any still runs. A table
// record kept only for its running jobs goes once they have all ended.
bool reap() {
    bool any = false;
    for (CronFile** link = &cron->files; *link;) {
        CronFile* f = *link;
        if (f->running) {
            f->running = false;
            for (CronJob* j = f->jobs; j; j = j->next) {
                if (j->pid <= 0) continue;
                pid_t r = waitpid(j->pid, nullptr, WNOHANG);
                if (r == 0) {
                    f->running = true;
                    continue;
                }
                j->pid = 0;
            }
        }
        any |= f->running;
        if (f->deleted && !f->running) {
            *link = f->next;
            cron_free_file(f);
            continue;
        }
        link = &f->next;
    }
    return any;
}

void read_notifications() {
    FILE* fp = fopen("cron.update", "r");
    if (!fp) return;
    unlink("cron.update");
    char line[256];
    while (fgets(line, sizeof line, fp)) {
        line[strcspn(line, " \t\r\n")] = '\0';
        // Table names never hold '.' or '/'; anything else is not a table.
        if (!line[0] || strchr(line, '.') || strchr(line, '/')) continue;
        cron_reload_user(line);
    }
    fclose(fp);
}

time_t spool_mtime() {
    struct stat sb;
    return stat(cron->spool, &sb) == 0 ? sb.st_mtime : 0;
}

}  // namespace

int crond_main(int, char** argv) {
    CrondState& s = st.reset();
    cron = &s.tables;
    cron->log_level = 8;
    cron->spool = "/etc/crontabs";
    unsigned opts = opt_parse(argv, CROND_OPTS, &cron->log_level, &s.log_file, &cron->spool);
    // Absolute, since the daemon changes into it again at every rescan.
    if (char* real = realpath(cron->spool, nullptr)) cron->spool = real;
    if (!(opts & CROND_FG)) daemonize(DAEMON_CLOSE_FDS);
    if (!s.log_file) {
        openlog(current_applet, LOG_CONS | LOG_PID, LOG_CRON);
        msg_dest = MSG_SYSLOG;
        cron->syslog_only = true;
    } else {
        reopen_log();
    }
    chdir_or_fail(cron->spool);
    s.default_shell = get_shell();
    log_start(cron->log_level);
    cron_rescan();
    create_pid_file("/var/run/crond.pid");

    struct sigaction sa = {};
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);

    time_t t_last = time(nullptr);
    time_t mtime = spool_mtime();
    unsigned interval = 60;
    int countdown = 60;
    for (;;) {
        time_t now = time(nullptr);
        sleep(interval - static_cast<unsigned>(now % interval));
        time_t t_now = time(nullptr);
        reopen_log();
        time_t m = spool_mtime();
        if (m != mtime || hangup) {
            hangup = 0;
            mtime = m;
            cron_rescan();
            countdown = 60;
        } else if (--countdown <= 0) {
            cron_rescan();
            countdown = 60;
        }
        read_notifications();
        cron_flag_jobs(t_last, t_now);
        start_due();
        interval = reap() ? 10 : 60;
        t_last = t_now;
    }
}
