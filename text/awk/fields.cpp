// Records and fields: reading records with the record splitter, splitting
// on demand with the field splitter, the field array, NF and rebuilding $0.
// The evaluator's hot paths: built for speed, not size.
#pragma GCC optimize("O2")
#include "text/awk/awk.h"

// Blanks that separate fields when FS is a single space.
static constexpr struct BlankTable {
    // Indexed by unsigned byte value, so callers cast first; a plain char above 127 could be
    // negative and index before the table.
    bool is[256];
    constexpr BlankTable() : is() {
        is[' '] = is['\t'] = is['\n'] = is['\v'] = is['\f'] = is['\r'] = true;
    }
} blanks;

static bool blank_char(unsigned char c) { return blanks.is[c]; }

// Two or more characters compile to a regular expression and one is matched literally. Empty text
// leaves re null, space false and ch '\0', which split_text takes as one field per character. A
// single space sets both ch and space, so users of the splitter test space before ch.
void build_splitter(AwkSplitter* s, const char* text, size_t len) {
    if (s->re) regex_free(s->re);
    s->re = nullptr;
    s->space = false;
    s->ch = '\0';
    if (len >= 2) {
        s->re = regex_compile(text, false);
    } else if (len == 1) {
        s->ch = text[0];
        s->space = text[0] == ' ';
    }
}

// ---- the field array ----

static void fields_reserve(int n) {
    if (n > 16777215) out_of_memory();
    if (n <= awk.field_cap) return;
    int cap = n + 16;
    awk.fields = static_cast<AwkValue**>(realloc_or_fail(awk.fields, static_cast<size_t>(cap) * sizeof(AwkValue*)));
    for (int i = awk.field_cap; i < cap; i++) {
        AwkValue* v = static_cast<AwkValue*>(zalloc_or_fail(sizeof(AwkValue)));
        v->flags = V_SPECIAL;
        v->link = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));  // its field number
        awk.fields[i] = v;
    }
    awk.field_cap = cap;
}

// A V_SHARED field points into the split buffer, so its pointer is dropped, never freed. Otherwise
// the field keeps its own storage and cap, and only the length goes to zero.
static void field_reset(AwkValue* v) {
    if (v->flags & V_SHARED) {
        v->str = nullptr;
        v->cap = 0;
    }
    v->flags = V_SPECIAL;
    v->len = 0;
}

// Resizes the fields to n; entries beyond n are cleared.
static void fields_resize(int n) {
    fields_reserve(n);
    // Runs only when shrinking; nfields still holds the old count here.
    for (int i = n; i < awk.nfields; i++) field_reset(awk.fields[i]);
    awk.nfields = n;
}

// Finds a field by address, giving 0 for the record and 1 upwards for fields; index is left
// untouched when the result is false. The search covers field_cap rather than nfields because
// get_field also hands out slots past the last field.
bool is_field(AwkValue* v, int* index) {
    if (v == &awk.record) {
        *index = 0;
        return true;
    }
    for (int i = 0; i < awk.field_cap; i++) {
        if (awk.fields[i] == v) {
            *index = i + 1;
            return true;
        }
    }
    return false;
}

static char* split_buffer(size_t len) {
    // One field per character needs two bytes for each, the character and its terminator; blank
    // splitting needs two sentinel bytes after the text. For len 5 this asks for 13 bytes, and a
    // new buffer gets 19.
    size_t need = 2 * len + 3;
    if (awk.split_cap < need) {
        // Fields point into this buffer: it is replaced only between splits.
        free(awk.split_buf);
        awk.split_cap = need + need / 2;
        awk.split_buf = static_cast<char*>(alloc_or_fail(awk.split_cap));
    }
    return awk.split_buf;
}

