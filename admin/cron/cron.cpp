// crond's tables: loading the spool directory, parsing the time fields of
// the job lines, matching minutes and marking the jobs that are due.
#include "admin/cron/cron.h"

#include <dirent.h>
#include <pwd.h>

#include "core/omnibin.h"

// Must point to a state record before the tables are used; only cron_log and debug_row accept
// null.
CronState* cron;

void cron_log(int level, const char* fmt, ...) {
    if (!cron || level < cron->log_level) return;
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, false, 0);
    va_end(ap);
}

// Names are packed three letters each, so the index is the offset divided by 3: "mar" at offset 6
// gives 2, the value of tm_mon for March.
static const char month_names[] = "janfebmaraprmayjunjulaugsepoctnovdec";
static const char day_names[] = "sunmontuewedthufrisat";

// One value of an item: a number (up to 5 digits) or a three-letter name.
// Returns false when neither is there.
static bool field_value(const char** pp, const char* names, bool month, int* out) {
    // The caller's pointer moves only on success. A month number is lowered by one, so "1" gives
    // 0, while a first value of "0" gives -1 and fails the caller's range check.
    const char* p = *pp;
    if (*p >= '0' && *p <= '9') {
        long v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 5) return false;
            v = v * 10 + (*p++ - '0');
        }
        *out = static_cast<int>(month ? v - 1 : v);
        *pp = p;
        return true;
    }
    if (!names) return false;
    for (int i = 0; names[i * 3]; i++) {
        // Only three letters are compared and consumed, in either case. "sunday" thus leaves "day"
        // behind, which cron_parse_field refuses as trailing text.
        if (strncasecmp(p, names + i * 3, 3) == 0) {
            *out = i;
            *pp = p + 3;
            return true;
        }
    }
    return false;
}

// Handles comma-separated items one by one, each a star, a value or a range with an optional step.
// Entries are only ever set, so items add up, and the caller must supply a zeroed table.
bool cron_parse_field(char* table, int size, const char* text, const char* names, bool month) {
    const char* p = text;
    for (;;) {
        // A last of -1 means that no end has been given yet; the star sets it, so a range cannot
        // follow a star.
        int first, last = -1;
        long step = 1;
        if (*p == '*') {
            first = 0;
            last = size - 1;
            p++;
        } else if (!field_value(&p, names, month, &first)) {
            return false;
        }
        if (*p == '-' && last < 0) {
            p++;
            if (!field_value(&p, names, month, &last)) return false;
        }
        if (*p == '/') {
            p++;
            if (!(*p >= '0' && *p <= '9')) return false;
            step = 0;
            while (*p >= '0' && *p <= '9') {
                step = step * 10 + (*p++ - '0');
                if (step > 100000) return false;  // no table is that long
            }
            if (step == 0) return false;
            // For minutes, "5/20" becomes 5 to 59 in steps of 20 and sets 5, 25 and 45.
            if (last < 0) last = size - 1;  // "N/S": from N to the end
        }
        if (last < 0) last = first;
        // A value outside the table can never be reached: nothing of this
        // item is set (rather than wrapping round the whole table).
        if (first < 0 || first >= size || last < 0 || last >= size) return false;
        // Walk from the first value to the last, wrapping around the table,
        // setting every step-th value; the last one must come within 1024
        // steps.
        int i = first;
        // Counts down the entries to pass over. For "10-20/5" it is 0 at 10, which is set, then
        // restarts at 4 and runs out again at 15 and at 20. In the hour table "22-2" sets 22, 23,
        // 0, 1 and 2.
        long countdown = 0;
        for (int guard = 0;; guard++) {
            if (guard >= 1024) return false;
            if (countdown-- <= 0) {
                table[i] = 1;
                countdown = step - 1;
            }
            if (i == last) break;
            if (++i >= size) i = 0;
        }
        if (*p == ',') {
            // Another item must follow, so "5," fails, though minute 5 is already set by then.
            p++;
            continue;
        }
        return *p == '\0';
    }
}

static void debug_row(const char* table, int size) {
    if (!cron || cron->syslog_only || cron->log_level > 5) return;
    // Sized for the longest table plus the newline; the row is written by length and needs no
    // terminator.
    char row[CRON_MINUTES + 1];
    for (int i = 0; i < size; i++) row[i] = table[i] ? '1' : '0';
    row[size] = '\n';
    (void)!write(2, row, static_cast<size_t>(size) + 1);
}

// Tells whether any entry is unset. A star also sets index 0 of the day table, which "1-31" does
// not, so "1-31" counts as restricted.
static bool restricted(const char* table, int size) {
    for (int i = 0; i < size; i++)
        if (!table[i]) return true;
    return false;
}

