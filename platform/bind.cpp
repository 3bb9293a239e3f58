// Run-time binding of the platform libraries: only login and the password
// tools need them, and they may be absent (a build machine, a stripped-down
// image), so they are loaded with dlopen the first time a call needs them.
#include <dlfcn.h>
#include <string>

#include "platform/platform.h"

bool platform_bind(const char* const* libraries, size_t nlibs, const char* const* names, void** fns, size_t n) {
    void* last = nullptr;
    for (size_t i = 0; i < nlibs; i++) {
        // Earlier libraries stay loaded for the later ones' dependencies.
        last = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
#ifdef OMNIBIN_PLATFORM_LIBDIR
        // A test build also looks in the folder the libraries were built into.
        if (!last) last = dlopen((std::string(OMNIBIN_PLATFORM_LIBDIR "/") + libraries[i]).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!last) return false;
    }
    for (size_t i = 0; i < n; i++) {
        fns[i] = dlsym(last, names[i]);
        if (!fns[i]) return false;
    }
    return true;
}
