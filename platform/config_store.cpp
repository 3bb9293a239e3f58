// Lookups in the configuration store through libuci.
#include <cstring>

#include <uci.h>

#include "platform/platform.h"

namespace {

// Reads string options by path from a library context, through functions resolved once at run
// time. A caller opens a context, looks up values and closes it. Only opening checks that the
// library was bound; lookups and closing a non-null store use the table directly, so they depend
// on an earlier successful open.
struct StoreFunctions {
    decltype(&uci_alloc_context) alloc_context;
    decltype(&uci_lookup_ptr) lookup_ptr;
    decltype(&uci_free_context) free_context;
};
constexpr const char* store_symbols[] = {"uci_alloc_context", "uci_lookup_ptr", "uci_free_context"};
constexpr const char* store_libraries[] = {"libubox.so", "libuci.so"};
static_assert(sizeof(StoreFunctions) == sizeof store_symbols, "one symbol name per function");

const StoreFunctions* store_functions() {
    static StoreFunctions fns;
    static int state;  // 0 not tried, 1 bound, -1 missing
    if (state == 0) {
        void* slots[3];
        state = platform_bind(store_libraries, 2, store_symbols, slots, 3) ? 1 : -1;
        if (state == 1) memcpy(&fns, slots, sizeof fns);
    }
    return state == 1 ? &fns : nullptr;
}

}  // namespace

ConfigStore* config_store_open(bool* no_library) {
    const StoreFunctions* f = store_functions();
    *no_library = !f;
    return f ? reinterpret_cast<ConfigStore*>(f->alloc_context()) : nullptr;
}

const char* config_store_string(ConfigStore* store, const char* path) {
    // The lookup splits its argument in place.
    char buf[256];
    size_t n = strlen(path);
    // The longest path that fits is 255 characters plus its NUL; a longer one is treated as having
    // no value.
    if (n >= sizeof buf) return nullptr;
    memcpy(buf, path, n + 1);
    struct uci_ptr ptr = {};
    auto* ctx = reinterpret_cast<struct uci_context*>(store);
    if (store_functions()->lookup_ptr(ctx, &ptr, buf, true) != UCI_OK) return nullptr;
    // UCI_OK alone is not enough: the path may be only partly found, or name a list, and v.string
    // holds the value only for a string option.
    if (!(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) || !ptr.o || ptr.o->type != UCI_TYPE_STRING) return nullptr;
    return ptr.o->v.string;
}

void config_store_close(ConfigStore* store) {
    if (store) store_functions()->free_context(reinterpret_cast<struct uci_context*>(store));
}
