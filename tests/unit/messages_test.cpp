// The message builder (prefix, error text, the 80-byte boundary, msg_dest),
// the descriptor copy loop, and run_in_process restoring its globals.
#include <gtest/gtest.h>
#include <syslog.h>

#include "core/fatal.h"
#include "core/omnibin.h"
#include "tests/unit/capture.h"

namespace {

std::string captured(std::function<void()> body) {
    Capture cap;
    body();
    return cap.text();
}

struct AppletName {
    const char* saved = current_applet;
    explicit AppletName(const char* n) { current_applet = n; }
    ~AppletName() { current_applet = saved; }
};

}  // namespace

TEST(Messages, PrefixAndErrorText) {
    AppletName name("cat");
    EXPECT_EQ(captured([] { warn_msg("can't open '%s'", "x"); }), "cat: can't open 'x'\n");
    EXPECT_EQ(captured([] { errno = ENOENT; warn_errno("can't open '%s'", "x"); }),
              "cat: can't open 'x': No such file or directory\n");
    EXPECT_EQ(captured([] { errno = 0; warn_errno("plain %d", 1); }), "cat: plain 1\n");
    EXPECT_EQ(captured([] { errno = EACCES; warn_errno_str(""); }), "cat: Permission denied\n");
    EXPECT_EQ(captured([] { errno = EACCES; warn_errno_str("x"); }), "cat: x: Permission denied\n");
    EXPECT_EQ(captured([] { warn_msg(nullptr); }), "cat: \n");
}

TEST(Messages, LongLinesAreWholeAtEveryLength) {
    AppletName name("sed");
    // Lengths around the 80-byte stack buffer, with and without error text.
    for (int len = 60; len < 100; len++) {
        std::string text(static_cast<size_t>(len), 'a');
        EXPECT_EQ(captured([&] { warn_msg("%s", text.c_str()); }), "sed: " + text + "\n");
        EXPECT_EQ(captured([&] { errno = EIO; warn_errno("%s", text.c_str()); }),
                  "sed: " + text + ": Input/output error\n");
    }
    std::string huge(5000, 'z');
    EXPECT_EQ(captured([&] { warn_msg("%s", huge.c_str()); }), "sed: " + huge + "\n");
}

TEST(Messages, DestinationBits) {
    AppletName name("crond");
    unsigned char saved = msg_dest;
    msg_dest = 0;
    EXPECT_EQ(captured([] { warn_msg("quiet"); }), "");
    msg_dest = MSG_SYSLOG;  // syslog only: nothing on standard error
    EXPECT_EQ(captured([] { warn_msg("to the log"); }), "");
    msg_dest = saved;
}

// What the message family sends to the system log, caught in this binary
// instead of reaching the machine's log.
namespace {
std::string logged;
int logged_priority = -1;
void record_syslog(int priority, const char* fmt, va_list ap) {
    char* text = nullptr;
    if (vasprintf(&text, fmt, ap) >= 0) logged += text;
    free(text);
    logged_priority = priority;
}
}  // namespace

