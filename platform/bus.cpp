// Calls on the system bus through libubus and libubox's message buffers.
#include <cstring>
#include <syslog.h>

#include <libubus.h>

#include "platform/platform.h"

namespace {

// Makes one method call with string arguments over the bus, through library functions resolved at
// run time into a table. The first call fills the table, and later calls reuse it or the
// remembered failure. Each call opens its own connection, finds the object's id, builds and sends
// the message, then frees both.
struct BusFunctions {
    decltype(&ubus_connect) connect;
    decltype(&ubus_lookup_id) lookup_id;
    decltype(&ubus_invoke_fd) invoke_fd;
    decltype(&ubus_free) free;
    decltype(&blob_buf_init) buf_init;
    decltype(&blobmsg_add_field) add_field;
    decltype(&blob_buf_free) buf_free;
};
// Same order as the members of BusFunctions: the addresses are copied over it as one block, and
// the assertion below compares only sizes.
constexpr const char* bus_symbols[] = {"ubus_connect", "ubus_lookup_id", "ubus_invoke_fd", "ubus_free",
                                       "blob_buf_init", "blobmsg_add_field", "blob_buf_free"};
// libubus must be last, since symbols are sought through the last handle; dlsym also searches its
// dependencies, which reaches the libubox names.
constexpr const char* bus_libraries[] = {"libubox.so", "libubus.so"};
static_assert(sizeof(BusFunctions) == sizeof bus_symbols, "one symbol name per function");

const BusFunctions* bus_functions() {
    static BusFunctions fns;
    static int state;  // 0 not tried, 1 bound, -1 missing
    if (state == 0) {
        void* slots[sizeof bus_symbols / sizeof *bus_symbols];
        state = platform_bind(bus_libraries, 2, bus_symbols, slots, sizeof bus_symbols / sizeof *bus_symbols) ? 1 : -1;
        if (state == 1) memcpy(&fns, slots, sizeof fns);
    }
    return state == 1 ? &fns : nullptr;
}

}  // namespace

void bus_call_strings(const char* object, const char* method, const char* const* names,
                      const char* const* values, size_t count, int timeout_ms) {
    const BusFunctions* f = bus_functions();
    struct ubus_context* ctx = f ? f->connect(nullptr) : nullptr;
    if (!ctx) {
        syslog(LOG_ERR, "Failed to connect to ubus");
        return;
    }
    uint32_t id;
    if (f->lookup_id(ctx, object, &id) != 0) {
        syslog(LOG_ERR, "Failed to find '%s' object", object);
        f->free(ctx);
        return;
    }
    struct blob_buf msg = {};
    f->buf_init(&msg, 0);
    // The length counts the terminating NUL, so "on" goes in as 3 bytes.
    for (size_t i = 0; i < count; i++)
        f->add_field(&msg, BLOBMSG_TYPE_STRING, names[i], values[i], strlen(values[i]) + 1);
    f->invoke_fd(ctx, id, method, msg.head, nullptr, nullptr, timeout_ms, -1);
    f->buf_free(&msg);
    f->free(ctx);
}
