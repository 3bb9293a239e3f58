// Process entry: the name the executable was started under picks the applet.
#include <sys/prctl.h>

#include "core/omnibin.h"

static const char* base_name(const char* s) {
    const char* slash = strrchr(s, '/');
    return slash ? slash + 1 : s;
}

int main(int argc, char** argv) {
    (void)argc;
    current_applet = "omnibin";
    // Started as omnibin itself, the applet name is the first argument.
    if (argv[0] && argv[1] && strncmp(base_name(argv[0]), "omnibin", 7) == 0) {
        // Firmware scripts make the links from these lists.
        if (strcmp(argv[1], "--list") == 0) list_applets(false);
        if (strcmp(argv[1], "--list-full") == 0) list_applets(true);
        argv++;
    }
    const char* name = argv[0] ? argv[0] : "";
    if (*name == '-') name++;  // login shells are started as "-sh"
    name = base_name(name);

    // Re-executed through /proc/self/exe, the kernel named us "exe".
    char comm[17] = {};
    if (prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(comm), 0, 0, 0) == 0 && strcmp(comm, "exe") == 0)
        prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);

    int index = lookup_applet(name);
    if (index >= 0) run_applet(index, name, argv);
    write_fully(2, name, strlen(name));
    write_fully(2, ": applet not found\n", 19);
    return 127;
}