#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
extern "C" void __syslog_chk(int priority, int, const char* fmt, ...) {
#else
extern "C" void syslog(int priority, const char* fmt, ...) {
#endif
    va_list ap;
    va_start(ap, fmt);
    record_syslog(priority, fmt, ap);
    va_end(ap);
}

TEST(Messages, SyslogGetsTheTextWithoutThePrefix) {
    AppletName name("crond");
    unsigned char saved = msg_dest;
    std::string long_text(100, 'q');
    for (int dest : {int(MSG_SYSLOG), MSG_STDERR | MSG_SYSLOG}) {
        msg_dest = static_cast<unsigned char>(dest);
        logged.clear();
        std::string err = captured([] { errno = ENOENT; warn_errno("can't open '%s'", "tab"); });
        EXPECT_EQ(logged, "can't open 'tab': No such file or directory\n");
        EXPECT_EQ(logged_priority, LOG_ERR);
        EXPECT_EQ(err, dest & MSG_STDERR ? "crond: can't open 'tab': No such file or directory\n" : "");
        logged.clear();
        captured([&] { warn_msg("%s", long_text.c_str()); });
        EXPECT_EQ(logged, long_text + "\n");
    }
    msg_dest = 0;
    logged.clear();
    captured([] { warn_msg("silent"); });
    EXPECT_EQ(logged, "");
    msg_dest = saved;
}

TEST(Messages, StdoutWrittenBeforeTheMessage) {
    AppletName name("ls");
    // Both descriptors into one file: the buffered stdout text must come first.
    FILE* f = tmpfile();
    fflush(nullptr);
    int o = dup(1), e = dup(2);
    dup2(fileno(f), 1);
    dup2(fileno(f), 2);
    printf("normal output\n");
    warn_msg("the warning");
    fflush(nullptr);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    rewind(f);
    char buf[100] = {};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_STREQ(buf, "normal output\nls: the warning\n");
}

namespace {
int nested_fails(int, char**) {
    fatal_exit_code = 2;
    opt_mask = 0xdead;
    msg_dest = 3;
    exit_hook = nullptr;
    fail_msg("nested failure");
}
int nested_returns_257(int, char**) { return 257; }
int nested_reorders(int argc, char** argv) {
    std::swap(argv[1], argv[argc - 1]);
    argv[0] = nullptr;
    return 0;
}
}  // namespace

TEST(RunInProcess, FatalErrorReturnsAndGlobalsAreRestored) {
    AppletName name("xargs");
    fatal_exit_code = 7;
    opt_mask = 0x55;
    msg_dest = 1;
    void (*hook)() = [] {};
    exit_hook = hook;
    char a0[] = "grep";
    char* argv[] = {a0, nullptr};
    std::string err = captured([&] { EXPECT_EQ(run_main_in_process(nested_fails, argv), 2); });
    // msg_dest 3 in the nested applet: stderr still gets the line.
    EXPECT_EQ(err, "grep: nested failure\n");
    EXPECT_STREQ(current_applet, "xargs");
    EXPECT_EQ(fatal_exit_code, 7);
    EXPECT_EQ(opt_mask, 0x55u);
    EXPECT_EQ(msg_dest, 1);
    EXPECT_EQ(exit_hook, hook);
    exit_hook = nullptr;
    fatal_exit_code = 1;

    EXPECT_EQ(run_main_in_process(nested_returns_257, argv), 1);

    char a1[] = "one", a2[] = "two";
    char* argv3[] = {a0, a1, a2, nullptr};
    run_main_in_process(nested_reorders, argv3);
    EXPECT_EQ(argv3[0], a0);
    EXPECT_EQ(argv3[1], a1);
}

TEST(RunCommand, InProcessAppletNeedsNoProcess) {
    char t[] = "true";
    char* argv[] = {t, nullptr};
    pid_t before = getpid();
    EXPECT_EQ(run_command(argv), 0);
    EXPECT_EQ(getpid(), before);
    char f[] = "false";
    char* argv2[] = {f, nullptr};
    EXPECT_EQ(run_command(argv2), 1);
}

TEST(RunCommand, ExternalProgramsAndFailures) {
    char sh[] = "/bin/sh", c[] = "-c", code[] = "exit 3";
    char* argv[] = {sh, c, code, nullptr};
    EXPECT_EQ(run_command(argv), 3);
    char kill_self[] = "kill -9 $$";
    char* argv2[] = {sh, c, kill_self, nullptr};
    EXPECT_EQ(run_command(argv2), 384 + 9);
    char missing[] = "/no/such/program";
    char* argv3[] = {missing, nullptr};
    errno = 0;
    EXPECT_EQ(spawn_command(argv3), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(run_command(argv3), -1);
}

namespace {
// Points standard output at a file (for example /dev/full) while in scope.
struct StdoutTo {
    int saved;
    explicit StdoutTo(const char* path) {
        fflush(nullptr);
        saved = dup(1);
        int fd = open(path, O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutTo() {
        fflush(stdout);
        clearerr(stdout);
        dup2(saved, 1);
        close(saved);
    }
};
int prints_and_returns(int, char**) {
    printf("some output");
    return 0;
}
int prints_and_flushes(int, char**) {
    printf("some output");
    flush_stdout_and_exit(0);
}
}  // namespace

TEST(StdoutErrors, ReportedOnceWithTheirOwnErrorText) {
    for (AppletMain fn : {prints_and_returns, prints_and_flushes}) {
        char name[] = "uname";
        char* argv[] = {name, nullptr};
        int status = -1;
        std::string err;
        {
            StdoutTo full("/dev/full");
            err = captured([&] { status = run_main_in_process(fn, argv); });
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "uname: standard output: No space left on device\n");
    }
}

TEST(CopyFd, SizesAndShortRead) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], "abc", 3), 3);
    close(in[1]);
    EXPECT_EQ(copy_fd(in[0], out[1], 5), 3);
    char buf[8] = {};
    EXPECT_EQ(read(out[0], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    close(in[0]);

    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "abc", 3), 3);
    close(in[1]);
    char name[] = "tar";
    char* argv[] = {name, nullptr};
    static int rfd, wfd;
    rfd = in[0];
    wfd = out[1];
    std::string err = captured([&] {
        EXPECT_EQ(run_main_in_process([](int, char**) { copy_fd_exact(rfd, wfd, 5); return 0; }, argv), 1);
    });
    EXPECT_EQ(err, "tar: short read\n");
    close(in[0]);
    close(out[0]);
    close(out[1]);
}

TEST(Lists, AppendAndPop) {
    ListNode* head = nullptr;
    char a[] = "a", b[] = "b";
    list_append(&head, a);
    list_append(&head, b);
    EXPECT_EQ(list_pop(&head), a);
    EXPECT_EQ(list_pop(&head), b);
    EXPECT_EQ(list_pop(&head), nullptr);
}
