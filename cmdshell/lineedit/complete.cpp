// Tab completion: finds what the word before the cursor can become:
// command names (PATH and the shell's builtins), directories after "cd",
// file names, and $NAME / ${NAME shell variables.
#include <algorithm>
#include <dirent.h>

#include "core/omnibin.h"
#include "cmdshell/lineedit/lineedit.h"

namespace {

// The typed text is first reduced to characters with their quotes resolved, then scanned for where
// the current command and its last word begin, which decides between command, directory and file
// matches. A variable reference at the end of that word takes precedence over all three.
// Candidates come from directory scans or the shell's hooks, and finish turns them into a sorted
// list and the text to insert. The analysed text can be shorter than the typed one, so raw_end
// carries each position back to the index the editor replaces from.
enum CompletionKind { COMPLETE_COMMAND, COMPLETE_DIRECTORY, COMPLETE_FILE };

// One character of the analysed text: quote characters are gone, quoted
// characters are marked, and raw_end is the index in the typed text just
// after the character.
struct ParsedChar {
    char c;
    bool quoted;
    size_t raw_end;
};

std::vector<ParsedChar> parse_quotes(std::string_view text) {
    std::vector<ParsedChar> out;
    char quote = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\' && quote != '\'') {
            if (i + 1 >= text.size()) break;
            out.push_back({text[++i], true, i + 1});
        } else if (quote && c == quote) {
            quote = 0;
        } else if (!quote && (c == '\'' || c == '"')) {
            quote = c;
        } else {
            out.push_back({c, quote != 0, i + 1});
        }
    }
    return out;
}

bool starts_command(const std::vector<ParsedChar>& p, size_t i) {
    char c = p[i].c;
    if (p[i].quoted || !strchr(";&|({", c)) return false;
    if (c == '{' && i > 0 && p[i - 1].c == '$' && !p[i - 1].quoted) return false;  // ${NAME
    // ">&", "<&" and ">|" are redirections.
    if ((c == '&' || c == '|') && i > 0 && !p[i - 1].quoted && (p[i - 1].c == '>' || (c == '&' && p[i - 1].c == '<')))
        return false;
    return true;
}

// Refuses control characters and bytes above 126, so UTF-8 names are not offered; the editor
// counts one screen cell per byte.
bool shown_name(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        if (*p < 32 || *p > 126) return false;
    return true;
}

// When the hook exists, the environment is not consulted, even if HOME is unset there. An empty
// result makes ~/x search "/".
std::string home_dir(const LineEditState* st) {
    const char* home = st->hooks.get_variable ? st->hooks.get_variable("HOME") : getenv("HOME");
    return home ? home : "";
}

// Adds the entries of dir that start with prefix, as typed_dir + name.
void scan_directory(const std::string& dir, const std::string& typed_dir, const std::string& prefix,
                    CompletionKind kind, bool path_search, std::vector<std::string>* out) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0 || !shown_name(name)) continue;
        std::string full = (dir.empty() ? std::string() : dir + (dir.back() == '/' ? "" : "/")) + name;
        struct stat sb;
        // stat follows links, so a link to a directory gets its slash; the lstat fallback keeps
        // dangling links, which count as files.
        if (stat(full.c_str(), &sb) != 0 && lstat(full.c_str(), &sb) != 0) continue;
        bool is_dir = S_ISDIR(sb.st_mode);
        if (is_dir) {
            if (path_search) continue;  // a directory on PATH is no command
            out->push_back(typed_dir + name + "/");
        } else if (kind != COMPLETE_DIRECTORY) {
            out->push_back(typed_dir + name);
        }
    }
    closedir(d);
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Backslashes before the characters the shell would take specially.
std::string escape_word(std::string_view word, size_t keep) {
    std::string out(word.substr(0, keep));
    for (size_t i = keep; i < word.size(); i++) {
        if (strchr(" `'\"\\#$~?*[{()&;|<>", word[i])) out.push_back('\\');
        out.push_back(word[i]);
    }
    return out;
}

// Needs at least one entry, because front() starts the prefix that each later entry can only
// shorten.
std::string common_prefix(const std::vector<std::string>& v) {
    std::string p = v.front();
    for (const std::string& s : v) {
        size_t n = 0;
        while (n < p.size() && n < s.size() && p[n] == s[n]) n++;
        p.resize(n);
    }
    return p;
}

void finish(Completion* out, std::vector<std::string> matches, size_t word_len, size_t keep, const char* unique_end) {
    std::sort(matches.begin(), matches.end());
    // The same command in two PATH directories must count as one match, or it would not be
    // completed as unique; unique relies on the sort above.
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    out->matches = std::move(matches);
    if (out->matches.size() == 1) {
        const std::string& m = out->matches[0];
        out->insert = escape_word(m, keep);
        // After a directory's slash nothing is appended, so the path can be typed on.
        if (m.empty() || m.back() != '/') out->insert += unique_end;
    } else if (out->matches.size() > 1) {
        std::string prefix = common_prefix(out->matches);
        // insert stays empty unless the matches agree on more than was typed: "ma" with main.c and
        // main.h gives "main.", but "main." gives nothing.
        if (prefix.size() > word_len) out->insert = escape_word(prefix, keep);
    }
}

