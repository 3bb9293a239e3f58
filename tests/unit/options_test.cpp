// The option-string parser: masks, arguments, counters, lists and the
// constraint language, on the examples the applets use.
#include <gtest/gtest.h>

#include "core/fatal.h"
#include "core/omnibin.h"
#include "tests/unit/capture.h"

namespace {

// Runs opt_parse inside run_in_process-like protection so that usage errors
// come back as a status instead of ending the test binary.
struct Parsed {
    int status = 0;  // 0, or the fatal status + 256 marker stripped
    // Set from whether anything reached standard error, not from the status.
    bool failed = false;
    // Stays 0 when the parse ends in a fatal error, because the assignment after fn is then never
    // reached. A mask check is therefore meaningful only for a parse that succeeded.
    uint32_t mask = 0;
    int optind_after = 0;
    // The arguments in the order the parser left them, which can differ from the order given.
    // Index it with optind_after to find the first operand.
    std::vector<std::string> argv_after;
    std::string err;
};

// parse_main has the plain argc/argv form of an applet and no room for captured state, so parse
// hands it the closure through this global.
std::function<uint32_t(char**)> g_parse;

int parse_main(int, char** argv) {
    g_parse(argv);
    return 0;
}

// Runs fn on args as the body of an applet and gathers the outcome. args[0] is the applet name,
// which is why expected messages begin with "kill: ".
Parsed parse(std::vector<std::string> args, std::function<uint32_t(char**)> fn) {
    Parsed r;
    // Option arguments point into argv: keep it alive until the next parse.
    static std::vector<std::string> keep;
    // This frees the strings of the previous call, so a char* result must be checked before parse
    // runs again.
    keep = std::move(args);
    std::vector<char*> av;
    for (auto& a : keep) av.push_back(a.data());
    av.push_back(nullptr);
    uint32_t mask = 0;
    // Holds references to locals of this call, so it may be called only until parse returns; the
    // next call replaces it.
    g_parse = [&](char** argv) {
        mask = fn(argv);
        r.optind_after = optind;
        for (char** p = argv; *p; p++) r.argv_after.push_back(*p);
        return mask;
    };
    opt_mask = 0;
    {
        Capture cap;
        int st = run_main_in_process(parse_main, av.data());
        r.err = cap.text();
        r.status = st;
    }
    r.failed = !r.err.empty();
    r.mask = mask;
    return r;
}

}  // namespace

TEST(OptParse, CounterAndExclusion) {
    int verbose = 0;
    auto run = [&](std::vector<std::string> a) {
        verbose = 0;
        // The leading ^ says that constraints follow the NUL inside the literal. Bits go by
        // position: v=1, H=2, S=4. The group vv makes v a counter stored through the pointer, and
        // H--S makes the two exclude each other.
        return parse(a, [&](char** argv) { return opt_parse(argv, "^vHS\0vv:H--S:S--H", &verbose); });
    };
    Parsed p = run({"kill", "-vvv"});
    EXPECT_FALSE(p.failed) << p.err;
    EXPECT_EQ(verbose, 3);
    EXPECT_EQ(p.mask, 1u);
    EXPECT_TRUE(run({"kill", "-H", "-S"}).failed);
    p = run({"kill", "-H"});
    EXPECT_FALSE(p.failed);
    EXPECT_EQ(p.mask, 2u);
}

TEST(OptParse, MustNotCombineWithItself) {
    auto run = [&](std::vector<std::string> a) {
        // Naming b in its own exclusion list forbids repeating it: the first -b passes and the
        // second fails.
        return parse(a, [&](char** argv) { return opt_parse(argv, "^bcf\0b--bcf:c--bcf:f--bcf"); });
    };
    EXPECT_FALSE(run({"kill", "-b"}).failed);
    EXPECT_TRUE(run({"kill", "-b", "-b"}).failed);
    EXPECT_TRUE(run({"kill", "-b", "-c"}).failed);
}

TEST(OptParse, LaterClearsEarlier) {
    auto run = [&](std::vector<std::string> a) {
        // A single dash clears instead of excluding: f-b drops an earlier -b when -f arrives, so
        // the last one given wins.
        return parse(a, [&](char** argv) { return opt_parse(argv, "^fb\0f-b:b-f"); });
    };
    EXPECT_EQ(run({"kill", "-f", "-b"}).mask, 2u);
    EXPECT_EQ(run({"kill", "-b", "-f"}).mask, 1u);

    // The whole string of the example: two pairs and a numeric -l.
    int lines = 0;
    auto full = [&](std::vector<std::string> a) {
        return parse(a, [&](char** argv) { return opt_parse(argv, "^fbSLl:\0f-b:b-f:S-L:L-S:l+", &lines); });
    };
    // bits: f=1 b=2 S=4 L=8 l=16
    Parsed p = full({"kill", "-fSb", "-L", "-l", "12"});
    EXPECT_FALSE(p.failed) << p.err;
    EXPECT_EQ(p.mask, 2u | 8u | 16u);
    EXPECT_EQ(lines, 12);
    EXPECT_EQ(full({"kill", "-l", "x"}).err, "kill: invalid number 'x'\n");
}