void cron_parse_times(CronJob* job, char* const* f, const char* user) {
    struct FieldSpec {
        char* table;
        int size;
        const char* names;
        bool month;
    };
    const FieldSpec spec[5] = {
        {job->minute, CRON_MINUTES, nullptr, false}, {job->hour, CRON_HOURS, nullptr, false},
        {job->day, CRON_DAYS, nullptr, false},       {job->month, CRON_MONTHS, month_names, true},
        {job->weekday, CRON_WEEKDAYS, day_names, false},
    };
    // A bad field is only warned about; the job stays with whatever entries were set, and a field
    // with none never matches.
    for (int i = 0; i < 5; i++) {
        if (!cron_parse_field(spec[i].table, spec[i].size, f[i], spec[i].names, spec[i].month))
            warn_msg("user %s: parse error at %s", user, f[i]);
        debug_row(spec[i].table, spec[i].size);
    }
    // Only one of day of month and day of week restricted: that one alone
    // decides (the other would otherwise match every day).
    bool dom = restricted(job->day, CRON_DAYS), dow = restricted(job->weekday, CRON_WEEKDAYS);
    // Matching joins the two day tables with "or". With day 13 and weekday "*", the full weekday
    // table would match daily, so it is cleared. With 13 and "fri" both stay, and the job runs on
    // the 13th and on each Friday.
    if (dom && !dow) memset(job->weekday, 0, sizeof job->weekday);
    if (dow && !dom) memset(job->day, 0, sizeof job->day);
}

bool cron_job_matches(const CronJob* j, const struct tm* tm) {
    return j->minute[tm->tm_min] && j->hour[tm->tm_hour] && j->month[tm->tm_mon] &&
           (j->day[tm->tm_mday] || j->weekday[tm->tm_wday]);
}

static void free_job(CronJob* j) {
    free(j->command);
    free(j->shell);
    free(j->path);
    free(j);
}

// Does not unlink the record from cron->files; the caller must have done that, or the list would
// keep a dangling pointer.
void cron_free_file(CronFile* f) {
    while (CronJob* j = f->jobs) {
        f->jobs = j->next;
        free_job(j);
    }
    free(f->user);
    free(f);
}

// Acts on the user's one live record. Records already marked deleted are passed over, so several
// may wait for their jobs beside a newer table.
void cron_delete_user(const char* user) {
    for (CronFile** link = &cron->files; *link; link = &(*link)->next) {
        CronFile* f = *link;
        if (f->deleted || strcmp(f->user, user) != 0) continue;
        // Keep the jobs still running so that they are reaped later.
        bool any = false;
        // The link advances only past a kept job; after a removal it already refers to the next
        // one. Jobs marked due but not started (pid -1) are freed too.
        for (CronJob** jl = &f->jobs; *jl;) {
            CronJob* j = *jl;
            if (j->pid > 0) {
                any = true;
                jl = &j->next;
            } else {
                *jl = j->next;
                free_job(j);
            }
        }
        if (any) {
            f->deleted = true;
            f->due = false;
        } else {
            *link = f->next;
            // The argument may be the record's own name, as in cron_rescan, so it must not be used
            // after this.
            cron_free_file(f);
        }
        return;
    }
}

// An empty value such as "SHELL=" gives null, which drops the earlier setting and returns the
// following jobs to the default.
static char* value_or_null(const char* text) { return *text ? strdup_or_fail(text) : nullptr; }

