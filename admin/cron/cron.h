// The tables of crond: one record per user's table file, one per job line,
// the time-field parser and the matching of a minute against a job.
#pragma once

#include <cstdio>
#include <ctime>
#include <sys/types.h>

enum : int { CRON_MINUTES = 60, CRON_HOURS = 24, CRON_DAYS = 32, CRON_MONTHS = 12, CRON_WEEKDAYS = 7 };

// Longest job line accepted; a longer one is reported and skipped.
enum : size_t { CRON_LINE_MAX = 4096 };

struct CronJob {
    CronJob* next;
    char* command;
    char* shell;  // SHELL= in force for the line, or null
    char* path;   // PATH= in force for the line, or null
    pid_t pid;    // 0 idle, -1 due to start, > 0 running
    char minute[CRON_MINUTES];
    char hour[CRON_HOURS];
    char day[CRON_DAYS];  // index = day of month
    char month[CRON_MONTHS];
    char weekday[CRON_WEEKDAYS];  // 0 = Sunday
};

struct CronFile {
    CronFile* next;
    char* user;
    CronJob* jobs;
    bool due;
    bool running;
    bool deleted;  // replaced or removed while some of its jobs still run
};

// The daemon's settings and table list (one per process).
struct CronState {
    CronFile* files;  // newest first
    int log_level;
    const char* spool;
    bool syslog_only;  // messages go to syslog only (no debug rows)
};
extern CronState* cron;

// A message at level `level`: shown when the configured level is at most it.
void cron_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Sets the entries of table (size entries) that the field text names; names
// is the table of three-letter names or null, month numbers count from 1
// (pass month = true). Returns false on a parse error (the table keeps what
// was set before it).
bool cron_parse_field(char* table, int size, const char* text, const char* names, bool month);

// Parses the five time fields into job and applies the day rule; parse
// errors are warned with the user's name.
void cron_parse_times(CronJob* job, char* const* fields, const char* user);

bool cron_job_matches(const CronJob* job, const struct tm* tm);

// Drops the user's table record (a record with running jobs stays, marked
// deleted, keeping only those); then loads the table file `user` of the
// working directory (the spool directory) if it belongs to root.
void cron_reload_user(const char* user);
void cron_delete_user(const char* user);
// Reads the table lines of an open table file of user into a new record
// at the head of the list.
void cron_load_table(const char* user, FILE* fp);
// Deletes every table, removes the notification file and loads every
// table of the spool directory again.
void cron_rescan();

// Marks the jobs due in the whole minutes after t_last up to t_now; a clock
// jump of more than an hour either way is reported and runs nothing.
// Returns the number of jobs marked.
int cron_flag_jobs(time_t t_last, time_t t_now);

// Frees a record taken out of the list.
void cron_free_file(CronFile* f);
void cron_free_all();
