// The awk value runtime: string/number duality with cached conversions and
// the chained hash table used for variables and arrays.
// The evaluator's hot paths: built for speed, not size.
#pragma GCC optimize("O2")
#include <cmath>

#include "text/awk/awk.h"

AwkState awk;

// ---- conversions ----

int64_t to_int64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

static const double pow10_table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number (sign, digits, fraction, exponent) after leading blanks;
// *end is s when there is none. Short forms are converted exactly here,
// others through strtod on a copy of the decimal text.
double scan_number(const char* s, const char** end) {
    const char* p = s;
    while (is_space(static_cast<unsigned char>(*p))) p++;
    const char* start = p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    uint64_t mant = 0;
    int digits = 0, frac = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
        if (digits < 19) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
        if (mant || digits) digits++;
        any = true;
        p++;
    }
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') {
            if (digits < 19) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
            if (mant || digits) digits++;
            frac++;
            any = true;
            p++;
        }
    }
    if (!any) {
        *end = s;
        return 0;
    }
    bool exp = false;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') q++;
            p = q;
            exp = true;
        }
    }
    *end = p;
    if (!exp && digits <= 15 && frac <= 22) {
        double d = static_cast<double>(mant) / pow10_table[frac];
        return neg ? -d : d;
    }
    char small[64];
    size_t n = static_cast<size_t>(p - start);
    char* copy = n < sizeof(small) ? small : strndup_or_fail(start, n);
    memcpy(copy, start, n);
    copy[n] = '\0';
    double d = strtod(copy, nullptr);
    if (copy != small) free(copy);
    return d;
}

static char* int_to_text(char* buf, int64_t v) {
    char tmp[24];
    int i = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        tmp[i++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    char* p = buf;
    if (v < 0) *p++ = '-';
    while (i) *p++ = tmp[--i];
    *p = '\0';
    return p;
}

// Whole numbers within the 64-bit range (the conversion is exact there).
static bool is_integral(double n) {
    return n > -9223372036854775808.0 && n < 9223372036854775808.0 && n == static_cast<double>(static_cast<int64_t>(n));
}

// One conversion after its '%': flags, width and precision, then a letter.
// *at is set to the offset of the letter. Anything else between the '%'
// and the letter (an argument position, a length modifier, a width too
// large to be meant) makes the format unusable: it never reaches printf.
int scan_conversion(const char* p, size_t n, size_t* at) {
    size_t i = 0;
    while (i < n && (p[i] == '-' || p[i] == '+' || p[i] == ' ' || p[i] == '#' || p[i] == '0')) i++;
    for (int part = 0; part < 2; part++) {
        size_t digits = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9') {
            i++;
            if (++digits > 5) return CONV_BAD;
        }
        if (part == 0 && i < n && p[i] == '.') i++;
        else break;
    }
    if (i >= n) {
        for (size_t k = 0; k < n; k++)
            if (p[k] == '*') return CONV_STAR;
        return CONV_UNTERMINATED;
    }
    char c = p[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        *at = i;
        return CONV_OK;
    }
    for (size_t k = i; k < n; k++) {
        if (p[k] == '*') return CONV_STAR;
        if ((p[k] >= 'a' && p[k] <= 'z') || (p[k] >= 'A' && p[k] <= 'Z')) break;
    }
    return CONV_BAD;
}

// The conversion letter of a number format (OFMT, CONVFMT): exactly one
// integer or floating conversion, with any text and "%%" around it. 0 when
// the format is unusable. *at is the offset of the letter.
static char number_format_letter(const char* fmt, size_t n, size_t* at) {
    char letter = 0;
    for (size_t i = 0; i < n; i++) {
        if (fmt[i] != '%') continue;
        if (i + 1 < n && fmt[i + 1] == '%') {
            i++;
            continue;
        }
        size_t k;
        if (letter || scan_conversion(fmt + i + 1, n - i - 1, &k) != CONV_OK) return 0;
        letter = fmt[i + 1 + k];
        if (!strchr("diouxXeEfFgGaA", letter)) return 0;
        *at = i + 1 + k;
        i += k + 1;
    }
    return letter;
}

