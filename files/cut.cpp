// cut: print selected bytes, characters or fields of each line.
#include <algorithm>

#include "core/omnibin.h"

namespace {

// Turns the position list into ranges once, then applies them to every line of every input. Byte
// and character lists both go through cut_bytes, so a character is one byte here; field lists go
// through cut_fields, except that a newline delimiter makes whole lines the fields. The vector
// done is scratch space owned by cut_main and refilled for each line that needs it, which saves an
// allocation per line.
constexpr char CUT_OPTS[] = "^b:c:f:d:O:sDn\0b--bcf:c--bcf:f--bcf";

enum : unsigned {
    OPT_B = opt_bit(CUT_OPTS, 'b'),
    OPT_C = opt_bit(CUT_OPTS, 'c'),
    OPT_F = opt_bit(CUT_OPTS, 'f'),
    OPT_DELIM = opt_bit(CUT_OPTS, 'd'),
    OPT_OUT = opt_bit(CUT_OPTS, 'O'),
    OPT_S = opt_bit(CUT_OPTS, 's'),
    OPT_NOSORT = opt_bit(CUT_OPTS, 'D'),
};

// Stored ranges have start >= 1 and end >= start, so start - 1 can be used as an index without
// wrapping.
struct Range {
    unsigned start, end;  // 1-based, inclusive; end UINT32_MAX runs to the end of the line
};

// Accepted items are "3" (3 to 3), "2-4", "-4" (1 to 4) and "2-" (2 to the end of the line). The
// text is copied because strtok_r writes into it, while the error messages need it whole.
std::vector<Range> parse_list(const char* text, bool keep_order) {
    std::vector<Range> ranges;
    size_t items = 0;
    std::string list(text);
    char* save = nullptr;
    for (char* item = strtok_r(list.data(), ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        items++;
        Range r{1, 0};
        char* dash = strchr(item, '-');
        // A missing number yields 0, which the callers turn into a default. The upper limit stops
        // one short of UINT32_MAX, since that value marks an open end.
        auto number = [text](const char* s) {
            if (!*s) return 0u;
            for (const char* p = s; *p; p++)
                if (*p < '0' || *p > '9') fail_msg("invalid list '%s'", text);
            return parse_dec_range(s, 0, UINT32_MAX - 1);
        };
        if (!dash) {
            r.start = number(item);
            r.end = r.start;
            if (r.start == 0) r.start = r.end = 1;
        } else {
            *dash = '\0';
            r.start = number(item);
            if (r.start == 0) r.start = 1;
            r.end = dash[1] ? number(dash + 1) : UINT32_MAX;
            // "5-3" fails because 3 < 4, but "5-4" passes as an empty range and is dropped by the
            // next test.
            if (dash[1] && r.end < r.start - 1) fail_msg("%u<%u", r.end, r.start - 1);
        }
        if (r.end >= r.start) ranges.push_back(r);
    }
    // Counts items rather than ranges, so a list holding just "5-4" is accepted and selects
    // nothing.
    if (!items) fail_msg("missing list of positions");
    if (!keep_order)
        std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    return ranges;
}

// Bytes come out in the order of the ranges, each position at most once: 1-3,2-5 on "abcdef"
// prints "abcde". With the list order kept, 3,1 prints "ca".
void cut_bytes(const char* line, size_t len, const std::vector<Range>& ranges, std::vector<char>& done) {
    done.assign(len, 0);
    for (const Range& r : ranges) {
        for (size_t i = r.start - 1; i < len && i < r.end; i++) {
            if (done[i]) continue;
            done[i] = 1;
            putchar_unlocked(line[i]);
        }
    }
    putchar_unlocked('\n');
}

void cut_fields(const char* line, size_t len, const std::vector<Range>& ranges, char delim, const char* out_sep,
                bool only_delimited, bool keep_order, std::vector<char>& done) {
    // Field starts and ends, split at every delimiter.
    std::vector<std::pair<size_t, size_t>> fields;
    // Offsets are half-open: "a::b" split at ':' gives (0,1), (2,2) and (3,4), the middle field
    // being empty.
    size_t start = 0;
    for (size_t i = 0; i < len; i++)
        if (line[i] == delim) {
            fields.emplace_back(start, i);
            start = i + 1;
        }
    // No delimiter was found, so the line passes through whole, or is left out entirely under -s.
    if (fields.empty()) {
        if (!only_delimited) {
            fwrite_unlocked(line, 1, len, stdout);
            putchar_unlocked('\n');
        }
        return;
    }
    fields.emplace_back(start, len);
    bool first = true;
    auto print_field = [&](size_t j) {
        if (!first) fputs_unlocked(out_sep, stdout);
        first = false;
        fwrite_unlocked(line + fields[j].first, 1, fields[j].second - fields[j].first, stdout);
    };
    // In list order a field may repeat: 2,1,2 on "a:b" prints "b:a:b". The other branch marks the
    // fields first and prints each marked one once, giving "a:b".
    if (keep_order) {
        for (const Range& r : ranges)
            for (size_t j = r.start - 1; j < fields.size() && j < r.end; j++) print_field(j);
    } else {
        done.assign(fields.size(), 0);
        for (const Range& r : ranges)
            for (size_t j = r.start - 1; j < fields.size() && j < r.end; j++) done[j] = 1;
        for (size_t j = 0; j < fields.size(); j++)
            if (done[j]) print_field(j);
    }
    putchar_unlocked('\n');
}

}  // namespace

int cut_main(int, char** argv) {
    const char *blist = nullptr, *clist = nullptr, *flist = nullptr, *delim_arg = nullptr, *out_arg = nullptr;
    unsigned opts = opt_parse(argv, CUT_OPTS, &blist, &clist, &flist, &delim_arg, &out_arg);
    argv += optind;
    if (!(opts & (OPT_B | OPT_C | OPT_F))) fail_msg("expected a list of bytes, characters, or fields");
    if (!(opts & OPT_F)) {
        if (opts & OPT_S) fail_msg("suppressing non-delimited lines makes sense%s", " only when operating on fields");
        if (opts & OPT_DELIM) fail_msg("a delimiter may be specified%s", " only when operating on fields");
    }
    bool keep_order = opts & OPT_NOSORT;
    std::vector<Range> ranges = parse_list(blist ? blist : clist ? clist : flist, keep_order);
    // Only the first byte of the -d argument counts; the default is a tab.
    char delim = delim_arg && *delim_arg ? *delim_arg : '\t';
    char delim_text[2] = {delim, '\0'};
    const char* out_sep = out_arg ? out_arg : delim_text;

    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    if (!*argv) argv = stdin_only;
    int status = 0;
    std::vector<char> done;
    for (; *argv; argv++) {
        FILE* f = file_or_stdin(*argv);
        if (!f) {
            status = 1;
            continue;
        }
        size_t len;
        // Line numbers restart with each file, so with a newline delimiter the ranges apply to
        // every file separately.
        unsigned long lineno = 0;
        for (char* line; (line = fetch_line_chomp(f, &len)) != nullptr; free(line)) {
            lineno++;
            if (!(opts & OPT_F)) {
                cut_bytes(line, len, ranges, done);
            } else if (delim == '\n') {
                // The lines of the file are its fields.
                for (const Range& r : ranges)
                    if (lineno >= r.start && lineno <= r.end) {
                        fwrite_unlocked(line, 1, len, stdout);
                        putchar_unlocked('\n');
                        // Leaves only the loop over ranges, so overlapping ranges print the line
                        // once and the outer loop still frees it.
                        break;
                    }
            } else {
                cut_fields(line, len, ranges, delim, out_sep, opts & OPT_S, keep_order, done);
            }
        }
        if (f != stdin) fclose(f);
    }
    flush_stdout_and_exit(status);
}
