// ls: examines the operands, sorts them, and shows them in columns or in
// long format, optionally coloured, recursing into directories with -R.
#include <algorithm>

#include <sys/sysmacros.h>

#include "core/omnibin.h"
#include "files/mode_string.h"

namespace {

constexpr char ls_options[] =
    "^Cadi1lgnsxAkFpRQctuSXrvLHhT:w:\0"
    "nl:gl:\xffl:t-S:S-t:H-L:L-H:c-u:u-c:C-xl1:x-Cl1:l-Cx1:1-Cxl:w+";
constexpr char ls_longopts[] =
    "full-time\0\0\xff"
    "group-directories-first\0\0\xfe"
    "color\0\2\xfd";

enum : uint32_t {
    OPT_C = opt_bit(ls_options, 'C'),
    OPT_a = opt_bit(ls_options, 'a'),
    OPT_d = opt_bit(ls_options, 'd'),
    OPT_i = opt_bit(ls_options, 'i'),
    OPT_1 = opt_bit(ls_options, '1'),
    OPT_l = opt_bit(ls_options, 'l'),
    OPT_g = opt_bit(ls_options, 'g'),
    OPT_n = opt_bit(ls_options, 'n'),
    OPT_s = opt_bit(ls_options, 's'),
    OPT_x = opt_bit(ls_options, 'x'),
    OPT_A = opt_bit(ls_options, 'A'),
    OPT_k = opt_bit(ls_options, 'k'),
    OPT_F = opt_bit(ls_options, 'F'),
    OPT_p = opt_bit(ls_options, 'p'),
    OPT_R = opt_bit(ls_options, 'R'),
    OPT_Q = opt_bit(ls_options, 'Q'),
    OPT_c = opt_bit(ls_options, 'c'),
    OPT_t = opt_bit(ls_options, 't'),
    OPT_u = opt_bit(ls_options, 'u'),
    OPT_S = opt_bit(ls_options, 'S'),
    OPT_X = opt_bit(ls_options, 'X'),
    OPT_r = opt_bit(ls_options, 'r'),
    OPT_v = opt_bit(ls_options, 'v'),
    OPT_L = opt_bit(ls_options, 'L'),
    OPT_H = opt_bit(ls_options, 'H'),
    OPT_h = opt_bit(ls_options, 'h'),
    OPT_T = opt_bit(ls_options, 'T'),
    OPT_w = opt_bit(ls_options, 'w'),
    OPT_full_time = opt_long_bit(ls_options, ls_longopts, "full-time"),
    OPT_group_dirs = opt_long_bit(ls_options, ls_longopts, "group-directories-first"),
    OPT_color = opt_long_bit(ls_options, ls_longopts, "color"),
};

// path is allocated and name points into the same string, so freeing path ends both. Copying an
// entry, as sorting and push_back do, copies only the pointers; free_entries must run once on the
// vector that holds them.
struct ListEntry {
    char* path;         // used to examine the file
    const char* name;   // shown
    struct stat st;     // what is displayed
};

struct IdName {
    unsigned id;
    char* name;
};

struct LsState {
    uint32_t opts;
    unsigned width;
    // Read once at the start, so that all entries are compared with the same moment when their
    // dates are formatted.
    time_t now;
    bool color;
    bool show_dir_names;
    // Set once something has been shown; list_directory then puts a blank line before the next
    // heading.
    bool printed;
    int status;
    // These own their name strings, which ls_main frees at the end.
    std::vector<IdName> users, groups;
    // Directories being listed (for -R): a followed link back to one of
    // them would list without end.
    std::vector<std::pair<dev_t, ino_t>> open_dirs;
};
// Set only while ls_main runs. The helpers use it without a null test, so they must not be called
// before it is created or after it is deleted.
LsState* ls;

// Looks each id up once, as a listing tends to repeat a few owners. The cache keeps the string, so
// callers must not free it; it stays valid when the vector grows, because only the pointer moves.
// The user flag must match the cache passed.
const char* cached_name(std::vector<IdName>& cache, unsigned id, bool user) {
    for (const IdName& e : cache)
        if (e.id == id) return e.name;
    char* name = user ? user_name_or_id(id) : group_name_or_id(id);
    cache.push_back({id, name});
    return name;
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Serves both the sort and the date column of -l, so the two agree on which time is meant. -c is
// tested before -u.
time_t chosen_time(const struct stat& st) {
    if (ls->opts & OPT_c) return st.st_ctime;
    if (ls->opts & OPT_u) return st.st_atime;
    return st.st_mtime;
}

// Without -l, -c or -u alone also sorts by that time. With -l they only choose the time shown, and
// sorting by it takes -t.
bool sort_by_time() { return (ls->opts & OPT_t) || ((ls->opts & (OPT_c | OPT_u)) && !(ls->opts & OPT_l)); }

// Starts at the first dot: "a.tar.gz" gives ".tar.gz" and ".profile" gives the whole name. Names
// without a dot give "", which sorts before the others.
const char* extension(const char* name) {
    const char* dot = strchr(name, '.');
    return dot ? dot : "";
}

// Compares by directory grouping first, then by one key, in the precedence -S, time, -v, -X, and
// last by name. -r negates the final result, so with grouping it also moves the directories to the
// end.
int compare_entries(const ListEntry& a, const ListEntry& b) {
    uint32_t o = ls->opts;
    int r = 0;
    if (o & OPT_group_dirs) {
        bool da = S_ISDIR(a.st.st_mode), db = S_ISDIR(b.st.st_mode);
        if (da != db) r = da ? -1 : 1;
    }
    if (!r) {
        if (o & OPT_S) {
            // Larger files come first. The sizes are compared rather than subtracted, because
            // their difference may not fit in an int.
            if (a.st.st_size != b.st.st_size) r = a.st.st_size > b.st.st_size ? -1 : 1;
        } else if (sort_by_time()) {
            time_t ta = chosen_time(a.st), tb = chosen_time(b.st);
            if (ta != tb) r = ta > tb ? -1 : 1;
        } else if (o & OPT_v) {
            r = strverscmp(a.name, b.name);
        } else if (o & OPT_X) {
            r = strcmp(extension(a.name), extension(b.name));
        }
        // std::sort is not stable, so equal keys need the name to give a fixed order.
        if (!r) r = strcmp(a.name, b.name);
    }
    return (o & OPT_r) ? -r : r;
}

void sort_entries(std::vector<ListEntry>& v) {
    std::sort(v.begin(), v.end(), [](const ListEntry& a, const ListEntry& b) { return compare_entries(a, b) < 0; });
}

// Colour of a file type: attribute and colour number.
void type_color(mode_t mode, unsigned* attr, unsigned* color) {
    *attr = 1;
    switch (mode & S_IFMT) {
    case S_IFDIR: *color = 34; break;
    case S_IFLNK: *color = 36; break;
    case S_IFIFO: *attr = 0; *color = 35; break;
    case S_IFSOCK:
    case S_IFBLK:
    case S_IFCHR: *color = 35; break;
    case S_IFREG:
        // One execute bit, for owner, group or others, is enough for green.
        if (mode & 0111) {
            *color = 32;
        } else {
            *attr = 0;
            *color = 0;
        }
        break;
    // Mode 0, which format_entry passes for a link target that cannot be examined, ends up here
    // and is shown in red.
    default: *color = 31; break;
    }
}

char indicator(mode_t mode) {
    uint32_t o = ls->opts;
    // A result of 0 means no mark. -p alone marks only directories; the other marks need -F.
    if (!(o & (OPT_F | OPT_p))) return 0;
    if (S_ISDIR(mode)) return '/';
    if (!(o & OPT_F)) return 0;
    if (S_ISLNK(mode)) return '@';
    if (S_ISSOCK(mode)) return '=';
    if (S_ISFIFO(mode)) return '|';
    if (S_ISREG(mode) && (mode & 0111)) return '*';
    return 0;
}

// Width of a name as shown (quotes and escapes of -Q included).
size_t shown_width(const char* name) {
    // Must agree with what append_name writes, or the columns no longer line up. With -Q the name
    // a"b takes 6: three characters, two quotes and one backslash.
    size_t n = strlen(name);
    if (ls->opts & OPT_Q) {
        n += 2;
        for (const char* p = name; *p; p++)
            if (*p == '"' || *p == '\\') n++;
    }
    return n;
}

// Appends a name as shown; returns its visible width.
size_t append_name(std::string& out, const char* name, mode_t mode, bool colored) {
    if (colored) {
        unsigned attr, color;
        type_color(mode, &attr, &color);
        char buf[24];
        // A directory gives "\033[1;34m". The sequence takes no room on the screen, so it is left
        // out of the returned width.
        snprintf(buf, sizeof(buf), "\033[%u;%um", attr, color);
        out += buf;
    }
    bool quote = ls->opts & OPT_Q;
    size_t w = 0;
    if (quote) {
        out += '"';
        w++;
    }
    for (const char* p = name; *p; p++) {
        // As a signed char, a byte from 128 up would be negative and count as a control character
        // below.
        unsigned char c = static_cast<unsigned char>(*p);
        if (quote && (c == '"' || c == '\\')) {
            out += '\\';
            w++;
        }
        // A control character such as a newline or an escape would break the line or drive the
        // terminal, so a question mark takes its place.
        out += c < 32 ? '?' : static_cast<char>(c);
        w++;
    }
    if (quote) {
        out += '"';
        w++;
    }
    if (colored) out += "\033[m";
    return w;
}

void append_time(std::string& out, time_t t) {
    char buf[64];
    if (ls->opts & OPT_full_time) {
        struct tm tm;
        localtime_r(&t, &tm);
        strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S %z", &tm);
        out += buf;
        out += ' ';
        return;
    }
    char text[32];
    // The text has fixed positions, as in "Tue Jan  2 15:04:05 2024\n": the month starts at 4 and
    // the year at 20.
    const char* c = ctime_r(&t, text);
    if (!c) {
        // Thirteen characters, the same as both short date forms below, so the name still starts
        // in its column.
        out += "?            ";
        return;
    }
    // Files 15768000 seconds (182.5 days) old or older, or more than 899 seconds in the future,
    // show the year in place of the clock time.
    if (t > ls->now + 899 || ls->now - t >= 15768000) {
        // The year with the space that follows it: "Jan  2  2024 ".
        std::string year(c + 20);
        if (!year.empty() && year.back() == '\n') year.back() = ' ';
        // Seven characters "Jan  2 " and "2024 " padded to six make thirteen.
        snprintf(buf, sizeof(buf), "%.7s%6s", c + 4, year.c_str());
    } else {
        // Twelve characters from the month, "Jan  2 15:04", and a space.
        snprintf(buf, sizeof(buf), "%.12s ", c + 4);
    }
    out += buf;
}

// One entry without padding; returns its visible width.
size_t format_entry(std::string& out, const ListEntry& e) {
    uint32_t o = ls->opts;
    const struct stat& st = e.st;
    char buf[96];
    size_t start = out.size();
    if (o & OPT_i) {
        // Seven digits and a space are the 8 columns that show_entries adds for -i.
        snprintf(buf, sizeof(buf), "%7llu ", static_cast<unsigned long long>(st.st_ino));
        out += buf;
    }
    if (o & OPT_s) {
        // st_blocks counts units of 512 bytes: 8 blocks are 4096 bytes for -h, or 4 after halving
        // to kilobytes. The fields take 8 and 7 columns, which show_entries has to match.
        if (o & OPT_h)
            snprintf(buf, sizeof(buf), "%7s ",
                     format_human_size(static_cast<unsigned long long>(st.st_blocks) * 512, 1, 0));
        else
            snprintf(buf, sizeof(buf), "%6llu ", static_cast<unsigned long long>(st.st_blocks) / 2);
        out += buf;
    }
    if (o & OPT_l) {
        char mode[11];
        snprintf(buf, sizeof(buf), "%-10s %4lu ", format_mode_string(st.st_mode, mode),
                 static_cast<unsigned long>(st.st_nlink));
        out += buf;
        if (o & OPT_n) {
            if (o & OPT_g)
                snprintf(buf, sizeof(buf), "%-8u ", static_cast<unsigned>(st.st_gid));
            else
                snprintf(buf, sizeof(buf), "%-8u %-8u ", static_cast<unsigned>(st.st_uid),
                         static_cast<unsigned>(st.st_gid));
        } else if (o & OPT_g) {
            // Names are both padded and cut to eight characters, so a long one cannot shift the
            // columns after it.
            snprintf(buf, sizeof(buf), "%-8.8s ", cached_name(ls->groups, st.st_gid, false));
        } else {
            snprintf(buf, sizeof(buf), "%-8.8s %-8.8s ", cached_name(ls->users, st.st_uid, true),
                     cached_name(ls->groups, st.st_gid, false));
        }
        out += buf;
        // Device files show their major and minor numbers instead of a size. "%4u, %3u " is ten
        // columns wide, like the plain size field.
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            snprintf(buf, sizeof(buf), "%4u, %3u ", major(st.st_rdev), minor(st.st_rdev));
        else if (o & OPT_h)
            snprintf(buf, sizeof(buf), "%7s ", format_human_size(static_cast<unsigned long long>(st.st_size), 1, 0));
        else
            snprintf(buf, sizeof(buf), "%9llu ", static_cast<unsigned long long>(st.st_size));
        out += buf;
        append_time(out, chosen_time(st));
    }
    // Up to here the text has no colour sequences, so its length is its width. The name is
    // measured by append_name because colours may add bytes that do not show.
    size_t width = out.size() - start;
    width += append_name(out, e.name, st.st_mode, ls->color);
    mode_t shown_mode = st.st_mode;
    if ((o & OPT_l) && S_ISLNK(st.st_mode)) {
        if (char* target = read_link(e.path)) {
            struct stat ts;
            // stat follows the link, so it fails when the target is missing. Mode 0 then stands
            // for unknown: red when coloured, and no indicator.
            bool known = stat(e.path, &ts) == 0;
            out += " -> ";
            width += 4;
            width += append_name(out, target, known ? ts.st_mode : 0, ls->color);
            free(target);
            // The indicator comes after the target's name, so it describes the target and not the
            // link.
            shown_mode = known ? ts.st_mode : 0;
        }
    }
    if (char c = indicator(shown_mode)) {
        out += c;
        width++;
    }
    return width;
}

void show_entries(std::vector<ListEntry>& v) {
    if (v.empty()) return;
    uint32_t o = ls->opts;
    std::string line;
    if (o & (OPT_l | OPT_1)) {
        for (const ListEntry& e : v) {
            line.clear();
            format_entry(line, e);
            line += '\n';
            fwrite(line.data(), 1, line.size(), stdout);
        }
        ls->printed = true;
        return;
    }
    size_t longest = 0;
    for (const ListEntry& e : v) longest = std::max(longest, shown_width(e.name));
    // Two spaces separate the columns. The indicator of -F or -p is not part of shown_width and
    // uses one of them.
    size_t column = longest + 2;
    if (o & OPT_i) column += 8;
    if (o & OPT_s) column += (o & OPT_h) ? 8 : 7;
    // With width 79 and a longest name of 10, column is 12 and 6 columns fit. column is at least
    // 2, so the division is defined.
    size_t cols = ls->width / column;
    // A name wider than the line gives 0 here, which would make the division for rows fail.
    if (cols < 2) cols = 1;
    size_t n = v.size();
    // Rounds up: 7 entries in 3 columns need (7 + 2) / 3 = 3 rows.
    size_t rows = (n + cols - 1) / cols;
    for (size_t row = 0; row < rows; row++) {
        line.clear();
        size_t visible = 0;
        for (size_t col = 0; col < cols; col++) {
            // -x fills across, the default fills down. With 3 rows and 3 columns, row 1 and column
            // 2 is entry 5 across but entry 7 down; an index past the end finishes the row.
            size_t idx = (o & OPT_x) ? row * cols + col : row + col * rows;
            if (idx >= n) break;
            if (col) {
                // Pads by visible width, not by bytes in line, since colours add bytes. The loop
                // tests after adding, so at least one space separates two entries even when the
                // first overran its column.
                size_t target = col * column;
                do line += ' ';
                while (++visible < target);
            }
            visible += format_entry(line, v[idx]);
        }
        line += '\n';
        fwrite(line.data(), 1, line.size(), stdout);
    }
    ls->printed = true;
}

void free_entries(std::vector<ListEntry>& v) {
    // name is not freed, because it points into path.
    for (ListEntry& e : v) free(e.path);
    v.clear();
}

void list_directory(const char* path);

// Lists the subdirectories of a listing (for -R), in their sorted order.
void recurse_into(const std::vector<ListEntry>& v) {
    for (const ListEntry& e : v) {
        // The modes come from lstat unless -L is given, so links to directories are entered only
        // with -L. The entries "." and "..", present with -a, would lead back here or upwards.
        if (!S_ISDIR(e.st.st_mode) || is_dot_or_dotdot(e.name)) continue;
        bool seen = false;
        // Only the directories on the way down to this one are compared, so a directory reached by
        // two separate branches is listed both times.
        for (const auto& d : ls->open_dirs) seen |= d.first == e.st.st_dev && d.second == e.st.st_ino;
        if (seen) {
            warn_msg("recursion detected, omitting directory '%s'", e.path);
            ls->status = 1;
            continue;
        }
        // Pushed and popped around the call, so open_dirs holds exactly the chain from the operand
        // to the directory being listed.
        ls->open_dirs.emplace_back(e.st.st_dev, e.st.st_ino);
        list_directory(e.path);
        ls->open_dirs.pop_back();
    }
}

void list_directory(const char* path) {
    uint32_t o = ls->opts;
    if (ls->show_dir_names) {
        if (ls->printed) fputc('\n', stdout);
        printf("%s:\n", path);
        ls->printed = true;
    }
    DIR* d = opendir(path);
    if (!d) {
        warn_errno("can't open '%s'", path);
        ls->status = 1;
        return;
    }
    std::vector<ListEntry> v;
    while (struct dirent* de = readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.') {
            if (!(o & (OPT_a | OPT_A))) continue;
            // -A shows hidden names but leaves out "." and "..", which need -a.
            if (is_dot_or_dotdot(n) && !(o & OPT_a)) continue;
        }
        ListEntry e;
        e.path = concat_path(path, n);
        // Relies on concat_path leaving a slash before the name. A directory entry contains no
        // slash itself, so the last one is the right one.
        e.name = strrchr(e.path, '/') + 1;
        int r = (o & OPT_L) ? stat(e.path, &e.st) : lstat(e.path, &e.st);
        // The file may have gone since readdir, or be a dangling link with -L. It is skipped and
        // the listing goes on, but the exit status becomes 1.
        if (r != 0) {
            warn_errno("%s", e.path);
            ls->status = 1;
            free(e.path);
            continue;
        }
        v.push_back(e);
    }
    // Closed before recursing, so a deep tree does not hold one descriptor open per level.
    closedir(d);
    sort_entries(v);
    show_entries(v);
    // Recursion follows the complete listing of this directory and uses the paths of its entries,
    // so they may be freed only afterwards.
    if (o & OPT_R) recurse_into(v);
    free_entries(v);
}

bool choose_color(const char* when, bool given) {
    const char* term = getenv("TERM");
    bool dumb = term && strcmp(term, "dumb") == 0;
    if (!given) {
        const char* ls_colors = getenv("LS_COLORS");
        // Without --color, an unset LS_COLORS allows colour, while an empty one or "none" turns it
        // off.
        bool wanted = !ls_colors || (*ls_colors && strcmp(ls_colors, "none") != 0);
        return !dumb && wanted && isatty(1);
    }
    // --color without a value means always, even when the output is not a terminal.
    if (!when || !strcmp(when, "always") || !strcmp(when, "yes") || !strcmp(when, "force")) return true;
    if (!strcmp(when, "auto") || !strcmp(when, "tty") || !strcmp(when, "if-tty")) return isatty(1) && !dumb;
    if (when[0] == 'n') return false;
    print_usage_and_exit();
}

}  // namespace