// Stores one piece as element or field count + 1 and returns the new count, so callers chain it.
// With a null target, start must lie in the writable split buffer.
static int add_piece(int count, char* start, size_t n, AwkTable* target) {
    if (target) {
        char key[16];
        char* e = key + sizeof(key);
        // Digits are written backwards from the end of key: count 11 gives k = 12, so '2' is
        // stored, then '1' before it, and b points at "12".
        char* b = e;
        unsigned k = static_cast<unsigned>(count) + 1;
        do *--b = static_cast<char>('0' + k % 10);
        while (k /= 10);
        AwkItem* it = table_find(target, b, static_cast<size_t>(e - b));
        val_set_user(&it->value, start, n);
    } else {
        if (count >= awk.field_cap) fields_reserve(count + 1);
        // Fetched after the reserve, which may move the array.
        AwkValue* v = awk.fields[count];
        // Overwrites the separator after the piece, so the caller must have finished looking at
        // that byte. Array elements skip this and leave the source text unchanged.
        start[n] = '\0';
        // A non-zero cap means the field owns its string, which is released before the field
        // borrows from the split buffer. Setting cap to 0 then keeps the borrowed pointer from
        // being freed later.
        if (v->cap) free(v->str);
        v->cap = 0;
        v->flags = V_SPECIAL | V_SHARED | V_USER | V_ASSIGNED;
        v->str = start;
        v->len = n;
    }
    return count + 1;
}

// Splits text into fields (target null) or into the elements 1..n of an
// array; returns the count.
int split_text(const char* text, size_t len, AwkSplitter* s, AwkTable* target) {
    int count = 0;
    char* buf = nullptr;
    if (!s->re && !s->space && s->ch == '\0') {
        // Every character is a field; fields get a terminator each.
        if (target) {
            for (size_t i = 0; i < len; i++) count = add_piece(count, const_cast<char*>(text) + i, 1, target);
        } else {
            buf = split_buffer(len);
            for (size_t i = 0; i < len; i++) {
                // Character i sits at 2 * i with its terminator at 2 * i + 1, so "abc" takes bytes
                // 0, 2 and 4.
                buf[2 * i] = text[i];
                count = add_piece(count, buf + 2 * i, 1, target);
            }
        }
        return count;
    }
    if (!target) {
        buf = split_buffer(len);
        // Fields need terminators written between them, so they are cut from a copy. From here
        // text and buf name the same bytes in both cases, and p - text is a valid offset into buf.
        memcpy(buf, text, len);
        buf[len] = '\0';
        text = buf;
    } else {
        buf = const_cast<char*>(text);
    }
    const char* end = text + len;
    if (s->re) {
        // Without this the final piece would be added and empty text would count as one empty
        // field.
        if (len == 0) return 0;
        const char* p = text;
        for (;;) {
            regmatch_t m[1];
            const char* q = p;
            bool found = false;
            size_t rest = static_cast<size_t>(end - q);
            while (q <= end) {
                if (!regex_search(s->re, q, rest, q != text, m, 1)) break;
                // Only a match of at least one character separates fields; this also guarantees
                // that p advances.
                if (m[0].rm_eo > m[0].rm_so) {
                    found = true;
                    break;
                }
                // An empty match: look again one position further on.
                if (q + m[0].rm_so >= end) break;
                // Match offsets are relative to q, not p. An empty match at offset 2 moves q on by
                // 3 and shortens rest by the same amount.
                size_t adv = static_cast<size_t>(m[0].rm_so) + 1;
                q += adv;
                rest -= adv;
            }
            // In paragraph mode a newline separates fields as well as FS, and whichever comes
            // first wins.
            const char* nl = awk.paragraph_mode ? static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p))) : nullptr;
            const char* lim = nl ? nl : end;
            // On a tie the expression wins, since its match may start at the newline and run past
            // it. A match beyond the newline is discarded and searched for again after the
            // newline.
            if (found && q + m[0].rm_so <= lim) {
                const char* ms = q + m[0].rm_so;
                count = add_piece(count, buf + (p - text), static_cast<size_t>(ms - p), target);
                p = q + m[0].rm_eo;
            } else if (nl) {
                count = add_piece(count, buf + (p - text), static_cast<size_t>(nl - p), target);
                p = nl + 1;
            } else {
                // The remainder is a field even when empty, so text ending in a separator yields
                // an empty last field.
                count = add_piece(count, buf + (p - text), static_cast<size_t>(end - p), target);
                break;
            }
        }
        return count;
    }
    if (s->space) {
        const char* p = text;
        for (;;) {
            while (p < end && blank_char(static_cast<unsigned char>(*p))) p++;
            // Leading, trailing and repeated blanks produce no fields: "  a b " gives two.
            if (p >= end) break;
            const char* q = p;
            while (q < end && !blank_char(static_cast<unsigned char>(*q))) q++;
            count = add_piece(count, buf + (p - text), static_cast<size_t>(q - p), target);
            p = q < end ? q + 1 : q;  // the blank at q may now be the field's terminator
        }
        return count;
    }
    if (len == 0) return 0;
    char c = s->ch;
    // Case is ignored only for ASCII letters, whose two cases differ in bit 0x20: 'a' is 0x61 and
    // 'A' is 0x41.
    bool fold = awk.icase && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    char other = fold ? static_cast<char>(c ^ 0x20) : c;
    bool nl = awk.paragraph_mode;
    const char* p = text;
    if (!fold && !nl) {
        for (;;) {
            const char* q = static_cast<const char*>(memchr(p, c, static_cast<size_t>(end - p)));
            if (!q) {
                // Adjacent separators are not merged: with ':', "a::b" gives three fields, the
                // middle one empty.
                count = add_piece(count, buf + (p - text), static_cast<size_t>(end - p), target);
                break;
            }
            count = add_piece(count, buf + (p - text), static_cast<size_t>(q - p), target);
            p = q + 1;
        }
        return count;
    }
    const char* q = p;
    for (;; q++) {
        // The end test comes first so that the byte at end is never read, as an array's source
        // text need not have one there.
        if (q == end || *q == c || *q == other || (nl && *q == '\n')) {
            count = add_piece(count, buf + (p - text), static_cast<size_t>(q - p), target);
            if (q == end) break;
            p = q + 1;
        }
    }
    return count;
}