void cron_load_table(const char* user, FILE* fp) {
    auto* file = static_cast<CronFile*>(zalloc_or_fail(sizeof(CronFile)));
    file->user = strdup_or_fail(user);
    CronJob** tail = &file->jobs;
    char* shell = nullptr;
    char* path = nullptr;
    auto* r = static_cast<ConfigReader*>(zalloc_or_fail(sizeof(ConfigReader)));
    r->fp = fp;
    // Counts the lines the reader returns, assignments included; the rest of the table is dropped
    // beyond the limit, but the jobs read so far are kept.
    unsigned max_lines = strcmp(user, "root") == 0 ? 65534 : 255;
    unsigned lines = 0;
    char* tok[6];
    int n;
    while ((n = config_read_tokens(r, tok, tok_counts(6, 1) | TOK_SKIP_DELIM_RUNS | TOK_TRIM | TOK_STOP_AT_COMMENT,
                                   "# \t")) > 0) {
        if (++lines > max_lines) {
            warn_msg("user %s: too many lines", user);
            break;
        }
        // The tokens lie in one line buffer, so this difference spans the line from its first
        // token to the end of its last.
        const char* end = tok[n - 1] + strlen(tok[n - 1]);
        if (static_cast<size_t>(end - tok[0]) > CRON_LINE_MAX) {
            warn_msg("user %s: line %u too long", user, r->lineno);
            continue;
        }
        if (strncmp(tok[0], "MAILTO=", 7) == 0) continue;
        if (strncmp(tok[0], "SHELL=", 6) == 0) {
            free(shell);
            // Holds for the lines below it only, since each job takes its own copy of the values
            // in force when it is read.
            shell = value_or_null(tok[0] + 6);
            continue;
        }
        if (strncmp(tok[0], "PATH=", 5) == 0) {
            free(path);
            path = value_or_null(tok[0] + 5);
            continue;
        }
        if (n < 6) continue;
        cron_log(4, "user:%s entry:%s", user, tok[5]);
        // Zeroed memory gives an idle job (pid 0) with empty time tables, as the field parser
        // needs.
        auto* job = static_cast<CronJob*>(zalloc_or_fail(sizeof(CronJob)));
        cron_parse_times(job, tok, user);
        job->command = strdup_or_fail(tok[5]);
        job->shell = shell ? strdup_or_fail(shell) : nullptr;
        job->path = path ? strdup_or_fail(path) : nullptr;
        *tail = job;
        tail = &job->next;
    }
    // The stream belongs to the caller, who closes it; only the reader and its buffers are
    // released here.
    r->fp = nullptr;
    free(r->line);
    free(r->cont);
    free(r);
    free(shell);
    free(path);
    file->next = cron->files;
    cron->files = file;
}

void cron_reload_user(const char* user) {
    // The old table goes first, so a user who no longer exists, or whose file is missing or
    // refused, ends up with no table.
    cron_delete_user(user);
    if (!getpwnam(user)) {
        cron_log(7, "ignoring file '%s' (no such user)", user);
        return;
    }
    // Not blocking on a special file; only root's regular files count.
    int fd = open(user, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat sb;
    // Checks the opened descriptor and not the name, so the file examined is the one that is read.
    if (fstat(fd, &sb) != 0 || sb.st_uid != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return;
    }
    FILE* fp = fdopen(fd, "r");
    if (!fp) {
        close(fd);
        return;
    }
    cron_load_table(user, fp);
    fclose(fp);
}

void cron_rescan() {
    for (CronFile* f = cron->files; f;) {
        // Fetched first, because the deletion may free this record.
        CronFile* next = f->next;
        if (!f->deleted) cron_delete_user(f->user);
        f = next;
    }
    // Removed before the directory is read: a notice written during the scan lands in a new file
    // and is still seen later. The name is relative, so the working directory must already be the
    // spool.
    unlink("cron.update");
    chdir_or_fail(cron->spool);
    DIR* d = opendir(".");
    if (!d) {
        warn_errno("can't open '%s'", cron->spool);
        return;
    }
    while (struct dirent* e = readdir(d))
        if (!strchr(e->d_name, '.')) cron_reload_user(e->d_name);
    closedir(d);
}

int cron_flag_jobs(time_t t_last, time_t t_now) {
    long dt = static_cast<long>(t_now - t_last);
    cron_log(4, "wakeup dt=%ld", dt);
    if (dt < -3600 || dt > 3600) {
        warn_msg("time disparity of %ld minutes detected", dt / 60);
        return 0;
    }
    int marked = 0;
    if (dt <= 0) return 0;
    // Starts at the first whole minute after t_last. From 125 to 240 it checks 180 and 240; the
    // next call, with t_last 240, starts at 300, so no minute is checked twice.
    for (time_t t = t_last - t_last % 60 + 60; t <= t_now; t += 60) {
        struct tm tm;
        localtime_r(&t, &tm);
        for (CronFile* f = cron->files; f; f = f->next) {
            if (f->deleted) continue;
            cron_log(4, "file %s:", f->user);
            for (CronJob* j = f->jobs; j; j = j->next) {
                cron_log(4, " line %s", j->command);
                if (!cron_job_matches(j, &tm)) continue;
                cron_log(4, " job: %d %s", static_cast<int>(j->pid), j->command);
                if (j->pid > 0) {
                    cron_log(8, "user %s: process already running: %s", f->user, j->command);
                } else if (j->pid == 0) {
                    // The mark keeps a job that matches several minutes of the span from being
                    // counted or started more than once; due tells start_due which records to look
                    // at.
                    j->pid = -1;
                    f->due = true;
                    marked++;
                }
            }
        }
    }
    return marked;
}

void cron_free_all() {
    while (CronFile* f = cron->files) {
        cron->files = f->next;
        cron_free_file(f);
    }
}
