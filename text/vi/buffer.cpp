// vi's text buffer: the whole file in one allocation that always ends with
// a newline, line scanning without a line table, display columns, changes
// with their undo records, registers, marks and the literal text search.
#include "text/vi/vi.h"

EditorState* vi;

namespace {

constexpr size_t GROW_SLACK = 10240;
constexpr size_t INSERT_RECORD_MAX = 128;

void grow_for(size_t need) {
    if (need <= vi->cap) return;
    vi->cap = need + GROW_SLACK;
    vi->text = static_cast<char*>(realloc_or_fail(vi->text, vi->cap));
}

void changed() { vi->change_gen++; }

UndoRecord* new_record(UndoType type, size_t start, size_t length) {
    UndoRecord* r = static_cast<UndoRecord*>(zalloc_or_fail(sizeof(UndoRecord)));
    r->type = type;
    r->start = start;
    r->length = length;
    return r;
}

void push_record(UndoRecord* r, bool chained) {
    r->chained = chained;
    r->next = vi->undo;
    vi->undo = r;
    vi->change_count++;
}

// The chaining of a new record: the first of a command stands alone.
bool take_chain() {
    bool c = vi->chain_undo;
    vi->chain_undo = true;
    return c;
}

void free_record(UndoRecord* r) {
    free(r->bytes);
    free(r->spots);
    free(r);
}

// Positions after a change: marks beyond an insertion move with their
// text, marks inside a removed span go to its start.
void marks_after_insert(size_t p, size_t n) {
    for (size_t& m : vi->marks)
        if (m != NO_POS && m >= p) m += n;
    if (vi->context_mark != NO_POS && vi->context_mark >= p) vi->context_mark += n;
}

void marks_after_remove(size_t a, size_t b) {
    auto fix = [&](size_t& m) {
        if (m == NO_POS || m < a) return;
        m = m >= b ? m - (b - a) : a;
    };
    for (size_t& m : vi->marks) fix(m);
    fix(vi->context_mark);
}

// Replaces, at each of n ascending spots, old_len bytes by the piece of
// new_len bytes, in place: forward when the text shrinks, backward when it
// grows, so that no second copy of the text is needed.
template <class SpotFn, class PieceFn>
void replace_at_spots(size_t n, size_t old_len, size_t new_len, SpotFn spot, PieceFn piece) {
    if (n == 0) return;
    size_t len = vi->len;
    if (new_len <= old_len) {
        size_t w = spot(0);
        for (size_t i = 0; i < n; i++) {
            memcpy(vi->text + w, piece(i), new_len);
            w += new_len;
            size_t r = spot(i) + old_len;
            size_t next = i + 1 < n ? spot(i + 1) : len;
            memmove(vi->text + w, vi->text + r, next - r);
            w += next - r;
        }
        vi->len = w;
    } else {
        size_t new_total = len + n * (new_len - old_len);
        grow_for(new_total);
        size_t w = new_total;
        for (size_t i = n; i-- > 0;) {
            size_t seg = spot(i) + old_len;
            size_t seg_end = i + 1 < n ? spot(i + 1) : len;
            w -= seg_end - seg;
            memmove(vi->text + w, vi->text + seg, seg_end - seg);
            w -= new_len;
            memcpy(vi->text + w, piece(i), new_len);
        }
        vi->len = new_total;
    }
    changed();
}

// A mark's offset after replacements at the spots (ascending, old offsets).
size_t shifted(size_t m, const size_t* spots, size_t n, size_t old_len, size_t new_len) {
    if (m == NO_POS) return m;
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (spots[mid] < m) lo = mid + 1;
        else hi = mid;
    }
    size_t r = m + lo * new_len - lo * old_len;
    return r;
}

bool byte_eq(unsigned char a, unsigned char b, bool ic) {
    if (a == b) return true;
    if (!ic) return false;
    return a < 128 && b < 128 && tolower(a) == tolower(b);
}

bool match_at(size_t p, const char* s, size_t n, bool ic) {
    if (!ic) return memcmp(vi->text + p, s, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (!byte_eq(vi->text[p + i], s[i], true)) return false;
    return true;
}

}  // namespace

void buffer_reset() {
    undo_clear();
    if (vi->cap < GROW_SLACK) grow_for(1);
    vi->text[0] = '\n';
    vi->len = 1;
    vi->cursor = vi->top_of_screen = 0;
    vi->change_count = 0;
    vi->missing_final_newline = false;
    vi->empty_origin = false;
    marks_clear();
    changed();
}

// ---- lines ----

size_t line_start(size_t p) {
    if (p > vi->len) p = vi->len;
    const void* r = memrchr(vi->text, '\n', p);
    return r ? static_cast<size_t>(static_cast<const char*>(r) - vi->text) + 1 : 0;
}

size_t line_end(size_t p) {
    if (p >= vi->len) return vi->len - 1;
    const void* r = memchr(vi->text + p, '\n', vi->len - p);
    return r ? static_cast<size_t>(static_cast<const char*>(r) - vi->text) : vi->len - 1;
}

