// The editor's history: the newest HISTORY_CAPACITY lines in memory, each
// new line appended to the history file, and the file cut back to the newest
// lines once it holds four times as many.
#include "core/omnibin.h"
#include "cmdshell/lineedit/lineedit.h"

namespace {

// One stored line is at most this long (what fits a 512-byte line buffer).
constexpr size_t HISTORY_LINE_MAX = 511;

// Reads the newest HISTORY_CAPACITY non-empty lines of path into *out;
// *count gets the number of non-empty lines in the file. False when the
// file cannot be opened.
bool read_history_file(const char* path, std::vector<std::string>* out, size_t* count) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out->clear();
    *count = 0;
    std::vector<char> buf(64 * 1024);
    std::string line;
    bool long_line = false;
    auto finish_line = [&] {
        if (!line.empty()) {
            out->push_back(line);
            ++*count;
            // Trim in batches so a big file costs linear time.
            if (out->size() >= 2 * HISTORY_CAPACITY) out->erase(out->begin(), out->end() - HISTORY_CAPACITY);
        }
        line.clear();
        long_line = false;
    };
    for (;;) {
        ssize_t n = read_retry(fd.get(), buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            char c = buf[static_cast<size_t>(i)];
            if (c == '\n') {
                finish_line();
            } else if (!long_line) {
                line.push_back(c);
                if (line.size() >= HISTORY_LINE_MAX) long_line = true;
            }
        }
    }
    finish_line();
    if (out->size() > HISTORY_CAPACITY) out->erase(out->begin(), out->end() - HISTORY_CAPACITY);
    return true;
}

// Rewrites the history file with its newest lines, through a new file that
// is renamed over it; the old file stays when anything fails.
void trim_history_file(LineEditState* st) {
    std::vector<std::string> lines;
    size_t count;
    if (!read_history_file(st->history_file.c_str(), &lines, &count)) return;
    std::string tmp = st->history_file + "." + std::to_string(static_cast<unsigned>(getpid())) + ".new";
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return;
    bool ok = write_fully(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd.release()) == 0 && ok;
    if (ok && rename(tmp.c_str(), st->history_file.c_str()) == 0) {
        st->history_file_lines = lines.size();
        return;
    }
    unlink(tmp.c_str());
}

}  // namespace

void history_load(LineEditState* st) {
    std::vector<std::string> lines;
    size_t count = 0;
    if (st->history_file.empty() || !read_history_file(st->history_file.c_str(), &lines, &count)) return;
    st->history = std::move(lines);
    st->history_file_lines = count;
    st->history_pos = st->history.size();
}

void history_add(LineEditState* st, const std::string& line) {
    if (!(st->flags & LE_HISTORY) || line.empty()) return;
    if (!st->history.empty() && st->history.back() == line) {
        st->history_pos = st->history.size();
        return;
    }
    // The count of lines in the file is not lowered when the oldest entry
    // leaves memory: the file still holds it, and only a true count lets
    // the file be cut back once it grows past four times the capacity.
    if (st->history.size() >= HISTORY_CAPACITY) st->history.erase(st->history.begin());
    st->history.push_back(line.substr(0, HISTORY_LINE_MAX));
    st->history_pos = st->history.size();
    if (st->history_file.empty()) return;

    UniqueFd fd(open(st->history_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return;
    std::string text = st->history.back() + "\n";
    if (write_fully(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    fd.reset();
    st->history_file_lines++;
    if (st->history_file_lines > 4 * HISTORY_CAPACITY) trim_history_file(st);
}
