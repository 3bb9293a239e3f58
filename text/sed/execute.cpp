// The sed cycle: reading input lines with one line of look-ahead, choosing
// the commands whose addresses select the line, running them, substituting,
// and writing lines so that none is glued onto one that lacked its end.
#include <stdio_ext.h>

#include "text/sed/sed.h"

namespace {

// Size of the first input buffer; reader_fill doubles the buffer whenever less than half of this
// amount is free behind the unread bytes.
constexpr size_t read_chunk = 64 * 1024;

// Makes room for n bytes plus the closing NUL. Capacity starts at 128 and doubles, so n = 300
// gives 512. The block may move, so pointers into b.data do not survive a call.
void buf_reserve(SedBuf& b, size_t n) {
    if (n + 1 <= b.cap) return;
    size_t cap = b.cap ? b.cap : 128;
    while (cap < n + 1) cap *= 2;
    b.data = static_cast<char*>(realloc_or_fail(b.data, cap));
    b.cap = cap;
}

// s must not point into b itself: buf_reserve may move the block before the copy, and memcpy
// allows no overlap. Even with n = 0 the buffer ends up allocated and terminated.
void buf_set(SedBuf& b, const char* s, size_t n) {
    buf_reserve(b, n);
    memcpy(b.data, s, n);
    b.len = n;
    b.data[n] = '\0';
}

void buf_add(SedBuf& b, const char* s, size_t n) {
    buf_reserve(b, b.len + n);
    memcpy(b.data + b.len, s, n);
    b.len += n;
    b.data[b.len] = '\0';
}

void buf_add_char(SedBuf& b, char c) {
    buf_reserve(b, b.len + 1);
    b.data[b.len++] = c;
    b.data[b.len] = '\0';
}

[[noreturn]] void write_error() {
    // Drop what standard output could not take, so that the exit path does
    // not report the same failure a second time.
    if (ferror(stdout)) {
        __fpurge(stdout);
        clearerr(stdout);
    }
    // Set before fail_msg, which does not return.
    fatal_exit_code = 4;
    fail_msg("write error");
}

// ---- input ----

void reader_close(SedReader& r) {
    // Descriptor 0 is standard input and stays open. The buffer and its capacity are kept for the
    // next file; only the positions are reset.
    if (r.fd > 0) close(r.fd);
    r.fd = -1;
    r.start = r.end = r.nul_at = 0;
    r.eof = false;
}

// Reads once more behind the unread bytes, which first move to the front. Unread data is
// buf[start, end), and nul_at is the index of its first NUL, or end when it holds none; both
// callers rely on that.
void reader_fill(SedReader& r) {
    if (r.start > 0) {
        memmove(r.buf, r.buf + r.start, r.end - r.start);
        r.end -= r.start;
        r.nul_at -= r.start;
        r.start = 0;
    }
    if (r.cap - r.end < read_chunk / 2) {
        size_t cap = r.cap ? r.cap * 2 : read_chunk;
        r.buf = static_cast<char*>(realloc_or_fail(r.buf, cap));
        r.cap = cap;
    }
    ssize_t n = read_retry(r.fd, r.buf + r.end, r.cap - r.end);
    // A failed read counts as the end of this input, so bytes already buffered still come out as a
    // last line, while the exit status records the error.
    if (n < 0) {
        warn_errno("%s", sed->reader_name);
        sed->sed_status = 1;
        sed->read_failed = true;
        r.eof = true;
        return;
    }
    if (n == 0) {
        r.eof = true;
        return;
    }
    size_t old_end = r.end;
    r.end += static_cast<size_t>(n);
    // nul_at equal to the old end means the earlier bytes hold no NUL, so only the new ones are
    // searched. Otherwise the first NUL is already known and stays where it is.
    if (r.nul_at == old_end) {
        const void* z = memchr(r.buf + old_end, '\0', r.end - old_end);
        r.nul_at = z ? static_cast<size_t>(static_cast<const char*>(z) - r.buf) : r.end;
    }
}

void rescan_nul(SedReader& r) {
    const void* z = memchr(r.buf + r.start, '\0', r.end - r.start);
    r.nul_at = z ? static_cast<size_t>(static_cast<const char*>(z) - r.buf) : r.end;
}

// One line of the open input into dst; false at its end.
bool reader_get(SedReader& r, SedBuf& dst, SedTerm* term) {
    for (;;) {
        char* s = r.buf + r.start;
        // A line ends at a newline or a NUL, whichever comes first, so the newline is looked for
        // only up to the first NUL. "a\0b\n" gives "a" with TERM_NUL, then "b" with TERM_NEWLINE.
        size_t limit = r.nul_at - r.start;
        const char* nl = limit ? static_cast<const char*>(memchr(s, '\n', limit)) : nullptr;
        if (nl) {
            size_t len = static_cast<size_t>(nl - s);
            buf_set(dst, s, len);
            r.start += len + 1;
            *term = TERM_NEWLINE;
            return true;
        }
        if (r.nul_at < r.end) {
            buf_set(dst, s, limit);
            r.start = r.nul_at + 1;
            rescan_nul(r);
            // Whether this NUL was the last byte of the input can only be told by reading on once
            // the buffer is used up; emit treats TERM_NUL_END differently from TERM_NUL.
            if (r.start == r.end && !r.eof) reader_fill(r);
            *term = r.start == r.end && r.eof ? TERM_NUL_END : TERM_NUL;
            return true;
        }
        if (r.eof) {
            if (r.start == r.end) return false;
            // Bytes left at the end of the input without a terminator form a last line; TERM_NONE
            // keeps emit from inventing a newline for it.
            buf_set(dst, s, r.end - r.start);
            r.start = r.end;
            r.nul_at = r.end;
            *term = TERM_NONE;
            return true;
        }
        reader_fill(r);
    }
}

// Declared early because read_line has to write the queued texts before it fetches a line.
void flush_appends();

// The next line of this pass into dst; false when the pass has no more.
bool read_line(SedBuf& dst, SedTerm* term) {
    flush_appends();
    SedState& s = *sed;
    // Inputs of one pass follow each other without a break: a file that ends or cannot be opened
    // moves input_index on and the loop tries the next. An open reader stays open between calls.
    while (s.input_index <= s.pass_last && s.input_index < s.inputs.size()) {
        if (!s.reader_open) {
            const char* name = s.inputs[s.input_index];
            int fd = 0;
            if (name != sed_stdin_marker) {
                fd = open(name, O_RDONLY);
                if (fd < 0) {
                    warn_errno("%s", name);
                    s.sed_status = 1;
                    s.read_failed = true;
                    s.input_index++;
                    continue;
                }
            }
            s.reader.fd = fd;
            s.reader_open = true;
            s.reader_name = name == sed_stdin_marker ? "standard input" : name;
        }
        if (reader_get(s.reader, dst, term)) return true;
        reader_close(s.reader);
        s.reader_open = false;
        s.input_index++;
    }
    return false;
}

// Keeps one line beyond the current one. have_ahead being false is how '$' is recognised, and
// since the look-ahead crosses files within a pass, '$' is the last line of the pass. The call
// also flushes queued appends, so anything that must precede them has to be written first.
void read_ahead() {
    sed->have_ahead = read_line(sed->ahead, &sed->ahead_term);
}

// ---- output ----

void emit(const char* text, size_t len, SedOut* out, SedTerm term) {
    FILE* f = out->f;
    // last_char is '\n' or '\0' after a finished line and 'x' after one left open. Writing "a"
    // with TERM_NONE and then "b" with TERM_NEWLINE gives "a\nb\n", while "a" alone stays without
    // a newline.
    if (out->last_char != '\n' && out->last_char != '\0') {
        putc_unlocked('\n', f);
        out->last_char = '\n';
    }
    if (len) {
        fwrite_unlocked(text, 1, len, f);
        out->last_char = 'x';
    }
    switch (term) {
    case TERM_NUL_END:
        putc_unlocked('\0', f);
        // The NUL is written, but the line is marked as open, so that anything written after it
        // begins with a newline.
        out->last_char = 'x';
        break;
    case TERM_NONE:
        break;
    case TERM_NUL:
        putc_unlocked('\0', f);
        out->last_char = '\0';
        break;
    case TERM_NEWLINE:
        putc_unlocked('\n', f);
        out->last_char = '\n';
        break;
    }
    if (ferror(f)) write_error();
}

void emit_pattern(SedOut* out, SedTerm term) { emit(sed->pattern.data, sed->pattern.len, out, term); }

void flush_appends() {
    SedState& s = *sed;
    // Queued texts hold no line end of their own; each gets a newline here.
    for (const std::string& t : s.append_queue) emit(t.data(), t.size(), s.output, TERM_NEWLINE);
    s.append_queue.clear();
}

// r: every line of the file, read now; nothing when it cannot be read.
void queue_file(const char* name) {
    int fd = open(name, O_RDONLY);
    if (fd < 0) return;
    std::string data;
    char chunk[4096];
    ssize_t n;
    while ((n = read_retry(fd, chunk, sizeof(chunk))) > 0) data.append(chunk, static_cast<size_t>(n));
    close(fd);
    size_t pos = 0;
    // Lines are queued without their newline, and a last line lacking one is queued the same way:
    // "a\nb" and "a\nb\n" both give "a" and "b". An empty file queues nothing.
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) nl = data.size();
        sed->append_queue.emplace_back(data, pos, nl - pos);
        pos = nl + 1;
    }
}

