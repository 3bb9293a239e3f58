// test, echo and printf called again and again in one process, the way the
// shell runs them as builtins: no state may carry over between calls.
#include <gtest/gtest.h>

#include "cmdshell/shellcmds.h"
#include "core/fatal.h"
#include "core/omnibin.h"
#include "tests/unit/capture.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result run(AppletMain fn, std::vector<const char*> words) {
    std::vector<char*> argv;
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    argv.push_back(nullptr);
    Capture err(2);
    Capture out(1);
    int status = run_main_in_process(fn, argv.data());
    Result r{status, out.text(), ""};
    r.err = err.text();
    return r;
}

}  // namespace

TEST(ShellCmds, RepeatedCallsStartFresh) {
    for (int round = 0; round < 3; round++) {
        // An output stopped by \c, then a bad directive, then a normal run.
        Result a = run(printf_main, {"printf", "%s\\c", "x", "y"});
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.out, "x");
        Result b = run(printf_main, {"printf", "%d %q", "zz"});
        EXPECT_EQ(b.status, 1);
        EXPECT_EQ(b.out, "0 ");
        EXPECT_EQ(b.err, "printf: invalid number 'zz'\nprintf: %q: invalid format\n");
        Result c = run(printf_main, {"printf", "%s-%d\n", "a", "1", "b", "2"});
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out, "a-1\nb-2\n");

        // echo -n must not stick.
        EXPECT_EQ(run(echo_main, {"echo", "-n", "-e", "a\\c", "b"}).out, "a");
        EXPECT_EQ(run(echo_main, {"echo", "a\\tb"}).out, "a\\tb\n");

        // An error in one test leaves the next one alone; the name decides
        // the closing bracket every time.
        EXPECT_EQ(run(test_main, {"[", "1", "-eq", "x", "]"}).status, 2);
        EXPECT_EQ(run(test_main, {"[", "1", "-eq", "1", "]"}).status, 0);
        EXPECT_EQ(run(test_main, {"[[", "ab", "==", "a*", "]]"}).status, 0);
        EXPECT_EQ(run(test_main, {"test", "ab", "==", "a*"}).status, 1);
        Result d = run(test_main, {"[[", "x", "]"});
        EXPECT_EQ(d.status, 2);
        EXPECT_EQ(d.err, "[[: missing ]]\n");
    }
}

TEST(ShellCmds, PrintfBuiltinUsage) {
    Result r = run(printf_builtin, {"printf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "printf: usage: printf FORMAT [ARGUMENT...]\n");
    r = run(printf_builtin, {"printf", "--"});
    EXPECT_EQ(r.status, 2);
    // The applet shows its usage text and fails with 1, without ending us.
    r = run(printf_main, {"printf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: printf FORMAT [ARG]..."), std::string::npos);
    r = run(printf_builtin, {"printf", "%s\n", "ok"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
}
