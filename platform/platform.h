// The router's platform services as the applets see them: the system bus
// (libubus), the configuration store (libuci) and the device event log
// (the vendor's liborv_logger). The libraries are loaded on first use, so
// the executable starts without them; each call says what it does when its
// library cannot be loaded.
#pragma once

#include <cstddef>

// One call of METHOD on the bus object OBJECT with string fields
// names[i] = values[i], through the default bus socket; the reply is not
// examined. A missing library or bus, or a missing object, is reported to
// syslog ("Failed to connect to ubus", "Failed to find '%s' object") and the
// call is skipped.
void bus_call_strings(const char* object, const char* method, const char* const* names,
                      const char* const* values, size_t count, int timeout_ms);

// The configuration store. config_store_open gives a context, or null with
// *no_library set when libuci cannot be loaded (the caller treats every key
// as absent) or cleared when the context cannot be allocated.
struct ConfigStore;
ConfigStore* config_store_open(bool* no_library);
// The string value of the option at path (extended syntax such as
// "pkg.@type[0].option"), or null when there is none. The text stays valid
// until the store is closed.
const char* config_store_string(ConfigStore* store, const char* path);
void config_store_close(ConfigStore* store);

// One event-log entry through the vendor library; without it the entry
// goes to syslog as "CATEGORY: TEXT". The text is cut to 1023 characters.
void log_db(const char* category, int code, int level, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// Loads the libraries in order (later ones may depend on earlier ones) and
// fills fns[i] with the symbol names[i] from the last one; false when any
// library or symbol is missing. Kept after the first try either way.
bool platform_bind(const char* const* libraries, size_t nlibs, const char* const* names, void** fns, size_t n);