// $NAME and ${NAME: the variable names of the shell.
bool complete_variable(const LineEditState* st, const std::vector<ParsedChar>& word, Completion* out) {
    // Walks back over the name: for x$HO dollar stops at 2 and the sign is at index 1; for ${HO it
    // also stops at 2, with the brace at 1 and the sign at 0.
    size_t dollar = word.size();
    while (dollar > 0 && is_name_char(word[dollar - 1].c)) dollar--;
    bool brace = dollar > 0 && word[dollar - 1].c == '{' && !word[dollar - 1].quoted;
    size_t sign = brace ? dollar - 1 : dollar;
    if (sign == 0 || word[sign - 1].c != '$' || word[sign - 1].quoted) return false;
    // True means the word is a variable reference, even without candidates, so the caller does not
    // go on to file names.
    if (!st->hooks.variable_names) return true;
    std::string prefix;
    for (size_t i = dollar; i < word.size(); i++) prefix.push_back(word[i].c);
    std::vector<std::string> names, matches;
    st->hooks.variable_names(&names);
    for (const std::string& n : names)
        if (n.compare(0, prefix.size(), prefix) == 0) matches.push_back(n);
    out->replace_from = dollar > 0 ? word[dollar - 1].raw_end : 0;
    finish(out, std::move(matches), prefix.size(), std::string::npos, brace ? "}" : " ");
    return true;
}

}  // namespace

// The editor passes the line only up to the cursor, so the last word is the one to complete, and
// it replaces everything from replace_from to the cursor.
void find_completions(const LineEditState* st, std::string_view text, Completion* out) {
    *out = Completion{};
    std::vector<ParsedChar> p = parse_quotes(text);

    // The command that the cursor is in: after the last command separator
    // or an unmatched backquote, leading blanks skipped.
    size_t start = 0, backquotes = 0, last_backquote = 0;
    for (size_t i = 0; i < p.size(); i++) {
        if (starts_command(p, i)) start = i + 1;
        if (p[i].c == '`' && !p[i].quoted) {
            backquotes++;
            last_backquote = i + 1;
        }
    }
    // An odd count means the last backquote is still open, as in echo `ls. A separator after it
    // lies further right and wins.
    if (backquotes % 2 && last_backquote > start) start = last_backquote;
    while (start < p.size() && p[start].c == ' ' && !p[start].quoted) start++;
    // Counting from the end of the preceding character puts an opening quote inside the replaced
    // part: for ls "my f it is 3, the quote's own index, and the inserted text uses backslashes
    // instead.
    size_t word_raw = start > 0 ? p[start - 1].raw_end : 0;

    CompletionKind kind = COMPLETE_COMMAND;
    size_t word = start;
    for (size_t i = start; i < p.size(); i++) {
        if (p[i].quoted) continue;
        // A blank or redirection ends the command name; the other characters below only begin a
        // new word.
        if (strchr(" <>", p[i].c)) kind = COMPLETE_FILE;
        if (strchr(" &<=>|", p[i].c)) {
            word = i + 1;
            word_raw = p[i].raw_end;
        }
    }
    if (kind == COMPLETE_FILE && p.size() - start >= 3 && p[start].c == 'c' && p[start + 1].c == 'd' &&
        p[start + 2].c == ' ' && !p[start + 2].quoted) {
        bool one_word = true;
        // Only blanks may stand between cd and the word, so "cd sr" looks for directories while
        // "cd a b" stays with files.
        for (size_t i = start + 3; i < word; i++)
            if (p[i].c != ' ' || p[i].quoted) one_word = false;
        if (one_word) kind = COMPLETE_DIRECTORY;
    }

    std::vector<ParsedChar> word_chars(p.begin() + static_cast<long>(word), p.end());
    if (complete_variable(st, word_chars, out)) return;

    std::string typed;
    for (const ParsedChar& c : word_chars) typed.push_back(c.c);
    out->replace_from = word_raw;

    std::vector<std::string> matches;
    size_t slash = typed.rfind('/');
    size_t keep = 0;  // a leading "~" stays unescaped
    if (slash != std::string::npos) {
        std::string typed_dir = typed.substr(0, slash + 1);
        std::string dir = typed_dir;
        // Only the searched path gets the home directory; typed_dir keeps the "~" so the matches
        // still begin as typed. A form like ~name/ is searched literally.
        if (dir[0] == '~' && (dir.size() == 1 || dir[1] == '/')) {
            dir = home_dir(st) + dir.substr(1);
            keep = 1;
        }
        scan_directory(dir, typed_dir, typed.substr(slash + 1), kind, false, &matches);
        // Listed matches drop the directory part: for src/ma the first 4 characters are skipped.
        out->display_skip = typed_dir.size();
    } else if (kind == COMPLETE_COMMAND && (st->flags & LE_PATH_LOOKUP)) {
        std::string_view path = st->path;
        for (;;) {
            size_t colon = path.find(':');
            std::string dir(path.substr(0, colon));
            // An empty PATH entry stands for the current directory.
            scan_directory(dir.empty() ? "." : dir, "", typed, kind, true, &matches);
            if (colon == std::string_view::npos) break;
            path.remove_prefix(colon + 1);
        }
        if (st->hooks.builtin_names) {
            std::vector<std::string> names;
            st->hooks.builtin_names(&names);
            for (const std::string& n : names)
                if (n.compare(0, typed.size(), typed) == 0) matches.push_back(n);
        }
    } else {
        // Command words also end up here when LE_PATH_LOOKUP is off, and then match entries of the
        // current directory.
        scan_directory("", "", typed, kind, false, &matches);
    }
    finish(out, std::move(matches), typed.size(), keep, " ");
}