// ---- addresses ----

bool regex_matches_pattern(SedRegex* r) {
    // Asks for no match positions, which lets sed_regex_exec answer from the literal filter alone
    // where that suffices.
    return sed_regex_exec(r, sed->pattern.data, sed->pattern.len, 0, 0, nullptr, 0);
}

// Decides whether the current line is selected and moves the range state of c on, so it is not a
// pure test. range_open afterwards tells whether the range goes on past this line, which the c
// command reads.
bool selects(SedCommand* c) {
    SedState& s = *sed;
    long line = s.line_number;
    if (c->zero_start) {
        // 0,/re/: open from before the first line, so the expression may
        // close it on line 1 already.
        if (c->zero_used) return false;
        if (regex_matches_pattern(c->last_regex)) {
            c->zero_used = true;
            c->range_open = false;
        } else {
            c->range_open = true;
        }
        return true;
    }
    // A +N end was replaced by a real line number when the last range opened; a closed range gets
    // its stored form back before it may open again.
    if (!c->range_open) c->last_line = c->last_line_orig;
    bool was_open = c->range_open;
    bool has_second = c->last_line != 0 || c->last_regex;
    bool sel = c->range_open;
    if (!sel) {
        if (c->first_line == 0 && !c->first_regex && !c->step && !has_second) {
            sel = true;
        } else if (c->step) {
            sel = line >= c->first_line && (line - c->first_line) % c->step == 0;
        } else if (c->first_line > 0) {
            // A range may open late: its first line can go by unseen when n or N reads it, or when
            // the command sits in a skipped block.
            sel = has_second ? c->first_line <= line : c->first_line == line;
        }
        if (!sel && c->first_regex && regex_matches_pattern(c->first_regex)) {
            sel = true;
            s.last_regex_used = c->first_regex;
        }
        // -1 stands for '$', the line with nothing after it.
        if (!sel && c->first_line == -1 && !s.have_ahead) sel = true;
    }
    if (!sel) return false;
    if (c->last_line <= -2) c->last_line = static_cast<int>(line + (-2 - c->last_line));
    // -2 meets none of the tests above, so a range such as 2,/x/ that has closed does not open
    // again on a later line merely because 2 <= line.
    if (c->first_line > 0 && !c->step) c->first_line = -2;
    bool closes;
    if (c->last_line != 0) {
        closes = c->last_line == -1 ? !s.have_ahead : c->last_line <= line;
    } else if (!c->last_regex) {
        closes = true;
    } else {
        // The end expression is not tried on the line that opens the range, so /a/,/a/ runs on to
        // the next line with an a.
        closes = was_open && regex_matches_pattern(c->last_regex);
    }
    c->range_open = !closes;
    return true;
}

