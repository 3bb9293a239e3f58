// The process scanner and the column formatters of ps and top.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/omnibin.h"
#include "admin/procs.h"

TEST(FormatNum5, UnitsAndWidths) {
    struct Case {
        unsigned long long kib;
        const char* text;
    } cases[] = {
        {0, "    0"},           {99999, "99999"},          {100000, "97.6m"},
        {1048576, "1024m"},     {10485760, "10.0g"},       {10239999, "9999m"},
        {10240000, " 9.7g"},    {123 * 1024ull, " 123m"},  {150 * 1024 * 1024ull, " 150g"},
        {1ull << 40, "1024t"},  {(1ull << 40) * 10, "10.0p"}, {1536 * 1024 * 1024ull, "1536g"},
    };
    for (const Case& c : cases) {
        char out[16];
        char* end = format_num5(out, c.kib);
        *end = '\0';
        EXPECT_STREQ(out, c.text) << c.kib;
        EXPECT_EQ(end - out, 5) << c.kib;
    }
}

namespace {

// A child stopped in pause() under a chosen argv[0], for the scanner to find.
struct Child {
    pid_t pid;
    explicit Child(const char* argv0, const char* arg = nullptr) {
        pid = fork();
        if (pid == 0) {
            char* argv[] = {const_cast<char*>(argv0), const_cast<char*>(arg), nullptr};
            execv("/bin/sleep", argv);
            _exit(127);
        }
        // Wait until the exec is done (the command line is the new one).
        char path[64], buf[256];
        snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        for (int i = 0; i < 400; i++) {
            ssize_t n = read_small_file(path, buf, sizeof buf - 1);
            if (n > 0 && strcmp(buf, argv0) == 0) break;
            usleep(5000);
        }
    }
    ~Child() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

}  // namespace

TEST(ScanProcs, FindsItselfWithRequestedFields) {
    unsigned self = static_cast<unsigned>(getpid());
    bool found = false;
    ProcInfo* p = nullptr;
    while ((p = scan_procs(p, SCAN_PID | SCAN_PPID | SCAN_UIDGID | SCAN_COMM | SCAN_STATE | SCAN_CMDLINE | SCAN_EXE))) {
        if (p->pid != self) continue;
        found = true;
        EXPECT_EQ(p->ppid, static_cast<unsigned>(getppid()));
        EXPECT_EQ(p->uid, geteuid());
        EXPECT_EQ(p->state[0], 'R');
        EXPECT_EQ(strlen(p->state), 3u);
        EXPECT_GT(p->cmdline_len, strlen(p->cmdline));  // more than one element
        // Under user-mode emulation the link of this process names the
        // emulator; only /proc/self/exe is redirected to the program.
        if (strstr(p->exe, "/qemu-")) continue;
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        exe[n] = '\0';
        EXPECT_STREQ(p->exe, exe);
    }
    EXPECT_TRUE(found);
}

TEST(ScanProcs, CommandColumnAndNames) {
    Child plain("/bin/sleep", "100");
    Child renamed("other-name", "100");
    char buf[64];
    format_cmd_column(buf, sizeof buf, static_cast<unsigned>(plain.pid), "sleep");
    EXPECT_STREQ(buf, "/bin/sleep 100");
    format_cmd_column(buf, sizeof buf, static_cast<unsigned>(renamed.pid), "sleep");
    EXPECT_STREQ(buf, "{sleep} other-name 100");
    // Cut at the end of the buffer; the braces survive a tiny one.
    format_cmd_column(buf, 12, static_cast<unsigned>(renamed.pid), "sleep");
    EXPECT_STREQ(buf, "{sleep} oth");
    format_cmd_column(buf, 6, static_cast<unsigned>(renamed.pid), "sleep");
    EXPECT_STREQ(buf, "{slee");
    // No command line (a vanished process here): the name in brackets.
    format_cmd_column(buf, sizeof buf, 0x7ffffff0u, "gone");
    EXPECT_STREQ(buf, "[gone]");

    pid_t* pids = find_pids_by_name("other-name");
    bool has = false;
    for (pid_t* q = pids; *q; q++) has |= *q == renamed.pid;
    free(pids);
    EXPECT_TRUE(has);
    // The executable's base name finds both.
    pids = find_pids_by_name("sleep");
    int both = 0;
    for (pid_t* q = pids; *q; q++) both += *q == renamed.pid || *q == plain.pid;
    free(pids);
    EXPECT_EQ(both, 2);
}

TEST(UserNameCached, NamesAndNumbers) {
    EXPECT_STREQ(user_name_cached(0), "root");
    const char* first = user_name_cached(0);
    EXPECT_EQ(user_name_cached(0), first);
    EXPECT_STREQ(user_name_cached(4000000001u), "4000000001");
}