size_t line_after(size_t p) {
    size_t e = line_end(p);
    return e + 1 < vi->len ? e + 1 : e;
}

size_t line_before(size_t p) {
    size_t s = line_start(p);
    return s == 0 ? 0 : line_start(s - 1);
}

size_t count_newlines(size_t a, size_t b) {
    size_t n = 0;
    const char* p = vi->text + a;
    const char* end = vi->text + b;
    while (p < end) {
        const char* q = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!q) break;
        n++;
        p = q + 1;
    }
    return n;
}

size_t pos_of_line(size_t n) {
    size_t p = 0;
    while (n > 1) {
        size_t e = line_end(p);
        if (e + 1 >= vi->len) break;
        p = e + 1;
        n--;
    }
    return p;
}

size_t line_count() {
    if (vi->total_gen != vi->change_gen || vi->total_lines == 0) {
        vi->total_lines = count_newlines(0, vi->len);
        vi->total_gen = vi->change_gen;
    }
    return vi->total_lines;
}

// Line numbers count from a cached pair, so that moving around a large file
// scans only the distance moved.
size_t line_number(size_t p) {
    p = line_start(p);
    if (vi->cache_gen != vi->change_gen || vi->cache_line == 0) {
        vi->cache_pos = 0;
        vi->cache_line = 1;
        vi->cache_gen = vi->change_gen;
    }
    if (p >= vi->cache_pos) vi->cache_line += count_newlines(vi->cache_pos, p);
    else vi->cache_line -= count_newlines(p, vi->cache_pos);
    vi->cache_pos = p;
    return vi->cache_line;
}

size_t lines_between(size_t a, size_t b) {
    if (a > b) std::swap(a, b);
    return count_newlines(line_start(a), line_start(b)) + 1;
}

size_t first_non_blank(size_t p) {
    p = line_start(p);
    while (p < vi->len && (vi->text[p] == ' ' || vi->text[p] == '\t')) p++;
    return p;
}

// ---- columns ----

unsigned char_width(unsigned char c, size_t col) {
    if (c == '\t') return static_cast<unsigned>(vi->tabstop - col % vi->tabstop);
    if (c < 32 || c == 127) return 2;
    return 1;
}

size_t display_column(size_t p) {
    size_t col = 0;
    for (size_t q = line_start(p); q < p; q++) col += char_width(vi->text[q], col);
    return col;
}

size_t pos_at_column(size_t p, size_t col) {
    size_t q = line_start(p);
    size_t c = 0;
    while (q < vi->len && vi->text[q] != '\n') {
        c += char_width(vi->text[q], c);
        if (c > col) break;
        q++;
    }
    return q;
}

// ---- changes ----

void open_gap(size_t p, size_t n) {
    grow_for(vi->len + n);
    memmove(vi->text + p + n, vi->text + p, vi->len - p);
    vi->len += n;
    marks_after_insert(p, n);
    changed();
}

void remove_span(size_t a, size_t b, bool undo) {
    if (b > vi->len) b = vi->len;
    if (a >= b) return;
    if (undo) {
        flush_pending_insert();
        UndoRecord* r = new_record(UNDO_DELETED, a, b - a);
        r->bytes = static_cast<char*>(memdup_or_fail(vi->text + a, b - a));
        push_record(r, take_chain());
    }
    memmove(vi->text + a, vi->text + b, vi->len - b);
    vi->len -= b - a;
    marks_after_remove(a, b);
    changed();
}

void insert_text(size_t p, const char* s, size_t n, bool undo) {
    if (n == 0) return;
    if (undo) flush_pending_insert();
    open_gap(p, n);
    memcpy(vi->text + p, s, n);
    if (undo) push_record(new_record(UNDO_INSERTED, p, n), take_chain());
}

// Records text already placed at p as one insertion.
void record_insertion(size_t p, size_t n) {
    flush_pending_insert();
    push_record(new_record(UNDO_INSERTED, p, n), take_chain());
}

// A typed character joins the pending insertion when it continues it.
void insert_typed(size_t p, char c) {
    open_gap(p, 1);
    vi->text[p] = c;
    if (vi->pend_active && p == vi->pend_start + vi->pend_len && vi->pend_len < INSERT_RECORD_MAX) {
        vi->pend_len++;
        return;
    }
    flush_pending_insert();
    vi->pend_active = true;
    vi->pend_start = p;
    vi->pend_len = 1;
    vi->pend_chained = take_chain();
    vi->change_count++;
}

void flush_pending_insert() {
    if (!vi->pend_active) return;
    vi->pend_active = false;
    UndoRecord* r = new_record(UNDO_INSERTED, vi->pend_start, vi->pend_len);
    push_record(r, vi->pend_chained);
    vi->change_count--;  // counted when the pending insertion began
}