// ---- substitution ----

void substitute(SedCommand* c) {
    SedState& s = *sed;
    // An empty pattern is resolved at run time to the expression used last, which may be an
    // address: /foo/s//bar/ replaces foo.
    SedRegex* r = c->subst_regex ? c->subst_regex : s.last_regex_used;
    if (!r) fail_msg("no previous regexp");
    s.last_regex_used = r;
    const char* text = s.pattern.data;
    size_t len = s.pattern.len;
    // Only the groups the replacement names are asked for, plus the whole match: with \2 as the
    // highest that is 3 entries, and without references 1.
    size_t nm = c->max_ref > 0 ? static_cast<size_t>(c->max_ref) + 1 : 1;
    regmatch_t* m = s.match;
    if (!sed_regex_exec(r, text, len, 0, nm, m, 0)) return;
    SedBuf& out = s.subst;
    out.len = 0;
    buf_reserve(out, len + 64);
    // Matches are counted from the start of the line; an empty match right
    // where the previous one ended is no match of its own (a* after "a"),
    // and each empty match moves the search one character on, so the
    // empty match at the end of the line is met once.
    unsigned count = 0;
    bool made = false;
    size_t pos = 0;
    size_t prev_end = SIZE_MAX;
    for (;;) {
        size_t ms = static_cast<size_t>(m[0].rm_so), me = static_cast<size_t>(m[0].rm_eo);
        if (ms == me && ms == prev_end) {
            if (ms >= len) break;
            buf_add(out, text + pos, ms + 1 - pos);
            pos = ms + 1;
        } else {
            count++;
            // With s/a/b/3 the first two matches are copied unchanged and the loop ends after the
            // third; with g each match from the occurrence on is replaced.
            bool replace = count == c->occurrence || (c->global && count > c->occurrence);
            if (!replace) {
                buf_add(out, text + pos, me - pos);
            } else {
                buf_add(out, text + pos, ms - pos);
                made = true;
                const char* t = c->text;
                const char* end = t + c->text_len;
                for (; t < end; t++) {
                    // \1 to \9 insert a group and \0 the whole match; any other pair gives its
                    // second character, so \& is a plain &. A lone backslash at the very end
                    // stands for itself.
                    if (*t == '\\' && t + 1 < end) {
                        t++;
                        if (*t >= '0' && *t <= '9') {
                            size_t d = static_cast<size_t>(*t - '0');
                            // A group that took no part in the match has rm_so -1 and adds
                            // nothing.
                            if (d < nm && m[d].rm_so >= 0)
                                buf_add(out, text + m[d].rm_so, static_cast<size_t>(m[d].rm_eo - m[d].rm_so));
                        } else {
                            buf_add_char(out, *t);
                        }
                    } else if (*t == '&') {
                        buf_add(out, text + ms, me - ms);
                    } else {
                        buf_add_char(out, *t);
                    }
                }
            }
            pos = me;
            prev_end = me;
            if (replace && !c->global) break;
            if (ms == me) {
                if (me >= len) break;
                buf_add_char(out, text[pos++]);
            }
        }
        if (!sed_regex_exec(r, text, len, pos, nm, m, REG_NOTBOL)) break;
    }
    buf_add(out, text + pos, len - pos);
    // text points into the old pattern buffer and must not be used after this. When the wanted
    // occurrence was not reached, out is an equal copy, so swapping is harmless and only the flag
    // and the printing are skipped.
    std::swap(s.pattern, s.subst);
    if (!made) return;
    s.substituted = true;
    if (c->print_after_subst) emit_pattern(s.output, s.pattern_term);
    if (c->write_out) emit_pattern(c->write_out, s.pattern_term);
}