// Splitting on blanks or on one plain character goes only as far as the
// fields asked for; NF and changes finish it.
static size_t split_at, split_len;
// True while text from split_at onwards is still uncut. Until it turns false, awk.nfields counts
// only the fields found so far and must not be taken for NF.
static bool split_partial;

// Resumes at split_at and cuts fields until there are want of them or the text ends. With blanks,
// reaching want on the last field leaves split_partial true; the next call finds nothing more and
// clears it.
static void split_more(int64_t want) {
    char* buf = awk.split_buf;
    char* p = buf + split_at;
    char* end = buf + split_len;
    int count = awk.nfields;
    AwkSplitter* s = &awk.fs_split;
    if (s->space) {
        // Sentinels: a blank at the end stops a field, a non-blank after
        // it stops the skipping of blanks.
        end[0] = ' ';
        end[1] = 'x';
        const bool* bl = blanks.is;
        while (count < want) {
            while (bl[static_cast<unsigned char>(*p)]) p++;
            if (p >= end) {
                // Skipping blanks can run over the sentinel blank to end + 1, so p is pulled back.
                p = end;
                split_partial = false;
                break;
            }
            char* q = p + 1;
            while (!bl[static_cast<unsigned char>(*q)]) q++;
            if (count >= awk.field_cap) fields_reserve(count + 1);
            AwkValue* v = awk.fields[count++];
            *q = '\0';
            if (v->cap) free(v->str);
            v->cap = 0;
            v->flags = V_SPECIAL | V_SHARED | V_USER | V_ASSIGNED;
            v->str = p;
            v->len = static_cast<size_t>(q - p);
            p = q < end ? q + 1 : q;
        }
        *end = '\0';
    } else {
        while (count < want) {
            char* q = static_cast<char*>(memchr(p, s->ch, static_cast<size_t>(end - p)));
            if (!q) {
                count = add_piece(count, p, static_cast<size_t>(end - p), nullptr);
                split_partial = false;
                break;
            }
            count = add_piece(count, p, static_cast<size_t>(q - p), nullptr);
            p = q + 1;
        }
    }
    // Kept as an offset, so the next call can pick up from the buffer's start.
    split_at = static_cast<size_t>(p - buf);
    awk.nfields = count;
}

static void split_upto(int64_t want) {
    if (!awk.record_split) {
        awk.record_split = true;
        // Old fields may point into the split buffer, so they let go of it before split_buffer can
        // replace it.
        for (int i = 0; i < awk.nfields; i++) field_reset(awk.fields[i]);
        awk.nfields = 0;
        AwkSplitter* s = &awk.fs_split;
        size_t len = val_len(&awk.record);
        // Only these cases can stop midway. Blank splitting stays lazy in paragraph mode because
        // newline is already a blank. Empty records, expressions, case folding and one field per
        // character are split in full by split_text.
        if ((s->space || (!s->re && s->ch && !awk.paragraph_mode && !awk.icase)) && len > 0) {
            char* buf = split_buffer(len);
            memcpy(buf, val_str(&awk.record), len);
            buf[len] = '\0';
            split_at = 0;
            split_len = len;
            split_partial = true;
        } else {
            split_partial = false;
            awk.nfields = split_text(val_str(&awk.record), len, s, nullptr);
        }
    }
    if (split_partial && want > awk.nfields) split_more(want);
    if (!split_partial) {
        // NF is stored only once the count is final. The masked flags describe the variable itself
        // and survive; its old value type is replaced by a number.
        awk.v_nf->flags = (awk.v_nf->flags & (V_SPECIAL | V_ARRAY | V_PARAM | V_WALKING)) | V_NUMBER | V_ASSIGNED;
        awk.v_nf->num = awk.nfields;
    }
}