// Integral values print as integers; others with the format held by fmtvar,
// whose one conversion picks an integer or a floating form. A format held
// as a number is not a format (and formatting it would need itself).
size_t format_number(char* buf, AwkValue* fmtvar, double n) {
    if (is_integral(n)) return static_cast<size_t>(int_to_text(buf, static_cast<int64_t>(n)) - buf);
    if (fmtvar->flags & V_NUMBER) run_fail("Invalid format specifier");
    const char* fmt = val_str(fmtvar);
    size_t fl = val_len(fmtvar);
    size_t at = 0;
    char letter = fl == strlen(fmt) ? number_format_letter(fmt, fl, &at) : 0;
    if (!letter) run_fail("Invalid format specifier");
    int r;
    if (strchr("diouxX", letter)) {
        // Integer conversions go through a 64-bit value.
        std::string f2(fmt, at);
        f2 += "ll";
        f2 += letter == 'i' ? 'd' : letter;
        f2.append(fmt + at + 1, fl - at - 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        r = snprintf(buf, 240, f2.c_str(), static_cast<long long>(to_int64(n)));
    } else {
        r = snprintf(buf, 240, fmt, n);
#pragma GCC diagnostic pop
    }
    if (r < 0) r = 0;
    if (r > 239) r = 239;
    return static_cast<size_t>(r);
}

// ---- values ----

void val_clear(AwkValue* v) {
    if (v->flags & V_SHARED) {
        v->str = nullptr;
        v->cap = 0;
    }
    v->flags = (v->flags & KEEP_FLAGS) | V_ASSIGNED;
    v->len = 0;
}

char* val_buffer(AwkValue* v, size_t n) {
    val_clear(v);
    if (v->cap < n + 1) {
        size_t c = n + 1 < 32 ? 32 : n + 1 + (n >> 2);
        if (v->cap) free(v->str);
        v->str = static_cast<char*>(alloc_or_fail(c));
        v->cap = c;
    }
    return v->str;
}

void val_set_str(AwkValue* v, const char* s, size_t n) {
    if (v->cap && s >= v->str && s < v->str + v->cap) {
        // Text from the value's own buffer: move it into place.
        memmove(v->str, s, n);
        v->str[n] = '\0';
        v->flags = (v->flags & KEEP_FLAGS) | V_ASSIGNED;
        v->len = n;
        return;
    }
    char* b = val_buffer(v, n);
    memcpy(b, s, n);
    b[n] = '\0';
    v->len = n;
}

void val_set_user(AwkValue* v, const char* s, size_t n) {
    val_set_str(v, s, n);
    v->flags |= V_USER;
}

void val_set_shared(AwkValue* v, char* s, size_t n) {
    if (v->cap) free(v->str);
    v->cap = 0;
    v->flags = (v->flags & KEEP_FLAGS) | V_ASSIGNED | V_SHARED | V_USER;
    v->str = s;
    v->len = n;
}

// Copies without the special handling of the target.
static void val_copy_plain(AwkValue* dst, const AwkValue* src) {
    unsigned f = src->flags & ~(V_ARRAY | V_SPECIAL | V_WALKING | V_SHARED | V_PARAM | V_ASSIGNED | V_CONST);
    bool has_str = !(src->flags & V_NUMBER) || (src->flags & V_CACHED);
    if (has_str && src->str) {
        val_set_str(dst, src->str, src->len);
    } else {
        val_clear(dst);
        f &= ~V_CACHED;
    }
    dst->flags = (dst->flags & KEEP_FLAGS) | V_ASSIGNED | f;
    dst->num = src->num;
    dst->gen = src->gen;
}

void val_copy(AwkValue* dst, const AwkValue* src) {
    // $1 = $1 still rebuilds the record.
    if (dst != src) val_copy_plain(dst, src);
    after_assign(dst);
}

// Moves the string of a temporary into dst instead of copying it; the
// caller runs the special handling of dst.
void val_move(AwkValue* dst, AwkValue* src) {
    if (!src->cap || (dst->flags & V_SPECIAL)) {
        val_copy_plain(dst, src);
        return;
    }
    unsigned f = src->flags & ~(V_ARRAY | V_SPECIAL | V_WALKING | V_SHARED | V_PARAM | V_ASSIGNED | V_CONST);
    val_clear(dst);
    if (dst->cap) free(dst->str);
    dst->str = src->str;
    dst->len = src->len;
    dst->cap = src->cap;
    src->str = nullptr;
    src->cap = 0;
    src->len = 0;
    dst->flags = (dst->flags & KEEP_FLAGS) | V_ASSIGNED | f;
    dst->num = src->num;
    dst->gen = src->gen;
}

double val_num_convert(AwkValue* v) {
    if (!v->str || !v->len) {
        v->num = 0;
        v->flags = (v->flags & ~V_USER) | V_CACHED;
        return 0;
    }
    const char* end;
    double d = scan_number(v->str, &end);
    if (v->flags & V_USER) {
        if (end == v->str) {
            v->flags &= ~V_USER;
        } else {
            const char* p = end;
            while (*p == ' ' || *p == '\t' || *p == '\n' || (*p == '\\' && p[1] == '\n')) p += *p == '\\' ? 2 : 1;
            if (p != v->str + v->len) v->flags &= ~V_USER;
        }
    }
    v->num = d;
    v->flags |= V_CACHED;
    return d;
}

const char* val_str(AwkValue* v) {
    if (v->flags & V_NUMBER) {
        if ((v->flags & V_CACHED) && (v->gen == 0 || v->gen == awk.convfmt_gen)) return v->str;
        char buf[240];
        double n = v->num;
        size_t len = format_number(buf, awk.v_convfmt, n);
        if (v->flags & V_SHARED) {
            v->str = nullptr;
            v->cap = 0;
        }
        if (v->cap < len + 1) {
            size_t c = len + 1 < 32 ? 32 : len + 1;
            if (v->cap) free(v->str);
            v->str = static_cast<char*>(alloc_or_fail(c));
            v->cap = c;
        }
        memcpy(v->str, buf, len + 1);
        v->len = len;
        v->flags |= V_CACHED;
        v->gen = is_integral(n) ? 0 : awk.convfmt_gen;
        return v->str;
    }
    return v->str ? v->str : "";
}

size_t val_len(AwkValue* v) {
    if (v->flags & V_NUMBER) val_str(v);
    return v->str ? v->len : 0;
}

bool val_is_numeric(AwkValue* v) {
    val_num(v);
    return (v->flags & (V_NUMBER | V_USER)) || !(v->flags & V_ASSIGNED);
}

bool val_truth(AwkValue* v) {
    if (val_is_numeric(v)) return v->num != 0;
    return v->str && v->len;
}

AwkValue* val_array(AwkValue* v) {
    while ((v->flags & V_PARAM) && v->link && !(v->flags & V_ARRAY)) v = static_cast<AwkValue*>(v->link);
    if (!(v->flags & V_ARRAY)) {
        v->flags |= V_ARRAY;
        v->link = table_new();
    }
    return v;
}

AwkTable* val_table(AwkValue* v) { return static_cast<AwkTable*>(val_array(v)->link); }

AwkValue* global_var(const char* name) { return &table_find(awk.globals, name, strlen(name))->value; }

// ---- hash tables ----

// Tables grow at two items per bucket; big arrays keep growing past the
// fifth size so that counting over large inputs stays fast.
static const unsigned growth_sizes[] = {251, 1021, 4093, 16381, 65521, 262139, 1048573, 4194301, 16777213};
static constexpr unsigned GROWTHS = sizeof(growth_sizes) / sizeof(growth_sizes[0]);

static uint32_t hash_name(const char* s, size_t n) {
    uint32_t h = 0;
    for (size_t i = 0; i < n; i++) h = h * 63 + static_cast<unsigned char>(s[i]);
    return h;
}

AwkTable* table_new() {
    AwkTable* t = static_cast<AwkTable*>(zalloc_or_fail(sizeof(AwkTable)));
    t->size = 61;
    t->buckets = static_cast<AwkItem**>(zalloc_or_fail(t->size * sizeof(AwkItem*)));
    return t;
}

AwkItem* table_lookup(AwkTable* t, const char* name, size_t len) {
    uint32_t h = hash_name(name, len);
    for (AwkItem* it = t->buckets[h % t->size]; it; it = it->chain)
        if (it->hash == h && it->name_len == len && memcmp(it->name(), name, len) == 0) return it;
    return nullptr;
}

static void table_grow(AwkTable* t) {
    unsigned nsize = growth_sizes[t->growth_step++];
    AwkItem** nb = static_cast<AwkItem**>(zalloc_or_fail(nsize * sizeof(AwkItem*)));
    for (unsigned i = 0; i < t->size; i++) {
        AwkItem* it = t->buckets[i];
        while (it) {
            AwkItem* next = it->chain;
            unsigned b = it->hash % nsize;
            it->chain = nb[b];
            nb[b] = it;
            it = next;
        }
    }
    free(t->buckets);
    t->buckets = nb;
    t->size = nsize;
}

AwkItem* table_find(AwkTable* t, const char* name, size_t len) {
    uint32_t h = hash_name(name, len);
    for (AwkItem* it = t->buckets[h % t->size]; it; it = it->chain)
        if (it->hash == h && it->name_len == len && memcmp(it->name(), name, len) == 0) return it;
    t->count++;
    if (t->count > 2 * t->size && t->growth_step < GROWTHS) table_grow(t);
    AwkItem* it = static_cast<AwkItem*>(zalloc_or_fail(sizeof(AwkItem) + len + 1));
    it->hash = h;
    it->name_len = static_cast<uint32_t>(len);
    memcpy(it->name(), name, len);
    it->name()[len] = '\0';
    unsigned b = h % t->size;
    it->chain = t->buckets[b];
    t->buckets[b] = it;
    t->names_length += len + 1;
    return it;
}

static void item_free(AwkItem* it) {
    if (it->value.flags & V_ARRAY) table_free(static_cast<AwkTable*>(it->value.link));
    val_free(&it->value);
    free(it);
}

void table_remove(AwkTable* t, const char* name, size_t len) {
    uint32_t h = hash_name(name, len);
    for (AwkItem** pp = &t->buckets[h % t->size]; *pp; pp = &(*pp)->chain) {
        AwkItem* it = *pp;
        if (it->hash == h && it->name_len == len && memcmp(it->name(), name, len) == 0) {
            *pp = it->chain;
            t->count--;
            t->names_length -= len + 1;
            item_free(it);
            return;
        }
    }
}

void table_clear(AwkTable* t) {
    unsigned left = t->count;
    for (unsigned i = 0; i < t->size && left; i++) {
        AwkItem* it = t->buckets[i];
        while (it) {
            AwkItem* next = it->chain;
            item_free(it);
            left--;
            it = next;
        }
        t->buckets[i] = nullptr;
    }
    t->count = 0;
    t->names_length = 0;
}

void table_free(AwkTable* t) {
    if (!t) return;
    table_clear(t);
    free(t->buckets);
    free(t);
}