// ---- the cycle ----

enum CycleEnd { END_PRINT, END_QUIET, END_RESTART, END_QUIT };

// Labels are looked up when a jump is taken, and the first of equal labels wins. It returns the
// ':' command itself; callers go on with its next, and a null next ends the script.
SedCommand* find_label(const char* label) {
    for (SedCommand* c = sed->head; c; c = c->next)
        if (c->cmd == ':' && c->text && strcmp(c->text, label) == 0) return c;
    fail_msg("can't find label for jump to '%s'", label);
}

// Skips from a '{' that does not run to the command after its '}'.
SedCommand* skip_block(SedCommand* c) {
    int depth = 1;
    for (c = c->next; c; c = c->next) {
        if (c->cmd == '{') depth++;
        if (c->cmd == '}' && --depth == 0) return c->next;
    }
    fail_msg("unterminated {");
}

// Runs the list once over the pattern space. The result tells sed_process_inputs whether to print
// the line, drop it, run the script again on what remains, or stop.
CycleEnd run_script() {
    SedState& s = *sed;
    SedCommand* c = s.head;
    while (c) {
        bool sel = selects(c);
        bool run = sel != c->negated;
        if (c->cmd == '{') {
            c = run ? c->next : skip_block(c);
            continue;
        }
        if (!run) {
            c = c->next;
            continue;
        }
        // selects records the first expression only when it has just matched; this covers lines
        // inside an open range and negated commands too, so that an empty pattern in s refers to
        // it.
        if (c->first_regex) s.last_regex_used = c->first_regex;
        SedCommand* next = c->next;
        switch (c->cmd) {
        case '=': {
            char num[24];
            int n = snprintf(num, sizeof(num), "%ld", s.line_number);
            emit(num, static_cast<size_t>(n), s.output, TERM_NEWLINE);
            break;
        }
        case 'a': s.append_queue.emplace_back(c->text, c->text_len); break;
        case 'i': emit(c->text, c->text_len, s.output, TERM_NEWLINE); break;
        case 'c':
            if (!c->range_open) emit(c->text, c->text_len, s.output, TERM_NEWLINE);
            return END_QUIET;
        case 'r': queue_file(c->text); break;
        case 'w': emit_pattern(c->write_out, s.pattern_term); break;
        case 't':
            if (!s.substituted) break;
            // Taking the jump clears the flag, so a loop such as :a;s/x/y/;ta ends once s replaces
            // nothing more.
            s.substituted = false;
            [[fallthrough]];
        case 'b':
            if (!c->text) return END_PRINT;
            next = find_label(c->text)->next;
            break;
        case 'T':
            if (s.substituted) break;
            if (!c->text) return END_PRINT;
            next = find_label(c->text)->next;
            break;
        case 'y': {
            const unsigned char* table = reinterpret_cast<const unsigned char*>(c->text);
            // The table maps each byte to one byte, so the length and the terminator stay as they
            // are.
            for (size_t i = 0; i < s.pattern.len; i++)
                s.pattern.data[i] = static_cast<char>(table[static_cast<unsigned char>(s.pattern.data[i])]);
            break;
        }
        case 'd': return END_QUIET;
        case 'D': {
            const char* nl = static_cast<const char*>(memchr(s.pattern.data, '\n', s.pattern.len));
            if (!nl) return END_QUIET;
            // Cuts through the first newline; the + 1 in the move takes the terminator along.
            // "a\nbc" has cut = 2 and leaves "bc". The restart reads no input, so the script goes
            // on with the remainder.
            size_t cut = static_cast<size_t>(nl - s.pattern.data) + 1;
            memmove(s.pattern.data, s.pattern.data + cut, s.pattern.len - cut + 1);
            s.pattern.len -= cut;
            return END_RESTART;
        }
        case 'g':
            // Until h, H or x has set it, the hold space reads as empty and its buffer need not
            // exist yet.
            if (s.hold_set) buf_set(s.pattern, s.hold.data, s.hold.len);
            else buf_set(s.pattern, "", 0);
            break;
        case 'G':
            buf_add_char(s.pattern, '\n');
            if (s.hold_set) buf_add(s.pattern, s.hold.data, s.hold.len);
            s.pattern_term = TERM_NEWLINE;
            break;
        case 'h':
            buf_set(s.hold, s.pattern.data, s.pattern.len);
            s.hold_set = true;
            break;
        case 'H':
            if (!s.hold_set) buf_set(s.hold, "", 0);
            buf_add_char(s.hold, '\n');
            buf_add(s.hold, s.pattern.data, s.pattern.len);
            s.hold_set = true;
            break;
        case 'n':
            // The line is written before read_ahead, which flushes queued appends and so puts them
            // after it. Without a next line, END_QUIET keeps it from being printed a second time.
            if (!s.quiet_count) emit_pattern(s.output, s.pattern_term);
            if (!s.have_ahead) return END_QUIET;
            std::swap(s.pattern, s.ahead);
            s.pattern_term = s.ahead_term;
            read_ahead();
            s.line_number++;
            s.substituted = false;
            break;
        case 'N':
            // With no next line the script ends here, and the pattern space is still printed
            // unless quiet.
            if (!s.have_ahead) return END_PRINT;
            buf_add_char(s.pattern, '\n');
            // The look-ahead has to be copied, along with its terminator, before read_ahead
            // overwrites it. The flag that t tests is left alone, unlike with n.
            buf_add(s.pattern, s.ahead.data, s.ahead.len);
            s.pattern_term = s.ahead_term;
            read_ahead();
            s.line_number++;
            break;
        // Ends in a newline even if the input line had none: for a last line "a" without a
        // newline, p and the print at the end of the cycle together give "a\na".
        case 'p': emit_pattern(s.output, TERM_NEWLINE); break;
        case 'P': {
            const char* nl = static_cast<const char*>(memchr(s.pattern.data, '\n', s.pattern.len));
            size_t n = nl ? static_cast<size_t>(nl - s.pattern.data) : s.pattern.len;
            emit(s.pattern.data, n, s.output, TERM_NEWLINE);
            break;
        }
        case 'q':
            // Ends the cycle by itself, the line first and then the queued texts, because
            // sed_process_inputs returns on END_QUIT without printing or flushing.
            s.have_ahead = false;
            if (!s.quiet_count) emit_pattern(s.output, s.pattern_term);
            flush_appends();
            return END_QUIT;
        case 's': substitute(c); break;
        case 'x':
            // An unset hold space first becomes an allocated empty string, so that the pattern
            // space has a valid buffer after the swap.
            if (!s.hold_set) {
                buf_set(s.hold, "", 0);
                s.hold_set = true;
            }
            std::swap(s.pattern, s.hold);
            s.pattern_term = TERM_NEWLINE;
            break;
        default:  // '}', ':', 'l'
            break;
        }
        c = next;
    }
    return END_PRINT;
}

}  // namespace