// No record reaches this count, so the split runs to the end and NF gets set.
void split_record() { split_upto(INT64_MAX); }

AwkValue* get_field(int64_t k) {
    if (k < 0) run_fail("Access to negative field");
    if (k == 0) return &awk.record;
    // Splits no further than field k; a field already cut costs nothing more.
    if (!awk.record_split || (split_partial && k > awk.nfields)) split_upto(k);
    // A field past the end gets a slot but does not raise NF: asking for $7 of a three-field
    // record leaves nfields at 3. The limit is checked before k is narrowed to int.
    if (k > awk.nfields) {
        if (k > 16777215) out_of_memory();
        if (k > awk.field_cap) fields_reserve(static_cast<int>(k));
    }
    return awk.fields[k - 1];
}

// Joins the first nfields fields with OFS, so the split must be complete beforehand or the tail of
// the record would be lost.
void rebuild_record() {
    const char* ofs = val_str(awk.v_ofs);
    size_t ofs_len = val_len(awk.v_ofs);
    std::string r;
    for (int i = 0; i < awk.nfields; i++) {
        if (i) r.append(ofs, ofs_len);
        AwkValue* f = awk.fields[i];
        r.append(val_str(f), val_len(f));
    }
    // The record is kept as typed text; it stays split.
    val_set_user(&awk.record, r.data(), r.size());
    // Storing through val_set_user rather than set_record avoids marking the record unsplit, which
    // would discard the fields just joined.
    awk.record_split = true;
}

void set_nf(double d) {
    int64_t n = to_int64(d);
    if (n < 0) run_fail("NF set to negative value");
    if (n > 16777215) out_of_memory();
    // The full split must come first: resizing works on the final fields, and a split left for
    // later would overwrite the result. Setting NF to 2 on "a b c" clears the third field and
    // rebuilds $0 from two.
    split_record();
    fields_resize(static_cast<int>(n));
    awk.v_nf->flags = (awk.v_nf->flags & (V_SPECIAL | V_ARRAY | V_PARAM | V_WALKING)) | V_NUMBER | V_ASSIGNED;
    awk.v_nf->num = static_cast<double>(n);
    rebuild_record();
}

// Splitting waits until a field or NF is needed. awk.nfields keeps the previous count so that
// split_upto knows which fields to reset.
void set_record(const char* s, size_t n) {
    val_set_user(&awk.record, s, n);
    awk.record_split = false;
}

// ---- reading records ----

static void set_rt(const char* s, size_t n) {
    // Most records end in the same separator, so an unchanged RT is not stored again.
    if (awk.v_rt->len == n && !(awk.v_rt->flags & V_NUMBER) && (n == 0 || memcmp(awk.v_rt->str, s, n) == 0)) return;
    val_set_str(awk.v_rt, s, n);
}

// Reads more input into the stream's buffer; returns the bytes read, 0 at
// end of file, -1 on error.
static ssize_t fill(AwkStream* st) {
    if (st->pos > 0 && st->pos == st->avail) {
        st->pos = st->avail = 0;
    } else if (st->pos > st->size / 2) {
        // Unread bytes move to the front, so pointers into the buffer do not survive a fill. The
        // scan offset in read_record does, being counted from pos.
        memmove(st->buf, st->buf + st->pos, st->avail - st->pos);
        st->avail -= st->pos;
        st->pos = 0;
    }
    // The main input reads in large blocks. Other streams (getline from a
    // file or command) start small, since a program may keep thousands of
    // them open, and move to large blocks once a read fills the buffer.
    bool big = st == awk.main_input || st->busy;
    size_t room = big ? 32768 + 1 : 128;
    if (st->size - st->avail < room) {
        // A small stream starts at 464 bytes and next grows to 776; a large one starts at 65536.
        size_t ns = st->size + st->size / 2 + (big ? 65536 : 80);
        if (!st->size && !big) ns = 464;
        st->buf = static_cast<char*>(realloc_or_fail(st->buf, ns));
        st->size = ns;
    }
    // One byte is held back for the terminator written below.
    size_t want = st->size - st->avail - 1;
    ssize_t r = read_retry(st->fd, st->buf + st->avail, want);
    if (r > 0) st->avail += static_cast<size_t>(r);
    if (r > 0 && static_cast<size_t>(r) == want) st->busy = true;
    st->buf[st->avail] = '\0';
    return r;
}

