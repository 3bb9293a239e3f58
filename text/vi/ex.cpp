// vi's colon commands: addresses and ranges, the command table matched by
// prefix, substitution, :set, reading, editing and writing files, and the
// moves between the files of the command line.
#include <sys/wait.h>

#include "text/vi/vi.h"

namespace {

// One on/off option of :set. Both names are compared in full, after a leading "no" has been taken
// off. tabstop is not in the table because it takes a number.
struct SetOption {
    const char* name;
    const char* abbrev;
    unsigned bit;
};

constexpr SetOption set_options[] = {
    {"autoindent", "ai", OPT_AUTOINDENT}, {"expandtab", "et", OPT_EXPANDTAB},   {"flash", "fl", OPT_FLASH},
    {"ignorecase", "ic", OPT_IGNORECASE}, {"showmatch", "sm", OPT_SHOWMATCH},
};

const char* skip_blanks(const char* s) {
    while (*s == ' ' || *s == '\t') s++;
    return s;
}

// Signed, because an address such as -5 near the top goes below zero before the range check
// refuses it.
long cursor_line() { return static_cast<long>(line_number(vi->cursor)); }

// One address: 1 when one was read into *out, 0 when there is none, -1 on
// an error (already shown).
int parse_address(const char** sp, long* out) {
    // Reads through a copy of the position, and *sp moves on only when no error was met. The base
    // may be left out: +2 counts from the cursor's line.
    const char* s = skip_blanks(*sp);
    long base = 0;
    bool have = false;
    if (*s == '.') {
        base = cursor_line();
        have = true;
        s++;
    } else if (*s == '$') {
        base = static_cast<long>(line_count());
        have = true;
        s++;
    } else if (*s == '\'') {
        int c = s[1] ? tolower(static_cast<unsigned char>(s[1])) : 0;
        if (c < 'a' || c > 'z' || vi->marks[c - 'a'] == NO_POS) {
            set_alert("Mark not set");
            return -1;
        }
        base = static_cast<long>(line_number(vi->marks[c - 'a']));
        have = true;
        s += 2;
    } else if (*s == '/' || *s == '?') {
        char delim = *s++;
        const char* end = strchr(s, delim);
        size_t n = end ? static_cast<size_t>(end - s) : strlen(s);
        // Stored with the delimiter in front, the form that n and N read, so they can go on with a
        // search made in an address. An empty text between the delimiters takes the previous one.
        if (n) vi->search_string = std::string(1, delim) + std::string(s, n);
        if (vi->search_string.size() < 2) {
            set_alert("No previous search");
            return -1;
        }
        s += n + (end ? 1 : 0);
        const char* text = vi->search_string.data() + 1;
        size_t tlen = vi->search_string.size() - 1;
        size_t r;
        if (delim == '/') {
            // Starts on the line after the cursor's, so the current line is reached only by
            // wrapping round. The backward case starts above the current line in the same way, and
            // on the first line goes straight to the end of the text.
            size_t from = line_end(vi->cursor) + 1;
            r = from < vi->len ? find_text(from, text, tlen, FIND_FORWARD) : NO_POS;
            if (r == NO_POS) r = find_text(0, text, tlen, FIND_FORWARD);
        } else {
            size_t ls = line_start(vi->cursor);
            r = ls ? find_text(ls - 1 + tlen - 1, text, tlen, FIND_BACK) : NO_POS;
            if (r == NO_POS) r = find_text(vi->len, text, tlen, FIND_BACK);
        }
        if (r == NO_POS) {
            set_alert("Pattern not found");
            return -1;
        }
        base = static_cast<long>(line_number(r));
        have = true;
    } else if (isdigit(static_cast<unsigned char>(*s))) {
        // strtol() also moves s past the digits. The cap leaves room for the offsets added below.
        base = std::min(strtol(s, const_cast<char**>(&s), 10), 1000000000L);
        have = true;
    }
    while (*s == '+' || *s == '-') {
        long sign = *s == '+' ? 1 : -1;
        s++;
        long n = 1;
        if (isdigit(static_cast<unsigned char>(*s))) n = std::min(strtol(s, const_cast<char**>(&s), 10), 1000000000L);
        if (!have) base = cursor_line();
        have = true;
        base += sign * n;
    }
    *sp = s;
    if (have) *out = base;
    return have ? 1 : 0;
}

// True when word is a beginning of full, down to one letter. The order of the tests in
// run_ex_command() therefore settles shared beginnings: r and re are read, and rew is needed for
// rewind.
bool is_command(const std::string& word, const char* full) {
    return !word.empty() && word.size() <= strlen(full) && strncmp(full, word.c_str(), word.size()) == 0;
}

size_t range_from(long first) { return pos_of_line(static_cast<size_t>(first < 1 ? 1 : first)); }
size_t range_to(long last) { return line_end(pos_of_line(static_cast<size_t>(last < 1 ? 1 : last))) + 1; }

unsigned files_left() {
    // file_index counts from 0, so with three files the first has two left. The signed difference
    // can go below zero, and that gives 0 instead of wrapping.
    int n = vi->file_count - vi->file_index - 1;
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

void show_lines_list(long first, long last) {
    out_fmt("\033[%u;1H\r\n", vi->rows);
    size_t p = range_from(first), end = range_to(last);
    for (; p < end; p++) {
        unsigned char c = static_cast<unsigned char>(vi->text[p]);
        if (c == '\n') {
            out_str("$\r\n");
        } else if (c < 32 || c == 127) {
            // Adding '@' gives the caret letter, so a tab, code 9, is shown as ^I. Code 127 has no
            // such letter and becomes ^?.
            char caret[3] = {'^', static_cast<char>(c == 127 ? '?' : c + '@'), 0};
            out_str(caret);
        } else if (c >= 128) {
            out_str("\033[7m.\033[m");
        } else {
            out_bytes(reinterpret_cast<const char*>(&c), 1);
        }
    }
    // The listing overwrites the screen, so it has to wait for the user before the text is painted
    // over it.
    wait_hit_return();
    repaint_screen(true);
}

void show_features() {
    out_fmt("\033[%u;1H\r\n", vi->rows);
    for (const char* s = vi_features; *s; s++) {
        if (*s == '\n') out_str("\r\n");
        else out_bytes(s, 1);
    }
    out_str("\r\n");
    wait_hit_return();
    repaint_screen(true);
}

void shell_command(const char* cmd) {
    out_fmt("\033[%u;1H\r\n", vi->rows);
    // The command gets the terminal in its normal mode, and raw mode comes back before the wait
    // for a key.
    raw_mode_off();
    int st = system(cmd);
    if (st != 0) {
        // Follows the shell's way of reporting: a normal exit gives its own code, a death by
        // signal 128 plus its number, so signal 9 shows 137. When system() itself fails the code
        // is -1.
        int code = st == -1 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        char buf[64];
        int n = snprintf(buf, sizeof buf, "\nshell returned %i\n\n", code);
        write_fully(1, buf, static_cast<size_t>(n));
    }
    raw_mode_on();
    wait_hit_return();
    repaint_screen(true);
}

void set_command(const char* arg) {
    if (!*arg || strcmp(arg, "all") == 0) {
        auto no = [](unsigned bit) { return (vi->options & bit) ? "" : "no"; };
        set_message("%sautoindent %sexpandtab %sflash %signorecase %sshowmatch tabstop=%u", no(OPT_AUTOINDENT),
                    no(OPT_EXPANDTAB), no(OPT_FLASH), no(OPT_IGNORECASE), no(OPT_SHOWMATCH), vi->tabstop);
        return;
    }
    // Options take effect one by one, so those before a bad word stay set when it ends the loop.
    while (*arg) {
        const char* end = arg;
        while (*end && *end != ' ' && *end != '\t') end++;
        std::string word(arg, static_cast<size_t>(end - arg));
        arg = skip_blanks(end);
        std::string name = word, value;
        bool has_value = false;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        // The prefix is taken off before the lookup, so noic clears the bit that ic sets.
        bool neg = name.compare(0, 2, "no") == 0;
        if (neg) name.erase(0, 2);
        bool ok = false;
        if (name == "tabstop" || name == "ts") {
            // strtoul() would accept a sign or stop quietly at a letter, so the value must be
            // digits throughout, as in ts=8. It must then lie from 1 to 32.
            if (!neg && has_value && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
                unsigned long n = strtoul(value.c_str(), nullptr, 10);
                if (n >= 1 && n <= 32) {
                    vi->tabstop = static_cast<unsigned>(n);
                    ok = true;
                }
            }
        } else if (!has_value) {
            for (const SetOption& o : set_options) {
                if (name == o.name || name == o.abbrev) {
                    if (neg) vi->options &= ~o.bit;
                    else vi->options |= o.bit;
                    ok = true;
                }
            }
        }
        if (!ok) {
            set_alert("bad option: %s", word.c_str());
            return;
        }
    }
}

// :s/find/repl/[g] over lines first..last, built as one in-place pass.
void substitute(const char* s, long first, long last) {
    // Whatever character comes first is the delimiter, so s,a/b,c, works without escapes. The one
    // after the replacement may be missing, and then the replacement runs to the end and there is
    // no g.
    char delim = *s;
    if (!delim) {
        set_alert(":s expression missing delimiters");
        return;
    }
    const char* f = s + 1;
    const char* fend = strchr(f, delim);
    if (!fend) {
        set_alert(":s expression missing delimiters");
        return;
    }
    const char* r = fend + 1;
    const char* rend = strchr(r, delim);
    std::string find(f, static_cast<size_t>(fend - f));
    std::string repl(r, rend ? static_cast<size_t>(rend - r) : strlen(r));
    bool global = rend && strchr(rend + 1, 'g');
    if (find.empty()) {
        if (vi->search_string.size() < 2) {
            set_alert("No previous search");
            return;
        }
        find = vi->search_string.substr(1);
    } else {
        // Lets a plain n go on to the next place with the same text, searching forward.
        vi->search_string = "/" + find;
    }
    // The matches are collected before the text is changed, so the positions stay valid during the
    // scan. A match must end inside the range, and the scan goes on after it: with g, "aa" in
    // "aaaa" is found at 0 and 2.
    size_t from = range_from(first), to = range_to(last);
    bool ic = vi->options & OPT_IGNORECASE;
    size_t cap = 64, n = 0;
    size_t* spots = static_cast<size_t*>(alloc_or_fail(cap * sizeof(size_t)));
    std::string matched;
    size_t p = from;
    while (p < to) {
        size_t m = find_text(p, find.data(), find.size(), FIND_FORWARD);
        if (m == NO_POS || m + find.size() > to) break;
        if (n == cap) {
            cap *= 2;
            spots = static_cast<size_t*>(realloc_or_fail(spots, cap * sizeof(size_t)));
        }
        spots[n++] = m;
        // Without regard to case, a match may differ from find, so the text really found is kept
        // for each one. The pieces have equal length, so the one for spots[i] starts at i *
        // find.size().
        if (ic) matched.append(vi->text + m, find.size());
        p = m + find.size();
        if (!global) p = line_end(m) + 1;
    }
    if (n == 0) {
        free(spots);
        set_alert("No match");
        return;
    }
    // The replacements shift positions, so the cursor is remembered by its line number.
    size_t cur_line = line_number(vi->cursor);
    substitute_spots(spots, n, find.data(), find.size(), repl.data(), repl.size(), ic ? matched.data() : nullptr);
    vi->cursor = first_non_blank(pos_of_line(cur_line));
}

void edit_command(const std::string& word, const char* arg, bool bang) {
    if (vi->change_count && !bang) {
        set_alert("No write since last change (:%s! overrides)", word.c_str());
        return;
    }
    const char* name = *arg ? arg : vi->file_name;
    if (!name) {
        set_alert("No current filename");
        return;
    }
    // Without an argument name points at vi->file_name, which is freed below, so it has to be
    // copied first.
    std::string fname = name;
    struct stat st;
    bool is_new = stat(fname.c_str(), &st) != 0 && errno == ENOENT;
    free(vi->file_name);
    vi->file_name = strdup_or_fail(fname.c_str());
    buffer_reset();
    vi->read_only = vi->readonly_option;
    if (load_into(fname.c_str(), 0, true) < 0) return;
    register_clear(vi->active_register);
    register_clear(REG_LINE);
    vi->line_seen = NO_POS;
    // A newline that the file itself did not have is left out of the size shown: a file of "abc"
    // without one is reported as 3 characters.
    size_t chars = vi->len - (vi->missing_final_newline ? 1 : 0);
    if (vi->empty_origin) chars = 0;
    set_message("'%s'%s%s %zuL, %zuC", fname.c_str(), is_new ? " [New file]" : "",
                vi->read_only ? " [Readonly]" : "", vi->empty_origin ? 0 : line_count(), chars);
}

void read_command(const char* arg, long line) {
    const char* name = *arg ? arg : vi->file_name;
    if (!name) {
        set_alert("No current filename");
        return;
    }
    std::string fname = name;
    // The text goes in after the given line, and :0r puts it before the first one.
    size_t at = line <= 0 ? 0 : range_to(line);
    if (at > vi->len) at = vi->len;
    long long n = load_into(fname.c_str(), at, false);
    if (n < 0) return;
    size_t lines = count_newlines(at, at + static_cast<size_t>(n));
    // A last line without a newline still counts: "a\nb" holds one newline but two lines.
    if (n && vi->text[at + static_cast<size_t>(n) - 1] != '\n') lines++;
    bool ro = access(fname.c_str(), W_OK) != 0;
    set_message("'%s'%s %zuL, %lldC", fname.c_str(), ro ? " [Readonly]" : "", lines, n);
    vi->cursor = first_non_blank(at < vi->len ? at : vi->len - 1);
}

// The shared end of :q, :n, :prev and :rew. next_index says which file comes next and editing =
// false ends the work on this one. Both are set only after the checks have passed, so a refusal
// leaves the editor as it was. A '!' skips the checks for changes and for files left, but not the
// one for :prev on the first file.
void quit_family(const std::string& word, char which, bool bang) {
    if (which == 'p' && vi->file_index == 0) {
        set_alert("No previous files to edit");
        return;
    }
    if (vi->change_count && !bang) {
        set_alert("No write since last change (:%s! overrides)", word.c_str());
        return;
    }
    switch (which) {
    case 'q':
        if (!bang && files_left()) {
            set_alert("%u more file(s) to edit", files_left());
            return;
        }
        vi->next_index = vi->file_count;
        break;
    case 'n':
        if (!files_left() && !bang) {
            set_alert("No more files to edit");
            return;
        }
        vi->next_index = vi->file_index + 1;
        break;
    case 'p':
        vi->next_index = vi->file_index - 1;
        break;
    case 'r':
        vi->next_index = 0;
        break;
    }
    vi->editing = false;
}

}  // namespace

// ZZ and :x at the end of a file: stay while more files wait.
void end_editing_check_more() {
    if (files_left()) {
        set_alert("%u more file(s) to edit", files_left());
        return;
    }
    vi->next_index = vi->file_count;
    vi->editing = false;
}

// Returns false when the save failed, so that the caller does not go on to leave the file.
bool write_command(const char* name, size_t from, size_t to, bool whole) {
    long long n = save_range(name, from, to);
    if (n < 0) {
        // %m prints the text for errno, so no other call may come between the failed save and this
        // one.
        set_alert("'%s' %m", name);
        return false;
    }
    size_t lines = count_newlines(from, to);
    if (n == 0) lines = 0;
    set_message("'%s' %zuL, %lldC", name, lines, n);
    // The text counts as saved only if all of it went to its own file. A part, or a copy under
    // another name, leaves the changes pending.
    if (whole && vi->file_name && strcmp(name, vi->file_name) == 0) vi->change_count = 0;
    return true;
}

void run_ex_command(const char* text) {
    const char* s = text;
    while (*s == ':' || *s == ' ' || *s == '\t') s++;
    if (!*s || *s == '"') return;

    long first = 0, last = 0;
    int naddr = 0;
    if (*s == '%') {
        first = 1;
        last = static_cast<long>(line_count());
        naddr = 2;
        s++;
    } else {
        int r = parse_address(&s, &first);
        if (r < 0) return;
        if (r > 0) {
            naddr = 1;
            last = first;
        }
        s = skip_blanks(s);
        if (*s == ',' || *s == ';') {
            if (*s == ';' && naddr) vi->cursor = pos_of_line(static_cast<size_t>(std::max(first, 1L)));
            s++;
            if (!naddr) first = cursor_line();
            r = parse_address(&s, &last);
            if (r < 0) return;
            if (r == 0) last = naddr ? first : cursor_line();
            naddr = 2;
        }
    }
    s = skip_blanks(s);

    long total = static_cast<long>(line_count());
    if (naddr && (first < 0 || last < 0 || first > total || last > total || first > last)) {
        set_alert("Invalid range");
        return;
    }

    // The command word, its '!' and its argument.
    std::string word;
    bool bang = false, subst_form = false;
    const char* arg;
    if (*s == '!') {
        word = "!";
        arg = s + 1;
    } else {
        const char* w = s;
        while (*s && *s != ' ' && *s != '\t') s++;
        word.assign(w, static_cast<size_t>(s - w));
        // An s followed by something other than a letter is a substitution with the delimiter
        // attached. The argument starts right after the s, so blanks in it survive, and this is
        // tested before the '!' is cut off, as '!' may be the delimiter.
        if (word.size() > 1 && word[0] == 's' && !isalpha(static_cast<unsigned char>(word[1]))) {
            arg = w + 1;
            word = "s";
            subst_form = true;
        } else {
            if (!word.empty() && word.back() == '!') {
                word.pop_back();
                bang = true;
            }
            arg = skip_blanks(s);
        }
    }
    if (!naddr) first = last = cursor_line();

    if (word.empty() && !naddr) return;
    if (word.empty()) {
        // A bare address moves the cursor, and a range such as 3,7 goes to its last line.
        vi->cursor = first_non_blank(pos_of_line(static_cast<size_t>(std::max(last, 1L))));
    } else if (word == "!") {
        shell_command(arg);
    } else if (word == "=") {
        set_message("%ld", naddr ? last : cursor_line());
    } else if (is_command(word, "delete")) {
        size_t from = range_from(first), to = range_to(last);
        cut_or_copy(from, to, true, false);
        // Deleting the whole file empties the text, and the cursor needs a line to stand on in the
        // step after this.
        if (vi->len == 0) insert_text(0, "\n", 1, true);
        vi->cursor = first_non_blank(from < vi->len ? from : vi->len - 1);
    } else if (is_command(word, "edit")) {
        edit_command(word, arg, bang);
    } else if (is_command(word, "file")) {
        if (naddr) {
            set_alert("No address allowed on this command");
        } else if (*arg) {
            free(vi->file_name);
            vi->file_name = strdup_or_fail(arg);
        }
        vi->status_sum = 0;
    } else if (is_command(word, "features")) {
        show_features();
    } else if (is_command(word, "list")) {
        show_lines_list(first, last);
    } else if (is_command(word, "quit")) {
        quit_family(word, 'q', bang);
    } else if (is_command(word, "next")) {
        quit_family(word, 'n', bang);
    } else if (is_command(word, "prev")) {
        quit_family(word, 'p', bang);
    } else if (is_command(word, "read")) {
        read_command(arg, naddr ? last : cursor_line());
    } else if (is_command(word, "rewind")) {
        quit_family(word, 'r', bang);
    } else if (subst_form) {
        substitute(arg, first, last);
    } else if (is_command(word, "set")) {
        set_command(arg);
    } else if (word == "s") {
        substitute(arg, first, last);
    } else if (is_command(word, "version")) {
        set_message("%s", build_banner);
    } else if (is_command(word, "write") || word == "wq" || word == "wn" || word == "x" || word == "xit") {
        const char* name = *arg ? arg : vi->file_name;
        if (!name) {
            set_alert("No current filename");
            return;
        }
        bool other = *arg && (!vi->file_name || strcmp(arg, vi->file_name) != 0);
        // Another file that exists already is overwritten only with '!'. The check after this one
        // does the same for the editor's own file when it is read only.
        if (other && !bang && access(arg, F_OK) == 0) {
            set_alert("File exists (:w! overrides)");
            return;
        }
        if (!other && vi->read_only && !bang) {
            set_alert("'%s' is read only", name);
            return;
        }
        bool is_x = word[0] == 'x';
        // :x without changes skips the write but still goes on to leave below.
        if (!(is_x && !vi->change_count)) {
            size_t from = naddr ? range_from(first) : 0;
            size_t to = naddr ? range_to(last) : vi->len;
            std::string fname = name;
            // A failed write ends the command here, so :wq and :wn do not leave text that was not
            // saved. When more files wait the refusal below comes after the write, so the text is
            // saved even though the editor stays.
            if (!write_command(fname.c_str(), from, to, from == 0 && to == vi->len)) return;
        }
        if (word == "wn") {
            if (!files_left()) {
                set_alert("No more files to edit");
                return;
            }
            vi->next_index = vi->file_index + 1;
            vi->editing = false;
        } else if (word == "wq" || is_x) {
            if (files_left() && !bang) {
                set_alert("%u more file(s) to edit", files_left());
                return;
            }
            vi->next_index = vi->file_count;
            vi->editing = false;
        }
    } else if (is_command(word, "yank")) {
        size_t from = range_from(first), to = range_to(last);
        copy_to_register(from, to, vi->active_register, true);
        set_message("Yank %zu lines (%zu chars) into [%c]", count_newlines(from, to), to - from,
                    register_name(vi->active_register));
    } else {
        std::string shown;
        // Control characters in the word are shown as a caret and a letter, so that they cannot
        // act on the terminal when the message is printed.
        for (char c : word) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 32) shown += '^', shown += static_cast<char>(u + '@');
            else shown += c;
        }
        set_alert("'%s' is not implemented", shown.c_str());
    }
}