void undo_last() {
    flush_pending_insert();
    if (!vi->undo) {
        set_message("Already at oldest change");
        return;
    }
    bool more = true;
    while (more && vi->undo) {
        UndoRecord* r = vi->undo;
        vi->undo = r->next;
        more = r->chained;
        switch (r->type) {
        case UNDO_DELETED:
            open_gap(r->start, r->length);
            memcpy(vi->text + r->start, r->bytes, r->length);
            break;
        case UNDO_INSERTED:
            remove_span(r->start, r->start + r->length, false);
            break;
        case UNDO_SUBST: {
            // Back from repl to the old texts; spots are offsets in the old
            // text, so each lies further by the growth of those before it.
            size_t fl = r->find_len, rl = r->repl_len;
            const size_t* spots = r->spots;
            auto spot = [&](size_t i) { return spots[i] + i * rl - i * fl; };
            auto piece = [&](size_t i) -> const char* { return r->bytes + (r->per_spot_bytes ? i * fl : 0); };
            replace_at_spots(r->nspots, rl, fl, spot, piece);
            for (size_t& m : vi->marks)
                if (m != NO_POS && m >= vi->len) m = vi->len - 1;
            break;
        }
        }
        vi->cursor = r->start < vi->len ? r->start : vi->len - 1;
        if (vi->change_count) vi->change_count--;
        free_record(r);
    }
}

void undo_clear() {
    vi->pend_active = false;
    while (vi->undo) {
        UndoRecord* r = vi->undo;
        vi->undo = r->next;
        free_record(r);
    }
}

// Replaces find by repl at each spot (ascending offsets of the current
// text), as one undo record. matched, when given, holds the n texts found
// (they differ from find under ignorecase).
void substitute_spots(size_t* spots, size_t n, const char* find, size_t find_len, const char* repl, size_t repl_len,
                      const char* matched) {
    flush_pending_insert();
    for (size_t& m : vi->marks) m = shifted(m, spots, n, find_len, repl_len);
    vi->context_mark = shifted(vi->context_mark, spots, n, find_len, repl_len);
    auto spot = [&](size_t i) { return spots[i]; };
    auto piece = [&](size_t) { return repl; };
    replace_at_spots(n, find_len, repl_len, spot, piece);
    UndoRecord* r = new_record(UNDO_SUBST, spots[0], 0);
    r->spots = spots;
    r->nspots = n;
    r->find_len = find_len;
    r->repl_len = repl_len;
    r->per_spot_bytes = matched != nullptr;
    r->bytes = static_cast<char*>(memdup_or_fail(matched ? matched : find, (matched ? n : 1) * find_len + 1));
    push_record(r, take_chain());
}

// ---- registers ----

char register_name(int reg) {
    if (reg == REG_DEFAULT) return 'D';
    if (reg == REG_LINE) return 'U';
    return static_cast<char>('a' + reg);
}

void register_clear(int reg) {
    free(vi->regs[reg].text);
    vi->regs[reg] = {};
}

void copy_to_register(size_t a, size_t b, int reg, bool whole_lines) {
    register_clear(reg);
    Register& r = vi->regs[reg];
    r.text = static_cast<char*>(alloc_or_fail(b - a + 1));
    memcpy(r.text, vi->text + a, b - a);
    r.text[b - a] = '\0';
    r.len = b - a;
    r.whole_lines = whole_lines;
}

// Yanks [a, b) into the active register and, unless yank_only, deletes it.
void cut_or_copy(size_t a, size_t b, bool whole_lines, bool yank_only) {
    if (b > vi->len) b = vi->len;
    if (a >= b) return;
    // Part of a line that is only its newline: nothing to delete.
    if (!whole_lines && b - a == 1 && vi->text[a] == '\n') return;
    copy_to_register(a, b, vi->active_register, whole_lines);
    if (!yank_only) remove_span(a, b, true);
}

// ---- marks ----

void marks_clear() {
    for (size_t& m : vi->marks) m = NO_POS;
    vi->context_mark = NO_POS;
}

// ---- search ----

// Offset of s (n bytes) searched from p, or NO_POS.
size_t find_text(size_t p, const char* s, size_t n, unsigned how) {
    if (n == 0 || n > vi->len) return NO_POS;
    bool ic = vi->options & OPT_IGNORECASE;
    if (!(how & FIND_BACK)) {
        size_t end = (how & FIND_IN_LINE) ? line_end(p) : vi->len;
        if (p >= end || end - p < n) return NO_POS;
        if (!ic) {
            const void* r = memmem(vi->text + p, end - p, s, n);
            return r ? static_cast<size_t>(static_cast<const char*>(r) - vi->text) : NO_POS;
        }
        for (size_t q = p; q + n <= end; q++)
            if (match_at(q, s, n, true)) return q;
        return NO_POS;
    }
    size_t lo = (how & FIND_IN_LINE) ? line_start(p) : 0;
    if (p < n) return NO_POS;
    for (size_t q = p - n + 1; q-- > lo;) {
        if (q + n > vi->len) continue;
        if (match_at(q, s, n, ic)) return q;
    }
    return NO_POS;
}
