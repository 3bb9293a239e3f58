// basename: strip the directory part and an optional suffix from names.
#include "core/omnibin.h"

constexpr char BASENAME_OPTS[] = "^+as:\0-1";

enum : unsigned { OPT_ALL = opt_bit(BASENAME_OPTS, 'a'), OPT_SUFFIX = opt_bit(BASENAME_OPTS, 's') };

// Writes the base name of file, less suffix; false (with the message) when
// the write fails.
static bool print_base_name(const char* file, const char* suffix) {
    size_t len = strlen(file);
    while (len > 1 && file[len - 1] == '/') len--;
    std::string_view path(file, len);
    size_t slash = path.rfind('/');
    std::string name(len > 1 && slash != std::string_view::npos ? path.substr(slash + 1) : path);
    if (suffix) {
        size_t n = strlen(suffix);
        if (n < name.size() && name.compare(name.size() - n, n, suffix) == 0) name.resize(name.size() - n);
    }
    name += '\n';
    errno = 0;
    if (write_fully(1, name.data(), name.size()) == static_cast<ssize_t>(name.size())) return true;
    if (errno == 0) errno = ENOSPC;  // a write of 0 bytes
    warn_errno_str("standard output");
    return false;
}

int basename_main(int, char** argv) {
    const char* suffix = nullptr;
    unsigned opts = opt_parse(argv, BASENAME_OPTS, &suffix);
    argv += optind;
    if (!(opts & (OPT_ALL | OPT_SUFFIX))) {
        if (argv[1] && argv[2]) print_usage_and_exit();
        return print_base_name(argv[0], argv[1]) ? 0 : 1;
    }
    int status = 0;
    // The first failed write is the one reported.
    for (; *argv; argv++)
        if (!print_base_name(*argv, suffix)) return 1;
    return status;
}
