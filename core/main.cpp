// Process entry: the name the executable was started under picks the applet.
#include <sys/prctl.h>

#include "core/omnibin.h"

// The start-up path is marked hot (the linker puts hot code together at the
// front of the text, so a start maps few pages of the executable) and uses
// its own small string loops: each library function it called would cost a
// symbol lookup on every start.
[[gnu::hot]] static const char* base_name(const char* s) {
    const char* base = s;
    for (; *s; s++)
        if (*s == '/') base = s + 1;
    return base;
}

[[gnu::hot]] static bool starts_with(const char* s, const char* prefix) {
    while (*prefix && *s == *prefix) s++, prefix++;
    return !*prefix;
}

[[gnu::hot]] static bool same(const char* a, const char* b) { return starts_with(a, b) && !a[__builtin_strlen(b)]; }

// The kernel's name for a process started through /proc/self/exe; kept
// beside the applet tables, which every start reads anyway.
[[gnu::section(".data.rel.ro.applets")]] static const char exe_name[] = "exe";
[[gnu::section(".data.rel.ro.applets")]] static const char own_name[] = "omnibin";

[[gnu::hot]] int main(int argc, char** argv) {
    (void)argc;
    current_applet = own_name;
    // Started as omnibin itself, the applet name is the first argument.
    if (argv[0] && argv[1] && starts_with(base_name(argv[0]), own_name)) {
        // Firmware scripts make the links from these lists.
        if (same(argv[1], "--list")) list_applets(false);
        if (same(argv[1], "--list-full")) list_applets(true);
        argv++;
    }
    const char* name = argv[0] ? argv[0] : "";
    if (*name == '-') name++;  // login shells are started as "-sh"
    name = base_name(name);

    // Re-executed through /proc/self/exe, the kernel named us "exe".
    char comm[17] = {};
    if (prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(comm), 0, 0, 0) == 0 && same(comm, exe_name))
        prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);

    int index = lookup_applet(name);
    if (index >= 0) run_applet(index, name, argv);
    write_fully(2, name, strlen(name));
    write_fully(2, ": applet not found\n", 19);
    return 127;
}