static void give_record(AwkValue* target, const char* s, size_t n) {
    // $0 must go through set_record so that its old fields are dropped at the next access.
    if (target == &awk.record) {
        set_record(s, n);
    } else {
        val_set_user(target, s, n);
        after_assign(target);
    }
}

// Returns 1 for a record, 0 at end of input and -1 on error. Each pass searches the pending bytes,
// and if no complete record is there, reads more and tries again.
int read_record(AwkStream* st, AwkValue* target) {
    if (st->fd < 0) return -1;
    AwkSplitter* rs = &awk.rs_split;
    size_t scan = 0;  // bytes of the pending data already searched
    for (;;) {
        char* data = st->buf ? st->buf + st->pos : nullptr;
        size_t have = st->avail - st->pos;
        if (data && have) {
            if (rs->re) {
                regmatch_t m[1];
                // A match touching the end of the data might grow with more input, so it is
                // accepted only at end of file. Empty matches never end a record.
                if (regex_search(rs->re, data, have, false, m, 1) && m[0].rm_eo > m[0].rm_so &&
                    (static_cast<size_t>(m[0].rm_eo) < have || st->eof)) {
                    give_record(target, data, static_cast<size_t>(m[0].rm_so));
                    set_rt(data + m[0].rm_so, static_cast<size_t>(m[0].rm_eo - m[0].rm_so));
                    st->pos += static_cast<size_t>(m[0].rm_eo);
                    return 1;
                }
            } else if (awk.paragraph_mode) {
                size_t lead = 0;
                while (lead < have && data[lead] == '\n') lead++;
                if (lead) {
                    // Newlines before a paragraph are skipped and never become an empty record.
                    st->pos += lead;
                    continue;
                }
                const char* gap = static_cast<const char*>(memmem(data + scan, have - scan, "\n\n", 2));
                if (gap) {
                    size_t rec = static_cast<size_t>(gap - data);
                    size_t e = rec;
                    while (e < have && data[e] == '\n') e++;
                    // The run of newlines must be seen to its end, or the rest would be missing
                    // from RT. For "a\n\n\nb" the record is "a" and RT holds three newlines.
                    if (e < have || st->eof) {
                        give_record(target, data, rec);
                        set_rt(data + rec, e - rec);
                        st->pos += e;
                        return 1;
                    }
                } else {
                    // Steps back one byte, since a newline at the very end may pair with the first
                    // byte of the next read.
                    scan = have > 0 ? have - 1 : 0;
                }
            } else {
                const char* hit = static_cast<const char*>(memchr(data + scan, rs->ch, have - scan));
                if (hit) {
                    size_t rec = static_cast<size_t>(hit - data);
                    give_record(target, data, rec);
                    set_rt(hit, 1);
                    st->pos += rec + 1;
                    return 1;
                }
                scan = have;
            }
        }
        if (st->eof) {
            if (!have) return 0;
            // The last record: trailing separators are not part of it.
            size_t n = have;
            size_t sep = 0;
            // A single newline before end of file never matched the pair above, so it is removed
            // here and put in RT. In the other modes the remainder is kept whole and RT becomes
            // empty.
            if (awk.paragraph_mode) {
                while (n > 0 && data[n - 1] == '\n') n--;
                sep = have - n;
            }
            give_record(target, data, n);
            set_rt(data + n, sep);
            st->pos = st->avail;
            return 1;
        }
        ssize_t r = fill(st);
        if (r < 0) {
            val_set_num(awk.v_errno, errno);
            return -1;
        }
        // Loops once more instead of returning, so that pending data is searched again with
        // matches at its very end now accepted.
        if (r == 0) st->eof = true;
    }
}