// read_line compares the address of this array, not its text: an input entry stands for standard
// input only if it is this very pointer, and another "-" string is opened as a file name.
const char sed_stdin_marker[] = "-";

// Searches text from offset from; the positions in m count from the start of text in either branch
// below. m may be null when only the answer matters.
bool sed_regex_exec(SedRegex* r, const char* text, size_t len, size_t from, size_t nmatch, regmatch_t* m,
                    int eflags) {
    // The filter judges the whole line, so it is consulted only for a search from the start; a
    // literal found before from would say nothing about the rest.
    if (from == 0 && !r->filter.needles.empty()) {
        const char* t = text;
        if (r->filter.icase) {
            if (sed->fold_cap < len + 1) {
                sed->fold_cap = len + 64;
                sed->fold = static_cast<char*>(realloc_or_fail(sed->fold, sed->fold_cap));
            }
            // The folded copy serves only the filter; regexec below still gets the original text.
            literal_fold(sed->fold, text, len);
            t = sed->fold;
        }
        // Only whether it matches is asked: the blocks in order tell it.
        if (nmatch == 0 && literal_order_decides(r->filter, text, len)) return literal_plan_match(r->filter, t, len);
        if (!literal_filter_hit(r->filter, t, len)) return false;
        if (!literal_filter_order(r->filter, t, len)) return false;
    }
    regmatch_t local[1];
    // REG_STARTEND takes the range to search from m[0] even when no positions are wanted, so there
    // has to be an entry to hold it.
    if (!m) {
        m = local;
        nmatch = 0;
    }
#ifdef REG_STARTEND
    m[0].rm_so = static_cast<regoff_t>(from);
    m[0].rm_eo = static_cast<regoff_t>(len);
    return regexec(&r->re, text, nmatch, m, eflags | REG_STARTEND) == 0;
#else
    if (regexec(&r->re, text + from, nmatch, m, eflags) != 0) return false;
    for (size_t i = 0; i < nmatch; i++) {
        if (m[i].rm_so >= 0) {
            // regexec counted from text + from here: with from = 4, a match at 1 to 3 becomes 5 to
            // 7. Groups that did not take part keep their -1.
            m[i].rm_so += static_cast<regoff_t>(from);
            m[i].rm_eo += static_cast<regoff_t>(from);
        }
    }
    return true;
#endif
}