TEST(OptParse, OperandCounts) {
    auto at_least_one = [&](std::vector<std::string> a) {
        // A group of sign and digit limits the operands: -1 is at least one, ?1 at most one, =1
        // exactly one.
        return parse(a, [&](char** argv) { return opt_parse(argv, "^a\0-1"); });
    };
    Parsed p = at_least_one({"kill"});
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(p.status, 1);
    EXPECT_FALSE(at_least_one({"kill", "op"}).failed);
    auto at_most_one = [&](std::vector<std::string> a) {
        return parse(a, [&](char** argv) { return opt_parse(argv, "^a\0?1"); });
    };
    EXPECT_TRUE(at_most_one({"kill", "a", "b"}).failed);
    EXPECT_FALSE(at_most_one({"kill", "a"}).failed);
    auto exactly_one = [&](std::vector<std::string> a) {
        return parse(a, [&](char** argv) { return opt_parse(argv, "^qv\0=1:q--v:v--q"); });
    };
    EXPECT_TRUE(exactly_one({"kill"}).failed);
    // The operand count is right here, so the failure comes from q--v alone.
    EXPECT_TRUE(exactly_one({"kill", "-q", "-v", "a"}).failed);
    EXPECT_FALSE(exactly_one({"kill", "-q", "a"}).failed);
}

TEST(OptParse, DoubleDashAndPermutation) {
    Parsed p = parse({"kill", "--", "-a"}, [&](char** argv) { return opt_parse(argv, "a"); });
    EXPECT_EQ(p.mask, 0u);
    EXPECT_EQ(p.argv_after[p.optind_after], "-a");

    // Options after an operand are still found, and the operand is moved behind them. A leading +
    // in the string, as below, stops at the first operand instead.
    p = parse({"kill", "op", "-a"}, [&](char** argv) { return opt_parse(argv, "a"); });
    EXPECT_EQ(p.mask, 1u);
    EXPECT_EQ(p.argv_after[p.optind_after], "op");

    p = parse({"kill", "op", "-a"}, [&](char** argv) { return opt_parse(argv, "+a"); });
    EXPECT_EQ(p.mask, 0u);
    EXPECT_EQ(p.argv_after[p.optind_after], "op");
    EXPECT_EQ(p.argv_after[p.optind_after + 1], "-a");
}

TEST(OptParse, ArgumentsListsAndNumbers) {
    char* s = nullptr;
    ListNode* list = nullptr;
    int n = -1;
    Parsed p = parse({"kill", "-s", "one", "-s", "two", "-e1", "-e", "2", "-e3", "-n", "42"}, [&](char** argv) {
        // Result pointers follow the order of the options that take arguments. A plain colon
        // stores the text and the last one given wins, :* appends to a list in command-line order,
        // and :+ stores an int.
        return opt_parse(argv, "s:e:*n:+", &s, &list, &n);
    });
    EXPECT_FALSE(p.failed) << p.err;
    EXPECT_STREQ(s, "two");
    EXPECT_EQ(n, 42);
    std::vector<std::string> items;
    while (list) items.push_back(list_pop(&list));
    EXPECT_EQ(items, (std::vector<std::string>{"1", "2", "3"}));

    // One more than INT_MAX, so it is a range error and not an invalid number.
    p = parse({"kill", "-n", "2147483648"}, [&](char** argv) { return opt_parse(argv, "n:+", &n); });
    EXPECT_EQ(p.err, "kill: number 2147483648 is not in 0..2147483647 range\n");
    p = parse({"kill", "-n", "4x"}, [&](char** argv) { return opt_parse(argv, "n:+", &n); });
    EXPECT_EQ(p.err, "kill: invalid number '4x'\n");
    // Numeric by constraint instead of marker.
    n = 0;
    p = parse({"kill", "-l", "7"}, [&](char** argv) { return opt_parse(argv, "^l:\0l+", &n); });
    EXPECT_EQ(n, 7);
}

TEST(OptParse, Implications) {
    auto run = [&](std::vector<std::string> a) {
        // The first letter of a group is the option given, and the rest are bits it also sets: -r
        // yields 4|8|2 = 14.
        return parse(a, [&](char** argv) { return opt_parse(argv, "^PdrRa\0Pd:rRd:Rd:apdR"); });
    };
    // bits: P=1 d=2 r=4 R=8 a=16
    EXPECT_EQ(run({"kill", "-P"}).mask, 1u | 2u);
    EXPECT_EQ(run({"kill", "-r"}).mask, 4u | 8u | 2u);
    EXPECT_EQ(run({"kill", "-a"}).mask, 16u | 2u | 8u);  // p is no option: ignored
}

