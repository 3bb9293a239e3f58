// crond's tables without the daemon: the time-field syntax (ranges that
// wrap, steps, names, errors), the day rule, the matching of a minute, the
// line rules of a table file and the minute loop driven by a clock the test
// sets (forward and backward jumps, large disparities).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/cron/cron.h"
#include "capture.h"
#include "core/omnibin.h"

namespace {

std::string row(const char* t, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += t[i] ? '1' : '0';
    return s;
}

// The set entries of a field as a list of indexes ("0,15,30,45").
std::string parse(const char* text, int size, const char* names, bool month, bool* ok) {
    char table[64] = {};
    *ok = cron_parse_field(table, size, text, names, month);
    std::string out;
    for (int i = 0; i < size; i++)
        if (table[i]) out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

const char months[] = "janfebmaraprmayjunjulaugsepoctnovdec";
const char days[] = "sunmontuewedthufrisat";

TEST(CronField, Syntax) {
    struct Case {
        const char* text;
        int size;
        const char* names;
        bool month;
        const char* set;
        bool ok;
    } cases[] = {
        {"*/15", 60, nullptr, false, "0,15,30,45", true},
        {"22-2", 24, nullptr, false, "0,1,2,22,23", true},
        {"1,3,5-7", 60, nullptr, false, "1,3,5,6,7", true},
        {"10-20/5", 60, nullptr, false, "10,15,20", true},
        {"50/4", 60, nullptr, false, "50,54,58", true},
        {"jan,MAR-may", 12, months, true, "0,2,3,4", true},
        {"12", 12, months, true, "11", true},
        {"sun,Sat", 7, days, false, "0,6", true},
        {"fri-mon", 7, days, false, "0,1,5,6", true},
        {"*", 32, nullptr, false, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31", true},
        // errors: what was set before the error stays
        {"7", 7, days, false, "", false},
        {"1,7", 7, days, false, "1", false},
        {"0", 12, months, true, "", false},
        {"13", 12, months, true, "", false},
        {"60", 60, nullptr, false, "", false},
        {"5-60", 60, nullptr, false, "", false},
        {"foo", 7, days, false, "", false},
        {"3x", 60, nullptr, false, "3", false},
        {"1,", 60, nullptr, false, "1", false},
        {"*/0", 60, nullptr, false, "", false},
        {"*/99999999999999999999", 60, nullptr, false, "", false},
        {"*/1000", 60, nullptr, false, "0", true},
        {"99999999999999999", 60, nullptr, false, "", false},
        {"", 60, nullptr, false, "", false},
        {"-5", 60, nullptr, false, "", false},
    };
    for (const Case& c : cases) {
        bool ok;
        EXPECT_EQ(parse(c.text, c.size, c.names, c.month, &ok), c.set) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

struct CronFixture : ::testing::Test {
    CronState state{};
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        state.log_level = 8;
        state.syslog_only = true;
        cron = &state;
        current_applet = "crond";
        msg_dest = MSG_STDERR;
    }
    void TearDown() override {
        cron_free_all();
        cron = nullptr;
    }
    // Loads a table from text; returns what was warned.
    std::string load(const char* user, const std::string& text) {
        Capture cap;
        FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        cron_load_table(user, fp);
        fclose(fp);
        return cap.text();
    }
    CronJob* job(int n) {
        CronJob* j = cron->files->jobs;
        while (j && n--) j = j->next;
        return j;
    }
    static time_t at(int year, int mon, int mday, int hour, int min) {
        struct tm tm = {};
        tm.tm_year = year - 1900;
        tm.tm_mon = mon - 1;
        tm.tm_mday = mday;
        tm.tm_hour = hour;
        tm.tm_min = min;
        return timegm(&tm);
    }
    bool runs_at(CronJob* j, time_t t) {
        struct tm tm;
        gmtime_r(&t, &tm);
        return cron_job_matches(j, &tm);
    }
};

TEST_F(CronFixture, DayRule) {
    load("root",
         "0 0 1 * 1 a\n"      // the 1st and Mondays
         "0 0 * * 1 b\n"      // Mondays only
         "0 0 1-31 * * c\n"   // every day (1-31 restricts: entry 0 unset)
         "0 0 1-31 * 1 d\n"   // every day as well
         "0 0 * * * e\n");
    // 2026-06-01 is a Monday, 2026-06-02 a Tuesday, 2026-07-01 a Wednesday.
    time_t mon1 = at(2026, 6, 1, 0, 0), tue2 = at(2026, 6, 2, 0, 0), wed1 = at(2026, 7, 1, 0, 0),
           mon8 = at(2026, 6, 8, 0, 0);
    struct Case {
        int job;
        bool mon1, tue2, wed1, mon8;
    } cases[] = {
        {0, true, false, true, true}, {1, true, false, false, true}, {2, true, true, true, true},
        {3, true, true, true, true},  {4, true, true, true, true},
    };
    // The list holds the jobs in file order.
    for (const Case& c : cases) {
        CronJob* j = job(c.job);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(runs_at(j, mon1), c.mon1) << j->command;
        EXPECT_EQ(runs_at(j, tue2), c.tue2) << j->command;
        EXPECT_EQ(runs_at(j, wed1), c.wed1) << j->command;
        EXPECT_EQ(runs_at(j, mon8), c.mon8) << j->command;
    }
    EXPECT_FALSE(runs_at(job(0), at(2026, 6, 1, 0, 1)));
}

TEST_F(CronFixture, TableLines) {
    std::string warned = load("root",
                              "# a comment\n"
                              "MAILTO=root\n"
                              "SHELL=/bin/bash\n"
                              "  1  2 \t3 4 5   echo one  two # trailing comment\n"
                              "PATH=/opt/bin:/bin\n"
                              "*/5 * * * * echo \\\n"
                              "continued\n"
                              "just three tokens\n"
                              "* * * * 7 echo weekday seven\n"
                              "61 * * * * echo minute 61\n");
    EXPECT_EQ(warned,
              "crond: user root: parse error at 7\n"
              "crond: user root: parse error at 61\n");
    CronJob* j = job(0);
    ASSERT_NE(j, nullptr);
    EXPECT_STREQ(j->command, "echo one  two");
    EXPECT_STREQ(j->shell, "/bin/bash");
    EXPECT_EQ(j->path, nullptr);
    EXPECT_TRUE(j->minute[1] && j->hour[2] && j->day[3] && j->month[3] && j->weekday[5]);
    j = job(1);
    ASSERT_NE(j, nullptr);
    EXPECT_STREQ(j->command, "echo continued");
    EXPECT_STREQ(j->shell, "/bin/bash");
    EXPECT_STREQ(j->path, "/opt/bin:/bin");
    j = job(2);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(row(j->weekday, 7), "0000000");
    EXPECT_FALSE(runs_at(j, at(2026, 6, 1, 0, 0)));
    j = job(3);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(row(j->minute, 60), std::string(60, '0'));
    EXPECT_EQ(job(4), nullptr);
}

TEST_F(CronFixture, HostileLines) {
    std::string text = "* * * * * echo before\n";
    text += "* * * * * " + std::string(100 * 1024, 'x') + "\n";
    text += std::string(100 * 1024, '1') + " * * * * echo long field\n";
    text += "*/99999999999 * * * * echo huge step\n";
    text += "* * * * * echo after\n";
    std::string warned = load("root", text);
    EXPECT_NE(warned.find("crond: user root: line 2 too long\n"), std::string::npos) << warned;
    EXPECT_NE(warned.find("crond: user root: line 3 too long\n"), std::string::npos) << warned;
    EXPECT_NE(warned.find("crond: user root: parse error at */99999999999\n"), std::string::npos) << warned;
    EXPECT_LT(warned.size(), 400u);
    EXPECT_STREQ(job(0)->command, "echo before");
    EXPECT_STREQ(job(1)->command, "echo huge step");
    EXPECT_STREQ(job(2)->command, "echo after");
    EXPECT_EQ(job(3), nullptr);
}

TEST_F(CronFixture, TooManyLines) {
    std::string text;
    for (int i = 0; i < 300; i++) text += "* * * * * echo " + std::to_string(i) + "\n";
    EXPECT_EQ(load("alice", text), "crond: user alice: too many lines\n");
    int n = 0;
    for (CronJob* j = cron->files->jobs; j; j = j->next) n++;
    EXPECT_EQ(n, 255);
    EXPECT_EQ(load("root", text), "");
}

// The minute loop with a clock of the test's own: t_last and t_now as the
// daemon would see them at its wake-ups.
TEST_F(CronFixture, ClockJumps) {
    load("root",
         "* * * * * every\n"
         "3 * * * * at3\n"
         "4 * * * * at4\n"
         "59 * * * * at59\n");
    auto reset = [&] {
        for (CronJob* j = cron->files->jobs; j; j = j->next) j->pid = 0;
        cron->files->due = false;
    };
    time_t base = at(2026, 6, 1, 12, 0);
    // One ordinary wake-up: only the minute that passed.
    EXPECT_EQ(cron_flag_jobs(base + 2 * 60, base + 3 * 60), 2);
    EXPECT_EQ(job(0)->pid, -1);
    EXPECT_EQ(job(1)->pid, -1);
    EXPECT_EQ(job(2)->pid, 0);
    EXPECT_TRUE(cron->files->due);
    reset();
    // A wake-up within the minute (10-second polling) runs nothing more.
    EXPECT_EQ(cron_flag_jobs(base + 3 * 60, base + 3 * 60 + 10), 0);
    // Forward by ten minutes: every missed minute once, each job once.
    EXPECT_EQ(cron_flag_jobs(base + 30, base + 10 * 60 + 5), 3);
    EXPECT_EQ(job(3)->pid, 0);
    reset();
    // Backward: nothing until the previous wake-up has passed again.
    EXPECT_EQ(cron_flag_jobs(base + 10 * 60, base + 5 * 60), 0);
    // A running job that matches again is not started twice.
    job(0)->pid = 12345;
    {
        Capture cap;
        EXPECT_EQ(cron_flag_jobs(base + 3 * 60, base + 4 * 60), 1);
        EXPECT_EQ(cap.text(), "crond: user root: process already running: every\n");
    }
    EXPECT_EQ(job(0)->pid, 12345);
    reset();
    // Two hours forward or back: reported, nothing runs.
    for (long jump : {2L * 3600, -2L * 3600, 3601L, -3601L}) {
        Capture cap;
        EXPECT_EQ(cron_flag_jobs(base, base + jump), 0);
        EXPECT_EQ(cap.text(), "crond: time disparity of " + std::to_string(jump / 60) + " minutes detected\n");
    }
    // Exactly an hour forward still runs every missed minute.
    EXPECT_EQ(cron_flag_jobs(base, base + 3600), 4);
}

}  // namespace
