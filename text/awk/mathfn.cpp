// awk's mathematical functions, looked up the first time a program calls
// one. Only awk needs the math library; linking it would make every applet
// of this executable map and relocate it at each start.
#include <dlfcn.h>
#if __has_include(<gnu/lib-names.h>)
#include <gnu/lib-names.h>
#endif

#include "core/omnibin.h"
#include "text/awk/mathfn.h"

namespace {

const char* const math_names[MATH_COUNT] = {"sin", "cos", "atan2", "exp", "log", "sqrt", "pow"};
void* math_fns[MATH_COUNT];

// The libraries that may hold the functions when the C library itself
// does not (some C libraries carry them).
const char* const math_libraries[] = {
#ifdef LIBM_SO
    LIBM_SO,
#endif
    "libm.so.6", "libm.so.1", "libm.so",
};

void* math_fn(MathFn fn) {
    if (math_fns[fn]) return math_fns[fn];
    void* f = dlsym(RTLD_DEFAULT, math_names[fn]);
    static void* lib;
    for (size_t i = 0; !f && !lib && i < sizeof math_libraries / sizeof *math_libraries; i++)
        lib = dlopen(math_libraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!f && lib) f = dlsym(lib, math_names[fn]);
    if (!f) fail_msg("can't load the math library for %s()", math_names[fn]);
    return math_fns[fn] = f;
}

}  // namespace

double math_call(MathFn fn, double x) { return reinterpret_cast<double (*)(double)>(math_fn(fn))(x); }

double math_call(MathFn fn, double x, double y) {
    return reinterpret_cast<double (*)(double, double)>(math_fn(fn))(x, y);
}