TEST(OptParse, RequiredAndRequires) {
    char *k = nullptr, *s = nullptr;
    auto run = [&](std::vector<std::string> a) {
        return parse(a, [&](char** argv) {
            // Groups of a single letter, K and S here, form one set of which at least one must be
            // given. After a question mark, any one of the listed letters is enough.
            return opt_parse(argv, "^K:S:mpxun\0K:S:K--S:S--K:m?p:K?xpun", &k, &s);
        });
    };
    EXPECT_TRUE(run({"kill"}).failed);                       // one of -K/-S required
    EXPECT_TRUE(run({"kill", "-K", "a", "-S", "b"}).failed);  // not both
    EXPECT_TRUE(run({"kill", "-S", "b", "-m"}).failed);       // -m needs -p
    EXPECT_FALSE(run({"kill", "-S", "b", "-m", "-p"}).failed);
    EXPECT_TRUE(run({"kill", "-K", "a"}).failed);  // -K needs one of -x -p -u -n
    EXPECT_FALSE(run({"kill", "-K", "a", "-u"}).failed);
}

TEST(OptParse, DashAfterRequiresStartsTheClearsList) {
    // bits: x=1 a=2 b=4; -x needs -a and clears -b (it does not exclude it).
    auto run = [&](std::vector<std::string> a) {
        return parse(a, [&](char** argv) { return opt_parse(argv, "^xab\0x?a-b"); });
    };
    Parsed p = run({"kill", "-b", "-a", "-x"});
    EXPECT_FALSE(p.failed) << p.err;
    // b set 4 first and -x removed it, leaving x and a: 1|2.
    EXPECT_EQ(p.mask, 3u);
    // Fails because -a is missing, not because of -b.
    EXPECT_TRUE(run({"kill", "-x", "-b"}).failed);
}

TEST(OptParse, OneOperandOrTwoAndAlsoSets) {
    auto run = [&](std::vector<std::string> a) {
        // The two limits together allow one or two operands, and SD makes -S set D as well: 1|2 =
        // 3.
        return parse(a, [&](char** argv) { return opt_parse(argv, "^SD\0-1:?2:SD"); });
    };
    EXPECT_TRUE(run({"kill"}).failed);
    EXPECT_TRUE(run({"kill", "a", "b", "c"}).failed);
    EXPECT_EQ(run({"kill", "-S", "a"}).mask, 3u);
}

