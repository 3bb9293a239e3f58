// Dates, file modes, the directory walk, configuration lines, users and
// groups, pid files and host addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "core/fatal.h"
#include "core/omnibin.h"
#include "tests/unit/capture.h"

namespace {

// Runs body under the applet name "touch", so the messages compared with this result start with
// "touch: ". A body whose call ends the applet also comes back here with its message, which the
// fatal cases below depend on.
std::string messages_of(std::function<void()> body) { return nested_messages("touch", std::move(body)); }

// 2026-03-15 08:09:10, the "current time" the date texts are applied to.
struct tm base_time() {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so 126 is 2026 and 2 is March. The
    // expected values in the ParseDate cases use the same counting.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = 8;
    tm.tm_min = 9;
    tm.tm_sec = 10;
    return tm;
}

// A scratch directory removed at the end of the test.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/sysutil_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) perror("rm");
    }
    std::string operator/(const char* name) const { return path + "/" + name; }
};

// Runs body in a child process; returns its exit status (-1 if killed).
int in_child(std::function<int()> body) {
    // Text still waiting in a stdio buffer would be copied into the child by fork and could be
    // printed twice, so the buffers are emptied first.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit ends the child without running the destructors of the test's locals. A ScratchDir that
    // belongs to the parent is therefore not removed by the child. Only the exit status gets back:
    // variables changed by body and failures recorded in it stay in the child.
    if (pid == 0) _exit(body());
    int st;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void write_file(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    // ASSERT_NE returns from this function only, which is why the function must be void. The
    // calling test carries on after the failure.
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
}

}  // namespace

