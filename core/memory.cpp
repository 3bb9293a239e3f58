// Checked allocation: every request either succeeds or ends the applet with
// "out of memory". Also the four-slot string ring and the string list.
#include <new>

#include "core/omnibin.h"

void* alloc_or_fail(size_t n) {
    void* p = malloc(n);
    if (!p && n) out_of_memory();
    return p;
}

void* zalloc_or_fail(size_t n) {
    void* p = alloc_or_fail(n);
    if (p) memset(p, 0, n);
    return p;
}

void* realloc_or_fail(void* p, size_t n) {
    void* q = realloc(p, n);
    if (!q && n) out_of_memory();
    return q;
}

char* strdup_or_fail(const char* s) {
    if (!s) return nullptr;
    char* p = strdup(s);
    if (!p) out_of_memory();
    return p;
}

char* strndup_or_fail(const char* s, size_t n) {
    char* p = strndup(s, n);
    if (!p) out_of_memory();
    return p;
}

void* memdup_or_fail(const void* p, size_t n) {
    void* q = alloc_or_fail(n);
    if (n) memcpy(q, p, n);
    return q;
}

char* asprintf_or_fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* out = nullptr;
    int r = vasprintf(&out, fmt, ap);
    va_end(ap);
    if (r < 0) out_of_memory();
    return out;
}

char* ring_string(char* s) {
    static char* ring[4];
    static unsigned slot;
    slot = (slot + 1) % 4;
    free(ring[slot]);
    ring[slot] = s;
    return s;
}

void list_append(ListNode** head, char* str) {
    while (*head) head = &(*head)->next;
    ListNode* n = static_cast<ListNode*>(zalloc_or_fail(sizeof(ListNode)));
    n->str = str;
    *head = n;
}

char* list_pop(ListNode** head) {
    ListNode* n = *head;
    if (!n) return nullptr;
    char* s = n->str;
    *head = n->next;
    free(n);
    return s;
}

// The standard containers and new allocate through these: a failure ends
// the applet like alloc_or_fail does instead of throwing bad_alloc, which
// nothing catches (it would abort). Replacing the operators costs nothing
// at start-up, unlike installing a new-handler. The nothrow forms still
// return null: their callers (stable_sort's buffer, for one) fall back.
void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) out_of_memory();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }

static void* aligned_or_null(size_t n, std::align_val_t a) {
    void* p = nullptr;
    size_t align = static_cast<size_t>(a) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(a);
    return posix_memalign(&p, align, n ? n : 1) == 0 ? p : nullptr;
}
void* operator new(size_t n, std::align_val_t a) {
    void* p = aligned_or_null(n, a);
    if (!p) out_of_memory();
    return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned_or_null(n, a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned_or_null(n, a); }

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
