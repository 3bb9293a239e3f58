// The tar applet's entry: the old-style first argument, the options, the
// include and exclude lists, and what reading and writing share (sanitizing
// member names, choosing members).
#include <fnmatch.h>

#include "core/omnibin.h"
#include "files/tar.h"

// Turns the command line into a TarSession and passes it to tar_create or tar_extract. tar_main
// rewrites argv in place, collects patterns from the arguments and list files, opens the archive
// and changes directory last. Both directions use sanitize_member_path, which returns a pointer
// into the caller's string, so the result lives only as long as that string: "/a/../b" gives "b",
// and a path with nothing left gives an empty string. member_selected also marks the includes it
// matched, and tar_extract reads those marks at the end to report names that were not found.
const char* sanitize_member_path(TarSession* s, const char* path) {
    const char* p = path;
    for (;;) {
        if (*p == '/') {
            p++;
        } else if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) {
            p += 2;
        } else {
            // Everything up to and including the last ".." component goes.
            const char* cut = nullptr;
            for (const char* q = p; (q = strstr(q, "/..")) != nullptr; q += 3)
                if (q[3] == '/' || q[3] == 0) cut = q + 3;
            if (!cut) break;
            p = cut;
        }
    }
    if (p != path && !s->warned_leading) {
        s->warned_leading = true;
        warn_msg("removing leading '%.*s' from member names", static_cast<int>(p - path), path);
    }
    return p;
}

// The path is cut to as many components as the pattern has before matching, so a pattern that
// names a directory also covers what lies below it: "a/b" has two components, so "a/b/c" is tested
// as "a/b".
bool pattern_matches_leading_components(const std::string& pattern, const std::string& path) {
    size_t components = 1;
    for (char ch : pattern)
        if (ch == '/') components++;
    size_t cut = 0;
    for (size_t seen = 0; cut < path.size(); cut++)
        if (path[cut] == '/' && ++seen == components) break;
    if (cut > TAR_LONG_NAME_MAX) return false;
    return fnmatch(pattern.c_str(), path.substr(0, cut).c_str(), 0) == 0;
}

bool member_selected(TarSession* s, const std::string& path) {
    for (const TarPattern& x : s->excludes)
        if (pattern_matches_leading_components(x.text, path)) return false;
    if (s->includes.empty()) return true;
    bool selected = false;
    // The loop goes on after the first hit, because each include that matches must get its mark,
    // or it would later be reported as not found.
    for (TarPattern& inc : s->includes) {
        if (pattern_matches_leading_components(inc.text, path)) {
            inc.matched = true;
            selected = true;
        }
    }
    return selected;
}

namespace {

void strip_trailing_slash(std::string& name) {
    // The size test keeps a lone "/" from becoming empty.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
}

// Lines of a list file ("-" is standard input).
void read_list_file(const char* path, std::vector<TarPattern>* list, bool names) {
    FILE* f = strcmp(path, "-") == 0 ? stdin : fopen_or_fail(path, "r");
    while (char* line = fetch_line_chomp(f)) {
        std::string text(line);
        free(line);
        if (names) strip_trailing_slash(text);
        list->push_back({text, false});
    }
    if (f != stdin) fclose(f);
}

// Moves every --exclude PATTERN (or --exclude=PATTERN) out of argv.
void take_exclude_options(char** argv, std::vector<TarPattern>* excludes) {
    // Kept arguments are packed down in the same array; out never gets ahead of a, so nothing
    // unread is overwritten.
    char** out = argv + 1;
    for (char** a = argv + 1; *a; a++) {
        // From "--" on, arguments are member names and are kept as they are, even one spelled
        // "--exclude".
        if (strcmp(*a, "--") == 0) {
            while (*a) *out++ = *a++;
            break;
        }
        if (strncmp(*a, "--exclude=", 10) == 0) {
            excludes->push_back({*a + 10, false});
        } else if (strcmp(*a, "--exclude") == 0 && a[1]) {
            excludes->push_back({*++a, false});
        } else {
            *out++ = *a;
        }
    }
    *out = nullptr;
}

}  // namespace

int tar_main(int, char** argv) {
    // "tar xfv a.tar" means "tar -xvf a.tar": the f moves to the end.
    std::string old_style;
    if (argv[1] && argv[1][0] != '-' && argv[1][0]) {
        old_style = std::string("-") + argv[1];
        size_t f = old_style.find('f');
        if (f != std::string::npos) {
            old_style.erase(f, 1);
            old_style += 'f';
        }
        // argv[1] now points into old_style, so that string must stay alive and unchanged while
        // argv is in use.
        argv[1] = old_style.data();
    }
    TarSession s{};
    // This has to come before opt_parse, which then sees neither these options nor their values.
    take_exclude_options(argv, &s.excludes);
    const char* dir = nullptr;
    const char* file = nullptr;
    ListNode* include_files = nullptr;
    ListNode* exclude_files = nullptr;
    int tcount = 0, vcount = 0;
    s.opts = opt_parse(argv, TAR_OPTS, &dir, &file, &include_files,
                       &exclude_files, &tcount, &vcount);
    s.verbose = tcount + vcount;
    if (s.verbose > 2) s.verbose = 2;
    s.archive_name = file && strcmp(file, "-") != 0 ? file : nullptr;
    if ((s.opts & TAR_OPT_AUTO) && s.archive_name) {
        size_t n = strlen(s.archive_name);
        if (n >= 2 && strcmp(s.archive_name + n - 2, "gz") == 0) s.opts |= TAR_OPT_GZIP;
    }
    for (ListNode* l = exclude_files; l; l = l->next) read_list_file(l->str, &s.excludes, false);
    for (char** a = argv + optind; *a; a++) {
        std::string name(*a);
        strip_trailing_slash(name);
        s.includes.push_back({name, false});
    }
    for (ListNode* l = include_files; l; l = l->next) read_list_file(l->str, &s.includes, true);
    s.archive_fd = -1;

    if (s.opts & TAR_OPT_CREATE) {
        // This test precedes the open, whose O_TRUNC would otherwise empty an existing archive
        // before the run fails.
        if (s.includes.empty()) fail_msg("empty archive");
        s.archive_fd = s.archive_name ? open_or_fail(s.archive_name, O_WRONLY | O_CREAT | O_TRUNC, 0666) : STDOUT_FILENO;
    } else {
        s.archive_fd = s.archive_name ? open_or_fail(s.archive_name, O_RDONLY) : STDIN_FILENO;
    }
    // Changing directory comes last, so the archive and the list files are found relative to the
    // starting directory, and members relative to dir.
    if (dir) chdir_or_fail(dir);
    return (s.opts & TAR_OPT_CREATE) ? tar_create(&s) : tar_extract(&s);
}