TEST(ParseDate, AcceptedForms) {
    struct Case {
        // Compact digits fill the fields from the right, ending at the minutes: "45" gives 08:45,
        // "151230" gives day 15 at 12:30, and ten digits begin with a two-digit year, "25" being
        // 2025 and "99" being 1999. These forms set the seconds to 0 unless ".SS" follows. A
        // dashed date alone keeps the base time 08:09:10, and "2024-01-02 07" replaces only the
        // hour.
        const char* text;
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {"1230", 126, 2, 15, 12, 30, 0},
        {"01021230", 126, 0, 2, 12, 30, 0},
        {"202401021230.45", 124, 0, 2, 12, 30, 45},
        {"2501021230", 125, 0, 2, 12, 30, 0},
        {"9901021230", 99, 0, 2, 12, 30, 0},
        {"45", 126, 2, 15, 8, 45, 0},
        {"151230", 126, 2, 15, 12, 30, 0},
        {"1230.60", 126, 2, 15, 12, 30, 60},
        {"12:30", 126, 2, 15, 12, 30, 0},
        {"12:30:45", 126, 2, 15, 12, 30, 45},
        {"01.02-12:30", 126, 0, 2, 12, 30, 0},
        {"2024.01.02-12:30", 124, 0, 2, 12, 30, 0},
        {"2024-01-02 12:30:05", 124, 0, 2, 12, 30, 5},
        {"2024-01-02", 124, 0, 2, 8, 9, 10},
        {"2024-01-02 07", 124, 0, 2, 7, 9, 10},
    };
    for (const Case& c : cases) {
        // parse_date changes the struct it is given and keeps some of its fields, so each case
        // needs a fresh base time.
        struct tm tm = base_time();
        EXPECT_EQ(parse_date(c.text, &tm), 1) << c.text;
        int got[] = {tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        int want[] = {c.year, c.mon, c.mday, c.hour, c.min, c.sec};
        EXPECT_TRUE(std::equal(got, got + 6, want)) << c.text << " gave " << got[0] << "-" << got[1] << "-" << got[2]
                                                   << " " << got[3] << ":" << got[4] << ":" << got[5];
    }
}

TEST(ParseDate, SecondsSinceEpoch) {
    for (const char* text : {"@0", "@-86400", "@1700000000"}) {
        struct tm tm = base_time();
        // The "@" form returns 0, where the calendar forms above return 1.
        EXPECT_EQ(parse_date(text, &tm), 0) << text;
        time_t t = strtoll(text + 1, nullptr, 10);
        struct tm want;
        localtime_r(&t, &want);
        // Both structs go through mktime, so the comparison is of the moment in time and not of
        // the single fields. That keeps the test independent of the machine's time zone.
        EXPECT_EQ(mktime(&tm), mktime(&want)) << text;
    }
}

TEST(ParseDate, InvalidTexts) {
    // The limits sit next to accepted texts: "1230.60" is valid above, "1230.61" is not. "1261"
    // has minute 61, "12345" has an odd number of digits, and "1332011230" reads as year 13, month
    // 32. Trailing characters, an unfinished "12:30:" and an "@" without a number are refused too.
    for (const char* text : {"12:30:61x", "1230.61", "1261", "2460", "12345", "1230x", "12:3a", "abc", "@", "@12x",
                             "2024-01-02x", "1332011230", "12:30:"}) {
        std::string msg = messages_of([text] {
            struct tm tm = base_time();
            parse_date(text, &tm);
        });
        EXPECT_EQ(msg, std::string("touch: invalid date '") + text + "'\n") << text;
    }
}

TEST(ParseMode, OctalAndSymbolic) {
    // Clauses that name no user class depend on the umask, so it is fixed for the table. With 022,
    // "=rw" on 0777 gives 0666 without 022, which is 0644, while "+x" on 0644 loses nothing and
    // gives 0755.
    mode_t saved = umask(022);
    struct Case {
        // The result is the complete new mode with the file type bits kept, or -1 for a bad text.
        // "g=u" on 0640 copies the owner's rw to the group, giving 0660. "u-w+x" applies two
        // operations to one class: 0644, 0444, 0544. "X" adds execute only for a directory or
        // where some execute bit is already set, so 0644 stays and 0744 becomes 0755. Octal texts
        // end at 7777, so "10000" fails.
        const char* text;
        mode_t start;
        long result;
    } cases[] = {
        {"755", 0644, 0755},
        {"0", 0777, 0},
        {"7777", 0, 07777},
        {"u+x,g-w", 0644, 0744},
        {"u+x,g-w", 0664, 0744},
        {"a=r", 0755, 0444},
        {"g=u", 0640, 0660},
        {"o=g", 0750, 0755},
        {"+x", 0644, 0755},
        {"=rw", 0777, 0644},
        {"a+x", 0600, 0711},
        {"go-rwx", 0777, 0700},
        {"u+s,g+s", 0755, 06755},
        {"+t", 0777 | S_IFDIR, 01777 | S_IFDIR},
        {"a+X", 0644, 0644},
        {"a+X", 0744, 0755},
        {"a+X", 0600 | S_IFDIR, 0711 | S_IFDIR},
        {"u-w+x", 0644, 0544},
        {"u=", 0754, 0054},
        {"ug+rw,o=", 0604, 0660},
        {"755x", 0644, -1},
        {"10000", 0644, -1},
        {"8", 0644, -1},
        {"u", 0644, -1},
        {"u+x,", 0644, -1},
        {"u+q", 0644, -1},
        {"z+x", 0644, -1},
        {"", 0644, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_mode(c.text, c.start), c.result) << c.text << " on 0" << std::oct << c.start;
    // umask returns the mask that was in force while setting the new one, so this one call both
    // checks for 022 and restores the process's own mask.
    EXPECT_EQ(umask(saved), 022u) << "parse_mode must leave the umask as it was";
}

TEST(ConcatPath, Joins) {
    struct Case {
        // The result has exactly one slash at the joint, whichever side brought slashes along. A
        // null directory acts like an empty one, so "x" becomes "/x".
        const char* dir;
        const char* name;
        const char* result;
    } cases[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "//b", "a/b"}, {"/", "etc", "/etc"}, {nullptr, "x", "/x"},
    };
    for (const Case& c : cases) {
        // The joined path is allocated for the caller, who has to free it.
        char* s = concat_path(c.dir, c.name);
        EXPECT_STREQ(s, c.result);
        free(s);
    }
    // Only the exact names "." and ".." give null, which keeps a directory loop from descending
    // into itself or its parent. "..x" merely starts with dots and is joined like an ordinary
    // name.
    EXPECT_EQ(concat_subpath("a", "."), nullptr);
    EXPECT_EQ(concat_subpath("a", ".."), nullptr);
    char* s = concat_subpath("a", "..x");
    EXPECT_STREQ(s, "a/..x");
    free(s);
}

namespace {

// Records every callback as "F:path" or "D:path".
std::vector<std::string> walk_log;
// The callbacks are plain functions without state of their own, so they share walk_log.
// WalkFixture::run empties it before each walk; a result of 1 lets the walk go on.
int log_file(const char* path, const struct stat*, DirWalk*) {
    walk_log.push_back(std::string("F:") + path);
    return 1;
}
int log_dir(const char* path, const struct stat*, DirWalk*) {
    walk_log.push_back(std::string("D:") + path);
    return 1;
}
int skip_dir(const char* path, const struct stat* st, DirWalk* w) {
    log_dir(path, st, w);
    return 2;
}

// top/ { f, sub/ { g }, to_sub -> sub, dangling -> nowhere }, and top_link -> top.
struct WalkFixture {
    // Members are initialised in the order of their declaration and top is built from dir, so dir
    // must stay first.
    ScratchDir dir;
    std::string top;
    WalkFixture() : top(dir / "top") {
        mkdir(top.c_str(), 0755);
        mkdir((top + "/sub").c_str(), 0755);
        write_file(top + "/f", "f");
        write_file(top + "/sub/g", "g");
        // A relative link target is resolved from the directory that holds the link, so "sub"
        // means top/sub here, and "top" below means the entry beside top_link.
        EXPECT_EQ(symlink("sub", (top + "/to_sub").c_str()), 0);
        EXPECT_EQ(symlink("nowhere", (top + "/dangling").c_str()), 0);
        EXPECT_EQ(symlink("top", (dir / "top_link").c_str()), 0);
    }
    // The log with the fixture's directory cut off, and sorted when asked.
    std::vector<std::string> run(unsigned flags, const std::string& start, int* result, bool sorted = true,
                                 WalkCallback dir_cb = log_dir) {
        // Each run starts with an empty log and replaces messages with the output of its own walk,
        // so a test must check messages before it calls run again.
        walk_log.clear();
        DirWalk w;
        w.flags = flags;
        w.file_cb = log_file;
        w.dir_cb = dir_cb;
        Capture cap;
        *result = walk_tree(&w, start.c_str());
        messages = cap.text();
        std::vector<std::string> out;
        for (const std::string& s : walk_log) {
            std::string t = s;
            size_t at = t.find(dir.path);
            // The extra 1 takes the slash as well: "F:<scratch>/top/f" becomes "F:top/f". The tag
            // before the path stays. messages is not shortened, so tests compare it with full
            // paths.
            if (at != std::string::npos) t.erase(at, dir.path.size() + 1);
            out.push_back(t);
        }
        // The order in which a directory yields its entries is up to the file system. Only a
        // sorted log can be compared as a whole; the tests of callback order ask for the unsorted
        // one and compare positions.
        if (sorted) std::sort(out.begin(), out.end());
        return out;
    }
    std::string messages;
};

size_t index_of(const std::vector<std::string>& v, const std::string& s) {
    // A string that is not in v gives v.size(). An index below size() thus means "found", and a
    // missing left side makes EXPECT_LT fail.
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

}  // namespace

TEST(WalkTree, OrderOfCallbacks) {
    WalkFixture fx;
    int ok;
    // Depth first: every entry before the directory that holds it.
    std::vector<std::string> log = fx.run(WALK_RECURSE | WALK_DEPTH_FIRST, fx.top, &ok, false);
    EXPECT_EQ(ok, 1);
    // The six entries are top, f, sub, sub/g, to_sub and dangling. The test has to stop on an
    // empty log, because back() would have no element to return.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log.back(), "D:top");
    EXPECT_LT(index_of(log, "F:top/sub/g"), index_of(log, "D:top/sub"));
    // Otherwise the directory comes first.
    log = fx.run(WALK_RECURSE, fx.top, &ok, false);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log.front(), "D:top");
    EXPECT_LT(index_of(log, "D:top/sub"), index_of(log, "F:top/sub/g"));
    // Result 2 from the directory callback skips the contents.
    log = fx.run(WALK_RECURSE, fx.top, &ok, true, skip_dir);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"D:top"}));
    // Without WALK_RECURSE a directory only gets its callback.
    log = fx.run(0, fx.top, &ok);
    EXPECT_EQ(log, (std::vector<std::string>{"D:top"}));
}

