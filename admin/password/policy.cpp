// The password policy keys of the configuration store.
#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

// The key's value as a decimal number; false when it is absent or not
// entirely a number.
bool policy_number(ConfigStore* store, const char* key, long* value) {
    if (!store) return false;
    char path[64];
    int n = snprintf(path, sizeof path, "password_policy.@policy[0].%s", key);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
    const char* text = config_store_string(store, path);
    if (!text || !*text) return false;
    char* end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end || errno) return false;
    *value = v;
    return true;
}

}  // namespace

int policy_int(ConfigStore* store, const char* key, int def) {
    long v;
    if (!policy_number(store, key, &v) || v < INT32_MIN || v > INT32_MAX) return def;
    return static_cast<int>(v);
}

int policy_bool(ConfigStore* store, const char* key, int def) {
    long v;
    if (!policy_number(store, key, &v) || (v != 0 && v != 1)) return def;
    return static_cast<int>(v);
}