// Runs the cycle for one pass. The first read_ahead primes the look-ahead; each turn then swaps
// that line into the pattern space and reads the next before the script runs, so that '$' is
// already decided.
void sed_process_inputs() {
    SedState& s = *sed;
    read_ahead();
    s.line_number = 0;
    while (s.have_ahead) {
        s.substituted = false;
        std::swap(s.pattern, s.ahead);
        s.pattern_term = s.ahead_term;
        read_ahead();
        s.line_number++;
        CycleEnd end;
        // After D the script runs again on the remaining text; no line is read or printed in
        // between, the queue is kept and the substituted flag is not cleared.
        while ((end = run_script()) == END_RESTART) {
        }
        if (end == END_QUIT) {
            s.quit = true;
            return;
        }
        if (end == END_PRINT && !s.quiet_count) emit_pattern(s.output, s.pattern_term);
        // Queued texts follow the line they were queued for, so this comes after the print.
        flush_appends();
    }
}

void sed_flush_outputs() {
    SedState& s = *sed;
    // Buffered output may fail only now, so each stream is flushed and its error flag tested as
    // well, which also catches an earlier failure. The result is gathered first, so one bad stream
    // does not keep the others from being flushed.
    bool bad = fflush(stdout) != 0 || ferror(stdout);
    for (const SedWriteFile& w : s.write_files)
        if (fflush(w.out->f) != 0 || ferror(w.out->f)) bad = true;
    if (bad) write_error();
}