TEST(WalkTree, SymbolicLinks) {
    WalkFixture fx;
    int ok;
    using V = std::vector<std::string>;
    // No following: links are files, even the dangling one.
    EXPECT_EQ(fx.run(WALK_RECURSE, fx.top, &ok),
              (V{"D:top", "D:top/sub", "F:top/dangling", "F:top/f", "F:top/sub/g", "F:top/to_sub"}));
    EXPECT_EQ(ok, 1);
    // A link as the starting point is a file unless the top is followed.
    EXPECT_EQ(fx.run(WALK_RECURSE, fx.dir / "top_link", &ok), (V{"F:top_link"}));
    // WALK_FOLLOW_TOP concerns the starting point alone: top_link is entered as a directory, but
    // to_sub inside it is still reported as a file.
    V top_followed = fx.run(WALK_RECURSE | WALK_FOLLOW_TOP, fx.dir / "top_link", &ok);
    EXPECT_EQ(top_followed, (V{"D:top_link", "D:top_link/sub", "F:top_link/dangling", "F:top_link/f",
                               "F:top_link/sub/g", "F:top_link/to_sub"}));
    // Following every link: to_sub is walked, the dangling link fails
    // with a warning but the others are still visited.
    V all = fx.run(WALK_RECURSE | WALK_FOLLOW_LINKS, fx.top, &ok);
    EXPECT_EQ(ok, 0);
    // The same file g shows up under both sub and to_sub, since the walk goes by path. The
    // dangling link reaches neither callback.
    EXPECT_EQ(all, (V{"D:top", "D:top/sub", "D:top/to_sub", "F:top/f", "F:top/sub/g", "F:top/to_sub/g"}));
    EXPECT_EQ(fx.messages, std::string(current_applet) + ": " + fx.top + "/dangling: No such file or directory\n");
    // With WALK_DANGLING_OK the dangling link reaches the file callback.
    all = fx.run(WALK_RECURSE | WALK_FOLLOW_LINKS | WALK_DANGLING_OK, fx.top, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(index_of(all, "F:top/dangling") < all.size(), true);
    // Quiet: the failure still counts, nothing is printed.
    fx.run(WALK_RECURSE | WALK_FOLLOW_LINKS | WALK_QUIET, fx.top, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(fx.messages, "");
}

TEST(WalkTree, MissingStartAndUnreadableDirectory) {
    WalkFixture fx;
    int ok;
    // A start that does not exist reaches no callback at all; only the result and the message tell
    // of it.
    EXPECT_TRUE(fx.run(WALK_RECURSE, fx.dir / "missing", &ok).empty());
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(fx.messages, std::string(current_applet) + ": " + (fx.dir / "missing") + ": No such file or directory\n");
    // An unreadable directory fails, and the walk goes on with the others.
    // Root reads every directory, so the walk then runs as nobody.
    chmod(fx.dir.path.c_str(), 0755);
    // With mode 0 the directory can still be stat'ed through its parent, but its contents can't be
    // listed.
    chmod((fx.top + "/sub").c_str(), 0);
    int st = in_child([&] {
        // The group has to change first: once the user id is no longer root, the process has lost
        // the right to set its group id. Status 77 tells the parent to skip the test.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
        std::vector<std::string> log = fx.run(WALK_RECURSE, fx.top, &ok);
        // The unreadable directory itself still gets its callback; only its contents are missing
        // from the log.
        bool went_on = index_of(log, "F:top/f") < log.size() && index_of(log, "D:top/sub") < log.size();
        return ok == 0 && went_on && fx.messages.find("top/sub: Permission denied") != std::string::npos ? 0 : 1;
    });
    // The mode is put back before the skip and the check, because the scratch directory's rm must
    // be able to read sub when the tests don't run as root.
    chmod((fx.top + "/sub").c_str(), 0755);
    if (st == 77) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(st, 0);
}

TEST(ConfigReadTokens, CommentsContinuationsSpacing) {
    ScratchDir dir;
    std::string path = dir / "table";
    write_file(path,
               "# a comment\n"
               "\n"
               "  a  b #c\n"
               "one \\\n"
               "two\tthree\n"
               "   \n"
               "1 2 3 4 5 6 seven  eight  \n"
               "lonely\n");
    ConfigReader* r = config_open(path.c_str(), file_or_stdin);
    ASSERT_NE(r, nullptr);
    char* tok[6];
    // tok_counts takes the maximum first and then the minimum. The maximum must not exceed the
    // size of tok. In the delimiter text the first character starts a comment and the others
    // separate tokens.
    unsigned flags = tok_counts(6, 1) | TOK_SKIP_DELIM_RUNS | TOK_TRIM | TOK_STOP_AT_COMMENT;
    ASSERT_EQ(config_read_tokens(r, tok, flags, "# \t"), 2);
    EXPECT_STREQ(tok[0], "a");
    EXPECT_STREQ(tok[1], "b");
    // Slots beyond the tokens found are set to null, so a caller can test them without looking at
    // the count.
    EXPECT_EQ(tok[2], nullptr);
    EXPECT_EQ(r->lineno, 3u);
    ASSERT_EQ(config_read_tokens(r, tok, flags, "# \t"), 3);
    EXPECT_STREQ(tok[0], "one");
    EXPECT_STREQ(tok[1], "two");
    EXPECT_STREQ(tok[2], "three");
    EXPECT_EQ(r->lineno, 5u) << "a continued line counts both physical lines";
    // The last allowed token takes the rest of the line, trimmed.
    ASSERT_EQ(config_read_tokens(r, tok, flags, "# \t"), 6);
    EXPECT_STREQ(tok[5], "6 seven  eight");
    // A line with fewer tokens than the minimum is reported and skipped.
    std::string msg = messages_of([&] { EXPECT_EQ(config_read_tokens(r, tok, tok_counts(2, 2), "# "), 0); });
    EXPECT_EQ(msg, "touch: bad line 8: 1 tokens found, 2 needed\n");
    config_close(r);
    std::string none = dir / "none";
    // A file that can't be opened gives a message and a null reader; the applet is not ended.
    msg = messages_of([&] { EXPECT_EQ(config_open(none.c_str(), file_or_stdin), nullptr); });
    EXPECT_EQ(msg, "touch: " + none + ": No such file or directory\n");
}

TEST(ConfigReadTokens, ExtraCommentAndCommentAfterBlanks) {
    ScratchDir dir;
    std::string path = dir / "sysctl.conf";
    write_file(path, "; semicolon comment\n   # hash after blanks\nnet.a=1\nkernel.b = x=y\n");
    ConfigReader* r = config_open(path.c_str(), file_or_stdin);
    ASSERT_NE(r, nullptr);
    char* tok[2];
    // With TOK_EXTRA_COMMENT the first two characters of ";#=" both start comments and only "="
    // separates. TOK_COMMENT_AFTER_BLANKS lets the indented hash line count as a comment.
    unsigned flags = tok_counts(2, 2) | TOK_EXTRA_COMMENT | TOK_COMMENT_AFTER_BLANKS;
    ASSERT_EQ(config_read_tokens(r, tok, flags, ";#="), 2);
    EXPECT_STREQ(tok[0], "net.a");
    EXPECT_STREQ(tok[1], "1");
    ASSERT_EQ(config_read_tokens(r, tok, flags, ";#="), 2);
    // TOK_TRIM is not set and a blank is no delimiter here, so the blanks around "=" stay in the
    // tokens. The second token is the last one allowed and therefore keeps its own "=".
    EXPECT_STREQ(tok[0], "kernel.b ");
    EXPECT_STREQ(tok[1], " x=y");
    EXPECT_EQ(config_read_tokens(r, tok, flags, ";#="), 0);
    EXPECT_EQ(r->lineno, 4u);
    config_close(r);
}

TEST(Users, LookupsAndUserGroupTexts) {
    char* name = user_name_or_id(0);
    EXPECT_STREQ(name, "root");
    free(name);
    // This id is above the largest signed 32-bit value, so printing it as a signed number would
    // give a negative text.
    name = user_name_or_id(4000000000u);
    EXPECT_STREQ(name, "4000000000");
    free(name);
    name = group_name_or_id(0);
    EXPECT_STREQ(name, "root");
    free(name);
    EXPECT_EQ(uid_by_name_or_fail("root"), 0u);
    EXPECT_EQ(gid_by_name_or_fail("root"), 0u);
    // The lookup is called only when the text is not a number: "42" never reaches it, "x42"
    // returns its -5.
    EXPECT_EQ(id_or_lookup("42", [](const char*) -> long { return -5; }), 42);
    EXPECT_EQ(id_or_lookup("x42", [](const char*) -> long { return -5; }), -5);

    struct Case {
        const char* text;
        // -1 stands for an id the text doesn't give. "root" leaves the group unset, whereas
        // "root:" with nothing after the colon takes the user's login group. A dot separates like
        // a colon.
        long uid, gid;
    } cases[] = {
        {"root", 0, -1},  {"0", 0, -1},         {"root:", 0, 0},   {"root:root", 0, 0}, {"root.root", 0, 0},
        {":root", -1, 0}, {"4000:4001", 4000, 4001}, {"1234", 1234, -1}, {":77", -1, 77},
    };
    for (const Case& c : cases) {
        uid_t u;
        gid_t g;
        parse_user_group(c.text, &u, &g);
        // uid_t is unsigned, so an unset id is held as 4294967295. The cast through int turns it
        // back into -1 before it is widened to long.
        EXPECT_EQ(static_cast<long>(static_cast<int>(u)), c.uid) << c.text;
        EXPECT_EQ(static_cast<long>(static_cast<int>(g)), c.gid) << c.text;
    }
    struct Fatal {
        std::function<void()> body;
        const char* message;
    } fatal[] = {
        {[] { passwd_by_name_or_fail("no_such_user_x"); }, "touch: unknown user no_such_user_x\n"},
        {[] { passwd_by_uid_or_fail(4000000000u); }, "touch: unknown uid 4000000000\n"},
        {[] { gid_by_name_or_fail("no_such_group_x"); }, "touch: unknown group no_such_group_x\n"},
        {[] {
             uid_t u;
             gid_t g;
             parse_user_group("root:no_such_group_x", &u, &g);
         },
         "touch: unknown user/group root:no_such_group_x\n"},
        {[] {
             uid_t u;
             gid_t g;
             parse_user_group("no_such_user_x", &u, &g);
         },
         "touch: unknown user/group no_such_user_x\n"},
        {[] {
             uid_t u;
             gid_t g;
             parse_user_group(":", &u, &g);
         },
         "touch: unknown user/group :\n"},
    };
    for (const Fatal& f : fatal) EXPECT_EQ(messages_of(f.body), f.message);
}

namespace {

bool env_is(const char* name, const char* value) {
    const char* v = getenv(name);
    // A null value asks for the variable to be absent, which is not the same as being empty.
    return value ? v && strcmp(v, value) == 0 : !v;
}

}  // namespace

TEST(Users, EnvironmentSetUp) {
    struct passwd pw {};
    char user[] = "alice", home[] = "/nonexistent/home", sh[] = "/bin/ash";
    pw.pw_name = user;
    pw.pw_dir = home;
    pw.pw_shell = sh;
    pw.pw_uid = 1000;
    // ENV_CLEAR keeps only TERM and sets the user's variables.
    EXPECT_EQ(in_child([&] {
                  setenv("TERM", "vt100", 1);
                  setenv("JUNK", "1", 1);
                  setup_user_env(nullptr, ENV_CLEAR, &pw);
                  int n = 0;
                  for (char** e = environ; *e; e++) n++;
                  // The six are the variables checked here, so the count proves that JUNK and
                  // everything else is gone. With no shell argument SHELL becomes /bin/sh,
                  // although the passwd entry says /bin/ash.
                  return n == 6 && env_is("TERM", "vt100") && env_is("PATH", "/bin:/usr/bin") &&
                                 env_is("USER", "alice") && env_is("LOGNAME", "alice") &&
                                 env_is("HOME", "/nonexistent/home") && env_is("SHELL", "/bin/sh")
                             ? 0
                             : 1;
              }),
              0);
    // ENV_SET_USER for root sets only HOME and SHELL; ENV_CHDIR falls back.
    EXPECT_EQ(in_child([&] {
                  // This changes the child's copy of pw only; the parent's entry keeps uid 1000.
                  pw.pw_uid = 0;
                  unsetenv("USER");
                  // The home directory doesn't exist, so the change into it fails and
                  // ENV_TMP_FALLBACK leads to /tmp.
                  setup_user_env("/bin/ash", ENV_SET_USER | ENV_CHDIR | ENV_TMP_FALLBACK, &pw);
                  char cwd[64];
                  return env_is("USER", nullptr) && env_is("HOME", "/nonexistent/home") && env_is("SHELL", "/bin/ash") &&
                                 getcwd(cwd, sizeof cwd) && strcmp(cwd, "/tmp") == 0
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(clean_environment(), 0) << "same real and effective ids change nothing";
    EXPECT_EQ(in_child([] {
                  setenv("SHELL", "", 1);
                  return strcmp(get_shell(), "/bin/sh") == 0 || getpwuid(getuid())->pw_shell[0] ? 0 : 1;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  setenv("SHELL", "/bin/zsh", 1);
                  return strcmp(get_shell(), "/bin/zsh") == 0 ? 0 : 1;
              }),
              0);
    char secret[] = "hunter2";
    wipe_string(secret);
    // The comparison covers all eight bytes, the terminator included. Comparing as C strings would
    // stop at the first zero and miss letters left behind it.
    EXPECT_EQ(std::string(secret, sizeof secret), std::string(sizeof secret, '\0'));
    char* h = host_name();
    EXPECT_GT(strlen(h), 0u);
    free(h);
}

namespace {

// Makes setgroups fail with ENOSYS in this process, as on a kernel built
// without supplementary groups.
bool deny_setgroups() {
    // The filter loads the system call number and compares it. On setgroups it goes on to the next
    // statement, which returns ENOSYS; any other number jumps over that one statement to the
    // allowing return.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setgroups, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without root, the kernel accepts a filter only after no_new_privs is set, so the order
    // matters. Neither setting can be taken back, so this must be called in a child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

TEST(Users, SwitchUser) {
    // Without the groups system call, switching to the current user changes
    // nothing; switching to another user is refused.
    int st = in_child([] {
        if (!deny_setgroups()) return 77;
        // getpwuid returns storage that a later lookup may overwrite, so the entry is copied.
        struct passwd self = *getpwuid(getuid());
        switch_user(&self);
        struct passwd other = self;
        other.pw_uid = self.pw_uid + 1;
        std::string msg = messages_of([&] { switch_user(&other); });
        // The refusal must come before any id is changed, hence the check of the user id after the
        // message.
        return msg == "touch: can't set groups: Function not implemented\n" && getuid() == self.pw_uid ? 0 : 1;
    });
    if (st == 77) GTEST_SKIP() << "cannot install a system-call filter";
    EXPECT_EQ(st, 0);
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    st = in_child([] {
        struct passwd* pw = getpwnam("nobody");
        if (!pw) return 77;
        switch_user(pw);
        // Both the real and the effective ids must have changed; a real or effective id left at
        // root would let the process regain its rights.
        return getuid() == pw->pw_uid && geteuid() == pw->pw_uid && getgid() == pw->pw_gid && getegid() == pw->pw_gid
                   ? 0
                   : 1;
    });
    if (st == 77) GTEST_SKIP() << "no user nobody";
    EXPECT_EQ(st, 0);
}

TEST(Daemon, PidFileAndStandardDescriptors) {
    ScratchDir dir;
    std::string path = dir / "x.pid";
    EXPECT_TRUE(create_pid_file(path.c_str()));
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int pid = 0;
    EXPECT_EQ(fscanf(f, "%d\n", &pid), 1);
    fclose(f);
    EXPECT_EQ(pid, getpid());
    // The refused cases are a path that isn't a regular file, a directory that doesn't exist, and
    // a null path.
    EXPECT_FALSE(create_pid_file("/dev/null")) << "not a regular file";
    EXPECT_FALSE(create_pid_file((dir / "no/dir.pid").c_str()));
    EXPECT_FALSE(create_pid_file(nullptr));
    // Without forking, closed standard descriptors are reopened.
    EXPECT_EQ(in_child([] {
                  close(0);
                  close(2);
                  int extra = open("/dev/null", O_RDONLY);  // takes 0
                  // Descriptor 9 plays the part of one inherited from the caller. DAEMON_CLOSE_FDS
                  // must close it, while descriptor 2, closed above, must be open again
                  // afterwards.
                  int high = dup2(extra, 9);
                  daemonize(DAEMON_NO_FORK | DAEMON_CLOSE_FDS);
                  return fcntl(2, F_GETFD) >= 0 && fcntl(high, F_GETFD) < 0 ? 0 : 1;
              }),
              0);
}

TEST(Hosts, NumericTextsAndPorts) {
    struct Case {
        // The default port 21 applies when the text has none. A text with several colons and no
        // brackets is an IPv6 address as a whole, so "::1" has no port 1. The short form "127.1"
        // stands for 127.0.0.1.
        const char* text;
        int family;
        const char* address;
        int port;
    } cases[] = {
        {"[::1]:8080", AF_UNSPEC, "::1", 8080},
        {"::1", AF_UNSPEC, "::1", 21},
        {"127.0.0.1:80", AF_UNSPEC, "127.0.0.1", 80},
        {"127.1", AF_INET, "127.0.0.1", 21},
        {"[127.0.0.1]", AF_UNSPEC, "127.0.0.1", 21},
        {"fe80::1", AF_INET6, "fe80::1", 21},
    };
    for (const Case& c : cases) {
        HostAddress* a = resolve_host(c.text, 21, c.family, 0);
        ASSERT_NE(a, nullptr) << c.text;
        char* text = numeric_host_text(&a->u.sa, a->len);
        EXPECT_STREQ(text, c.address) << c.text;
        free(text);
        // The port lies in a different struct for each family and is stored in network byte order.
        int port = a->u.sa.sa_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a->u.ss)->sin_port)
                                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&a->u.ss)->sin6_port);
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(a->len, a->u.sa.sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        free(a);
    }
    HostAddress* a = resolve_host("[::1]:8080", 0, AF_UNSPEC, 0);
    // Brackets are added around an IPv6 address so that its colons can't be confused with the one
    // before the port.
    char* text = address_text(&a->u.sa, a->len, NI_NUMERICHOST);
    EXPECT_STREQ(text, "[::1]:8080");
    free(text);
    free(a);
    a = resolve_host("10.1.2.3:7", 0, AF_UNSPEC, 0);
    text = address_text(&a->u.sa, a->len, NI_NUMERICHOST);
    EXPECT_STREQ(text, "10.1.2.3:7");
    free(text);
    free(a);

    struct Bad {
        // Ports end at 65535, may not be empty and must be digits throughout. The last case is a
        // valid address of the wrong family: an IPv6 text when only AF_INET is wanted.
        const char* text;
        int family;
        const char* message;
    } bad[] = {
        {"10.0.0.1:70000", AF_UNSPEC, "touch: bad port '70000'\n"},
        {"somehost:", AF_UNSPEC, "touch: bad port ''\n"},
        {"h:8x", AF_UNSPEC, "touch: bad port '8x'\n"},
        {"[::1", AF_UNSPEC, "touch: bad address '[::1'\n"},
        {"[::1]x", AF_UNSPEC, "touch: bad address '[::1]x'\n"},
        {"::1", AF_INET, "touch: bad address '::1'\n"},
    };
    for (const Bad& b : bad) {
        std::string msg = messages_of([&] { EXPECT_EQ(resolve_host(b.text, 0, b.family, 0), nullptr) << b.text; });
        EXPECT_EQ(msg, b.message) << b.text;
    }
    // With RESOLVE_FATAL the same failure ends the applet.
    std::string msg = messages_of([] {
        resolve_host("h:99999", 0, AF_UNSPEC, RESOLVE_FATAL);
        // This line would appear in msg if the call came back, so the exact comparison below also
        // proves that it doesn't.
        fputs("returned\n", stderr);
    });
    EXPECT_EQ(msg, "touch: bad port '99999'\n");
}

TEST(Hosts, NamesFromHostsFileAndLoopbackConnect) {
    // A private mount namespace with our own /etc/hosts; the machine's file
    // is never touched.
    ScratchDir dir;
    std::string hosts = dir / "hosts";
    write_file(hosts, "127.0.0.1 fixture-v4\n::1 fixture-v6\n");
    int st = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0) return 77;
        // The new namespace may still share mount events with the old one. Making every mount
        // private first keeps the bind mount below from spreading back to the machine.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 77;
        HostAddress* a = resolve_host("fixture-v4:99", 0, AF_INET, 0);
        if (!a) return 1;
        char* t = address_text(&a->u.sa, a->len, NI_NUMERICHOST);
        bool ok = t && strcmp(t, "127.0.0.1:99") == 0;
        HostAddress* b = resolve_host("fixture-v6", 5, AF_INET6, 0);
        char* u = b ? address_text(&b->u.sa, b->len, NI_NUMERICHOST) : nullptr;
        ok = ok && u && strcmp(u, "[::1]:5") == 0;
        // The capture starts after the two successful lookups, so it holds only the output of the
        // failing one.
        Capture cap;
        bool missing = resolve_host("no-such-fixture-host", 0, AF_INET, 0) == nullptr;
        ok = ok && missing && cap.text().find("bad address 'no-such-fixture-host'") != std::string::npos;
        return ok ? 0 : 2;
    });
    if (st == 77) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(st, 0);

    // connect_tcp_or_fail to a loopback listener, and the failure message.
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    // The port stays 0, which lets the kernel pick a free one at bind; getsockname then reads it
    // back.
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(listen(srv, 1), 0);
    socklen_t len = sizeof sin;
    getsockname(srv, reinterpret_cast<sockaddr*>(&sin), &len);
    int port = ntohs(sin.sin_port);
    // No accept is needed: the kernel completes the connection and keeps it in the listener's
    // queue.
    int fd = connect_tcp_or_fail("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    close(fd);
    close(srv);
    // The listener is closed by now, so a connection to the same port is refused.
    std::string msg = messages_of([port] { connect_tcp_or_fail("127.0.0.1", port); });
    EXPECT_EQ(msg, "touch: can't connect to remote host (127.0.0.1): Connection refused\n");
}

TEST(WalkTree, TypeOnlyEntriesSkipTheStat) {
    // Plain entries below the start come with their type alone and the
    // partial mark; directories and the start itself are stat'ed as usual.
    WalkFixture fx;
    struct Seen {
        std::string path;
        mode_t type;
        bool partial;
        off_t size;
    };
    // A lambda without captures can still reach a static local, which is how the callback gets at
    // the list. Being static, it outlives the test body and is cleared before use.
    static std::vector<Seen> seen;
    seen.clear();
    DirWalk w;
    w.flags = WALK_RECURSE | WALK_TYPE_ONLY;
    w.file_cb = w.dir_cb = [](const char* path, const struct stat* st, DirWalk* walk) {
        seen.push_back({path, st->st_mode & S_IFMT, walk->partial, st->st_size});
        return 1;
    };
    EXPECT_EQ(walk_tree(&w, fx.top.c_str()), 1);
    auto find = [&](const std::string& tail) {
        for (const Seen& s : seen)
            if (s.path == fx.top + tail) return s;
        ADD_FAILURE() << "not walked: " << tail;
        // An entry that wasn't walked records a failure and yields a zeroed Seen, so the checks
        // that follow can still run.
        return Seen{};
    };
    EXPECT_FALSE(find("").partial);
    EXPECT_FALSE(find("/sub").partial);
    EXPECT_EQ(find("/sub").type, static_cast<mode_t>(S_IFDIR));
    Seen f = find("/f");
    EXPECT_EQ(f.type, static_cast<mode_t>(S_IFREG));
    EXPECT_TRUE(f.partial);
    EXPECT_EQ(f.size, 0);  // only the type is known: the file holds a byte
    EXPECT_EQ(find("/to_sub").type, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(find("/sub/g").type, static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(seen.size(), 6u);
    // The mark describes the entry being reported and is off again once the walk has ended.
    EXPECT_FALSE(w.partial);
}