TEST(OptParse, LongOptions) {
    char* file = nullptr;
    char* only = nullptr;
    // An entry is the name, a NUL, a byte for the argument (0 none, 1 required) and the option
    // character. \xff has no short letter, so it takes the next free bit, 4, and its result
    // pointer comes after that of f.
    const char longs[] = "verbose\0\0v" "file\0\1f" "only\0\1\xff";
    auto run = [&](std::vector<std::string> a) {
        return parse(a, [&](char** argv) { return opt_parse_long(argv, "vf:", longs, &file, &only); });
    };
    Parsed p = run({"kill", "--verbose", "--file=a", "--only", "z"});
    EXPECT_FALSE(p.failed) << p.err;
    EXPECT_EQ(p.mask, 7u);
    EXPECT_STREQ(file, "a");
    EXPECT_STREQ(only, "z");
    // Without a block every --name is unknown.
    p = parse({"kill", "--verbose"}, [&](char** argv) { return opt_parse(argv, "v"); });
    EXPECT_TRUE(p.failed);
    EXPECT_NE(p.err.find("unrecognized option"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("Usage: kill"), std::string::npos) << p.err;
}

TEST(OptParse, UnknownOptionInConstraintsIsAProgrammingError) {
    // An unknown letter that opens a group is reported even when no option is given. In
    // Implications the unknown p comes later in its group and is skipped.
    Parsed p = parse({"kill"}, [&](char** argv) { return opt_parse(argv, "^a\0z"); });
    EXPECT_EQ(p.err, "kill: NO OPT z!\n");
}

// ---- compile-time option bits against the run-time numbering ----

namespace {

// Markers take no bit, so the letters a to g are numbered 0 to 6 and g is 64.
constexpr char BITS_PLAIN[] = "^+ab:c::d:*e:+fg\0-1:?3:a--f:gg";
constexpr char BITS_LONG[] = "^sln:+\0-1:?2:l--s:s--l";
// Names mapped to l and n reuse those bits; \xff, \xfe and \xfd follow s, l and n as 8, 16 and 32.
// Keep the literals split: joined, the hex escape \xfe would swallow the a of also-only. An
// argument byte of 2 makes the argument optional.
constexpr char BITS_LONG_BLOCK[] =
    "print-bytes\0\0l"
    "bytes\0\1n"
    "only\0\0\xff"
    "size\0\1\xfe"
    "also-only\0\0\xff"
    "opt\0\2\xfd";
// Digits and punctuation can be options too: 1, 9, ~ and x get bits 1, 2, 4 and 8.
constexpr char BITS_ODD[] = "19~:x::";

static_assert(opt_bit(BITS_PLAIN, 'a') == 1u && opt_bit(BITS_PLAIN, 'g') == 64u);
static_assert(opt_bit(BITS_LONG, BITS_LONG_BLOCK, '\xfd') == 32u);
static_assert(opt_long_bit(BITS_LONG, BITS_LONG_BLOCK, "only") == 8u);
// A second long name of a long-only character shares its bit.
static_assert(opt_long_bit(BITS_LONG, BITS_LONG_BLOCK, "also-only") == 8u);
static_assert(opt_long_bit(BITS_LONG, BITS_LONG_BLOCK, "bytes") == opt_bit(BITS_LONG, 'n'));
static_assert(opt_bit(BITS_ODD, '~') == 4u && opt_bit(BITS_ODD, 'x') == 8u);
// Letters of the constraint part are not options.
static_assert(optbits::index_of(BITS_PLAIN, nullptr, '-') < 0 && optbits::index_of(BITS_LONG, nullptr, '?') < 0);

struct GivenOption {
    char c;
    std::vector<std::string> words;  // how the command line gives it
};

struct BitsCase {
    const char* opts;
    // Null when the case has short options only.
    const char* longopts;
    std::vector<GivenOption> given;
};

}  // namespace

TEST(OptBits, CompileTimeLookupMatchesTheParser) {
    const BitsCase cases[] = {
        {BITS_PLAIN,
         nullptr,
         {{'a', {"-a"}},
          {'b', {"-b", "x"}},
          {'c', {"-c"}},
          {'c', {"-cv"}},
          {'d', {"-d", "x"}},
          {'e', {"-e", "7"}},
          {'f', {"-f"}},
          {'g', {"-g"}}}},
        {BITS_LONG,
         BITS_LONG_BLOCK,
         {{'s', {"-s"}},
          {'l', {"--print-bytes"}},
          {'n', {"--bytes=3"}},
          {'\xff', {"--only"}},
          {'\xff', {"--also-only"}},
          {'\xfe', {"--size", "9"}},
          {'\xfd', {"--opt"}}}},
        {BITS_ODD, nullptr, {{'1', {"-1"}}, {'9', {"-9"}}, {'~', {"-~", "x"}}, {'x', {"-xy"}}}},
        {"^rnugG\0?1:u--g:g--u:r?ugG", nullptr, {{'u', {"-u"}}, {'G', {"-G"}}}},
    };
    for (const BitsCase& k : cases) {
        // Options are tried one at a time, since some of them exclude each other and the mask must
        // hold a single bit.
        for (const GivenOption& g : k.given) {
            int i = optbits::index_of(k.opts, k.longopts, g.c);
            ASSERT_GE(i, 0) << k.opts << " " << g.c;
            std::vector<std::string> args{"kill"};
            args.insert(args.end(), g.words.begin(), g.words.end());
            // Two of the strings demand at least one operand and another allows at most one, so
            // exactly one suits them all. After a bare -c it also shows that an optional argument
            // is not taken from the next word.
            args.push_back("operand");
            // One slot per result pointer, large enough for any kind.
            union Slot {
                char* s;
                ListNode* l;
                int n;
            } slots[8] = {};
            void* ptrs[8];
            for (int j = 0; j < 8; j++) ptrs[j] = &slots[j];
            Parsed p = parse(args, [&](char** argv) { return opt_parse_ptrs(argv, k.opts, k.longopts, ptrs, 8); });
            EXPECT_FALSE(p.failed) << k.opts << " " << g.words[0] << ": " << p.err;
            EXPECT_EQ(p.mask, 1u << i) << k.opts << " " << g.words[0];
        }
    }
}

TEST(OptBits, OnlyThirtyTwoOptionsGetABit) {
    static const char many[] = "abcdefghijklmnopqrstuvwxyzABCDEFG";  // 33 letters
    // 26 lowercase letters put F at 26+5 = 31, the last bit of the mask. G would be 32, so the
    // lookup gives -1 and the parser refuses -G.
    EXPECT_EQ(optbits::index_of(many, nullptr, 'F'), 31);
    EXPECT_EQ(optbits::index_of(many, nullptr, 'G'), -1);
    auto run = [&](std::vector<std::string> a) { return parse(a, [&](char** argv) { return opt_parse(argv, many); }); };
    EXPECT_EQ(run({"kill", "-F"}).mask, 1u << 31);
    EXPECT_TRUE(run({"kill", "-G"}).failed);
}
