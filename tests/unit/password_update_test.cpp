// The rewrite of the password, shadow and group files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "core/omnibin.h"
#include "admin/password/password.h"
#include "tests/unit/capture.h"

namespace {

// A private directory for each test. The destructor removes the whole tree, so backups, links and
// subdirectories need no cleanup of their own.
struct Scratch {
    std::string dir;
    Scratch() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/password_update_test.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) perror("rm");
    }
    std::string path(const char* name) const { return dir + "/" + name; }
};

// Returns void because ASSERT_NE needs it. A failed open leaves only this helper, and the calling
// test runs on with the failure recorded.
void put(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// The marker for a file that can't be opened differs from the empty string of an empty file, so a
// test can assert that a file is gone.
std::string get(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// The result comes out through the captured r, since nested_messages hands back the message text.
// The tests expect 1 for a changed entry, 0 for none and -1 for an error.
int update(const std::string& path, const char* name, const char* value, PasswdUpdate mode, std::string* msgs = nullptr) {
    int r = 0;
    std::string m = nested_messages("passwd", [&] { r = update_passwd_file(path.c_str(), name, value, mode); });
    if (msgs) *msgs = m;
    return r;
}

// "al" is a prefix of "alice" and stands before it, so a match on less than the whole name would
// hit the wrong line.
const char passwd_text[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "al:OLD:999:999::/:/bin/sh\n"
    "alice:OLDHASH:1000:1000:Alice:/home/alice:/bin/sh\n"
    "bob:x:1001:1001::/home/bob:/bin/sh\n";

// Whole days since the epoch, the unit of the shadow file's third field: 1641600000 seconds give
// 19000.
std::string today() { return std::to_string(time(nullptr) / 86400); }

}  // namespace

TEST(UpdatePasswdFile, ReplacesOnlyTheNamedEntryAndKeepsABackup) {
    Scratch s;
    std::string p = s.path("passwd");
    put(p, passwd_text);
    // Set explicitly, so that the mode check below doesn't depend on the umask.
    chmod(p.c_str(), 0644);
    EXPECT_EQ(update(p, "alice", "NEW", PASSWD_REPLACE), 1);
    EXPECT_EQ(get(p),
              "root:x:0:0:root:/root:/bin/sh\n"
              "al:OLD:999:999::/:/bin/sh\n"
              "alice:NEW:1000:1000:Alice:/home/alice:/bin/sh\n"
              "bob:x:1001:1001::/home/bob:/bin/sh\n");
    EXPECT_EQ(get(p + "-"), passwd_text);
    EXPECT_EQ(get(p + "+"), "<missing>");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Not found: nothing changes, 0.
    std::string now = get(p);
    EXPECT_EQ(update(p, "carol", "X", PASSWD_REPLACE), 0);
    EXPECT_EQ(get(p), now);
}

TEST(UpdatePasswdFile, ShadowEntriesGetTodayAsTheLastChange) {
    Scratch s;
    std::string p = s.path("shadow");
    // alice has a date to renew. bob's line ends after the hash, so no date field may be added.
    // root is not named and must keep its 1.
    put(p, "alice:OLD:19000:0:99999:7:::\nbob:OLD\nroot:R:1:2:3:4:5:6:\n");
    chmod(p.c_str(), 0600);
    EXPECT_EQ(update(p, "alice", "H1", PASSWD_REPLACE), 1);
    EXPECT_EQ(update(p, "bob", "H2", PASSWD_REPLACE), 1);
    EXPECT_EQ(get(p), "alice:H1:" + today() + ":0:99999:7:::\nbob:H2\nroot:R:1:2:3:4:5:6:\n");
    // A shadow file that does not exist is no error.
    EXPECT_EQ(update(s.path("none/shadow"), "alice", "H", PASSWD_REPLACE), 0);
}

TEST(UpdatePasswdFile, RemoveAndAdd) {
    Scratch s;
    std::string p = s.path("passwd");
    put(p, passwd_text);
    EXPECT_EQ(update(p, "al", nullptr, PASSWD_REMOVE), 1);
    EXPECT_EQ(get(p).find("al:OLD"), std::string::npos);
    EXPECT_NE(get(p).find("alice:OLDHASH:"), std::string::npos);
    EXPECT_EQ(update(p, "carol", "x:1002:1002::/home/carol:/bin/sh", PASSWD_ADD), 1);
    // The entry has 38 characters, and the line breaks around it make 40: it must be the last line
    // and start on a line of its own.
    EXPECT_EQ(get(p).substr(get(p).size() - 40), "\ncarol:x:1002:1002::/home/carol:/bin/sh\n");
    // An entry already there is replaced by the new one, never lost.
    EXPECT_EQ(update(p, "bob", "x:7:7::/:/bin/false", PASSWD_ADD), 1);
    std::string t = get(p);
    EXPECT_EQ(t.find("bob:x:1001"), std::string::npos);
    EXPECT_NE(t.find("bob:x:7:7::/:/bin/false\n"), std::string::npos);
    // No name: the file is copied as it is.
    EXPECT_EQ(update(p, nullptr, nullptr, PASSWD_REPLACE), 0);
    EXPECT_EQ(get(p), t);
}

TEST(UpdatePasswdFile, FollowsSymbolicLinks) {
    Scratch s;
    ASSERT_EQ(mkdir(s.path("real").c_str(), 0700), 0);
    put(s.path("real/passwd"), passwd_text);
    // A relative target counts from the link's directory, not from the working directory of the
    // test.
    ASSERT_EQ(symlink("real/passwd", s.path("passwd").c_str()), 0);
    EXPECT_EQ(update(s.path("passwd"), "bob", "B", PASSWD_REPLACE), 1);
    // readlink adds no terminator; the zeroed array and the byte held back supply it.
    char target[64] = {};
    EXPECT_GT(readlink(s.path("passwd").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real/passwd");
    EXPECT_NE(get(s.path("real/passwd")).find("bob:B:1001"), std::string::npos);
    // A loop of links is an error.
    ASSERT_EQ(symlink("loop", s.path("loop").c_str()), 0);
    EXPECT_EQ(update(s.path("loop"), "bob", "B", PASSWD_REPLACE), -1);
}

TEST(UpdatePasswdFile, ErrorsLeaveTheFileAlone) {
    Scratch s;
    std::string p = s.path("passwd");
    std::string msgs;
    EXPECT_EQ(update(p, "bob", "B", PASSWD_REPLACE, &msgs), -1);
    EXPECT_EQ(msgs, "passwd: " + p + ": No such file or directory\n");
    put(p, passwd_text);
    // A separator in the name or a line break in the value would write
    // other entries.
    EXPECT_EQ(update(p, "bob:x", "B", PASSWD_REPLACE), -1);
    // Written as it stands, this value would add a second line, an account root2 with user ID 0.
    EXPECT_EQ(update(p, "bob", "B\nroot2::0:0::/:/bin/sh", PASSWD_REPLACE), -1);
    EXPECT_EQ(get(p), passwd_text);
}

TEST(UpdatePasswdFile, ALeftoverTemporaryFileOfADeadWriterIsReplaced) {
    Scratch s;
    std::string p = s.path("passwd");
    put(p, passwd_text);
    put(p + "+", "half a file");
    EXPECT_EQ(update(p, "bob", "B", PASSWD_REPLACE), 1);
    EXPECT_NE(get(p).find("bob:B:"), std::string::npos);
    EXPECT_EQ(get(p + "+"), "<missing>");
}

TEST(UpdatePasswdFile, WaitsForTheLockOfAnotherWriter) {
    Scratch s;
    std::string p = s.path("passwd");
    put(p, passwd_text);
    // Another process holds the lock for a moment, then replaces the file.
    int ready[2];
    // The child sends one byte once it has the lock, so the update below starts while the lock is
    // held.
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(p.c_str(), O_RDWR);
        // The zeroed length locks to the end of the file. These locks belong to a process and
        // never conflict within one, hence the fork.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        usleep(300000);
        std::string next = std::string(passwd_text) + "carol:x:1002:1002::/:/bin/sh\n";
        FILE* f = fopen((p + ".new").c_str(), "w");
        fputs(next.c_str(), f);
        fclose(f);
        // The path now names a new file while the lock is still on the old one. A writer that
        // waited and then went on with the old file would lose carol.
        rename((p + ".new").c_str(), p.c_str());
        // Ends the child without running destructors, so its copy of Scratch doesn't delete the
        // directory under the parent. The exit also releases the lock, after the rename.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(update(p, "bob", "B", PASSWD_REPLACE), 1);
    int st;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The entry the other writer added survives ours.
    std::string t = get(p);
    EXPECT_NE(t.find("bob:B:1001"), std::string::npos) << t;
    EXPECT_NE(t.find("carol:x:1002"), std::string::npos) << t;
    close(ready[0]);
    close(ready[1]);
}