int ls_main(int, char** argv) {
    const char* t_text = nullptr;
    int width_arg = 0;
    const char* color_text = nullptr;
    uint32_t o = opt_parse_long(argv, ls_options, ls_longopts, &t_text, &width_arg, &color_text);
    argv += optind;

    // The parentheses zero the plain members, so printed and status start out false and 0.
    ls = new LsState();
    // With no format chosen, a terminal gets columns and a pipe or file gets one name per line.
    if (!(o & (OPT_C | OPT_x | OPT_l | OPT_1))) o |= isatty(1) ? OPT_C : OPT_1;
    // -d shows directories as entries, so there is nothing to recurse into. Clearing -R here also
    // keeps the headings off below.
    if (o & OPT_d) o &= ~OPT_R;
    ls->opts = o;
    unsigned term_width = 80;
    get_terminal_size(-1, &term_width, nullptr);
    // One column less than the terminal, 79 for 80, so that a full line does not wrap.
    ls->width = (o & OPT_w) ? static_cast<unsigned>(width_arg) : term_width - 1;
    ls->now = time(nullptr);
    ls->color = choose_color(color_text, o & OPT_color);
    if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, 65536);

    static char dot[] = ".";
    static char* dot_args[] = {dot, nullptr};
    if (!*argv) argv = dot_args;
    // Decided by the number of operands, before it is known which of them exist or are
    // directories.
    ls->show_dir_names = argv[1] || (o & OPT_R);

    // These options describe an operand that is a link as the link itself. Otherwise, or with -H
    // or -L, it is followed, so a link to a directory lists that directory.
    bool use_lstat = (o & (OPT_l | OPT_s | OPT_F | OPT_i)) && !(o & OPT_H);
    if (o & OPT_L) use_lstat = false;
    std::vector<ListEntry> files, dirs;
    for (; *argv; argv++) {
        ListEntry e;
        e.path = strdup_or_fail(*argv);
        e.name = e.path;
        int r = use_lstat ? lstat(e.path, &e.st) : stat(e.path, &e.st);
        if (r != 0) {
            warn_errno("%s", e.path);
            ls->status = 1;
            free(e.path);
            continue;
        }
        // Files are collected to be shown together before the first directory listing.
        if (!(o & OPT_d) && S_ISDIR(e.st.st_mode))
            dirs.push_back(e);
        else
            files.push_back(e);
    }
    sort_entries(files);
    show_entries(files);
    free_entries(files);
    sort_entries(dirs);
    for (const ListEntry& e : dirs) {
        // Starts a new chain for each operand, with the operand itself in it, so that a link back
        // to the top is noticed too.
        ls->open_dirs.assign(1, {e.st.st_dev, e.st.st_ino});
        list_directory(e.path);
    }
    free_entries(dirs);
    // Has to be copied before the state is deleted.
    int status = ls->status;
    for (IdName& e : ls->users) free(e.name);
    for (IdName& e : ls->groups) free(e.name);
    delete ls;
    ls = nullptr;
    return status;
}
