// signal_number and signal_name in this platform's numbering.
#include <csignal>
#include <gtest/gtest.h>

#include "core/omnibin.h"

// The name tests cover both cases with and without the SIG prefix, and one trailing blank after a
// number is accepted.
TEST(SignalNumber, TextsAndLimits) {
    for (const char* t : {"9", "9 ", "KILL", "kill", "SIGKILL", "sigkill"}) EXPECT_EQ(signal_number(t), 9) << t;
    // The limit is 127: "128" gives -1, while "127" below is returned unchanged.
    for (const char* t : {"128", "", "SIG", "9x", "NOSUCH"}) EXPECT_EQ(signal_number(t), -1) << t;
    EXPECT_EQ(signal_number("EXIT"), 0);
    EXPECT_EQ(signal_number("USR1"), SIGUSR1);
    EXPECT_EQ(signal_number("sigchld"), SIGCHLD);
    EXPECT_EQ(signal_number("127"), 127);
}

TEST(SignalName, NamesAndNumbers) {
    EXPECT_STREQ(signal_name(SIGTERM), "TERM");
    EXPECT_STREQ(signal_name(SIGWINCH), "WINCH");
    EXPECT_STREQ(signal_name(0), "EXIT");
    EXPECT_STREQ(signal_name(40), "40");
    int named = 0;
    // Exactly one number from 1 to 31 has no table name.
    for (int i = 1; i < 32; i++) named += signal_table_name(i) != nullptr;
    EXPECT_EQ(named, 30);
}
