// sed run in process leaves nothing allocated behind, also after a fatal
// error; the literal prefilter of sed and grep is built for any pattern,
// also one the expression library rejects (unclosed groups, brackets and
// intervals, a trailing backslash), where it must leave no filter rather
// than read past the pattern's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fatal.h"
#include "text/sed/literal.h"

// The bytes allocated and not freed, as the sanitizer runtime counts them
// (its allocator replaces malloc's); 0 in the plain build, whose malloc
// counts the chunks it keeps in per-thread caches as in use.
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
static size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
#else
static size_t heap_in_use() { return 0; }
#endif

int sed_main(int argc, char** argv);

namespace {

// Runs sed in process on args with standard output and error sent to out.
int run_sed(const char* out, std::vector<const char*> args) {
    args.insert(args.begin(), "sed");
    args.push_back(nullptr);
    fflush(nullptr);
    int saved1 = dup(1), saved2 = dup(2);
    int fd = open(out, O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    int status = run_main_in_process(sed_main, const_cast<char**>(args.data()));
    fflush(nullptr);
    dup2(saved1, 1);
    dup2(saved2, 2);
    close(saved1);
    close(saved2);
    return status;
}

std::string file_text(const char* name) {
    std::string text;
    FILE* f = fopen(name, "r");
    if (!f) return text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

}  // namespace

TEST(SedState, RunsInProcessFreeEverything)
{
    char dir[] = "/tmp/obsedunitXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out", w = std::string(dir) + "/w",
                ed = std::string(dir) + "/ed", script = std::string(dir) + "/script";
    FILE* f = fopen(in.c_str(), "w");
    fputs("alpha\nbeta\ngamma\n", f);
    fclose(f);
    f = fopen(script.c_str(), "w");
    fputs("/yetx/{\n  s/e*/E/2g\n  H\n}\n", f);
    fclose(f);
    std::string wcmd = "2w " + w;
    // Each kind of state: expressions shared by //, texts, labels, the
    // translation table, a write file, the hold space, -f and -e lists,
    // the in-place temporary file, and a fatal error found while running.
    auto all_runs = [&] {
        EXPECT_EQ(run_sed(out.c_str(), {"-n", "-e", "/a/,/m/{//p;s//<&>/gp}", "-e", "$!N;P;D", in.c_str()}), 0);
        EXPECT_EQ(run_sed(out.c_str(), {"-E", "-e", wcmd.c_str(), "-e", "y/abc/xyz/;:top", "-f", script.c_str(),
                                        "-e", "1a\\", "-e", "added", "-e", "x;G;tq;b;:q", in.c_str()}),
                  0);
        FILE* e = fopen(ed.c_str(), "w");
        fputs("one\ntwo\n", e);
        fclose(e);
        EXPECT_EQ(run_sed(out.c_str(), {"-i.bak", "s/o/0/g;1r nosuch", ed.c_str()}), 0);
        EXPECT_EQ(run_sed(out.c_str(), {"-i", "2b nowhere", ed.c_str()}), 1);
        EXPECT_EQ(run_sed(out.c_str(), {"s/x/\\(/;s/\\(/y/", in.c_str()}), 1);
    };
    // Checked byte for byte in the sanitizer build: the first run makes what
    // lives for the process (stdio buffers, locale data).
    all_runs();
    size_t before = heap_in_use();
    all_runs();
    all_runs();
    EXPECT_EQ(heap_in_use(), before);
    EXPECT_EQ(file_text(ed.c_str()), "0ne\ntw0\n");
    EXPECT_EQ(file_text((ed + ".bak").c_str()), "one\ntwo\n");
    EXPECT_EQ(file_text(w.c_str()), "beta\n");
    std::string text = file_text(out.c_str());
    EXPECT_NE(text.find("sed: can't find label for jump to 'nowhere'"), std::string::npos) << text;
    EXPECT_NE(text.find("sed: bad regex"), std::string::npos) << text;
    for (const std::string& name : {in, out, w, ed, ed + ".bak", script}) unlink(name.c_str());
    rmdir(dir);
}

TEST(SedLiteral, MalformedPatternsLeaveNoFilter)
{
    struct { const char* pattern; bool extended; } malformed[] = {
        {"a\\(", false}, {"\\(a", false}, {"[", false}, {"a[", true}, {"[[:alpha:", false},
        {"x\\{", false}, {"x\\{1", false}, {"x{", true}, {"x{1,", true}, {"(a", true},
        {"a(b|c", true}, {"a\\(b\\|c", false}, {"\\", false}, {"ab\\", true}, {"a\\(b[", false},
        {"abc\\{2", false}, {"(ab|[x", true}, {"a\\(\\(b\\)", false}, {"[]", false}, {"[^]", true},
        {"a[]b", false}, {"a\\)", false},
    };
    for (const auto& c : malformed) {
        for (int icase : {0, REG_ICASE}) {
            int flags = (c.extended ? REG_EXTENDED : 0) | icase;
            regex_t re;
            bool accepted = regcomp(&re, c.pattern, flags) == 0;
            if (accepted) regfree(&re);
            // Filled first, so that a stale filter would show.
            LiteralFilter f;
            literal_filter_build(&f, "abc.*def", false, false);
            ASSERT_FALSE(f.needles.empty());
            literal_filter_build(&f, c.pattern, c.extended, icase);
            EXPECT_FALSE(accepted) << c.pattern << " flags " << flags;
            EXPECT_TRUE(f.needles.empty()) << c.pattern << " flags " << flags;
            EXPECT_TRUE(f.plan.empty()) << c.pattern << " flags " << flags;
            EXPECT_FALSE(f.exact) << c.pattern << " flags " << flags;
        }
    }
}

TEST(SedLiteral, WellFormedPatternsKeepTheirLiterals)
{
    LiteralFilter f;
    literal_filter_build(&f, "ab\\(c\\)*de\\{2\\}f", false, false);
    ASSERT_EQ(f.needles.size(), 1u);
    EXPECT_EQ(f.needles[0], "ab");
    literal_filter_build(&f, "(x|y)zz{2}", true, false);
    ASSERT_EQ(f.needles.size(), 2u);
    EXPECT_EQ(f.needles[0], "xz");
    EXPECT_EQ(f.needles[1], "yz");
    literal_filter_build(&f, "Hello", false, true);
    ASSERT_EQ(f.needles.size(), 1u);
    EXPECT_EQ(f.needles[0], "hello");
    EXPECT_TRUE(f.exact);
}
