// sysctl: show and set kernel parameters under /proc/sys, named with dots
// ("net.ipv4.ip_forward") or as paths; -p reads KEY = VALUE files.
#include "core/omnibin.h"

// Reads and writes kernel parameters as files, with /proc/sys as the working directory, so every
// path built here is relative to it. The entry point stores the options and picks one route: files
// of settings, the whole tree, or operands one by one. Keys pass through key_to_path before they
// are opened and through path_to_key before they are printed. The handlers return 0 or 1, and the
// callers OR these together, so one bad key doesn't stop the rest but still shows in the exit
// status.
constexpr char SYSCTL_OPTS[] = "+neAapwq";

enum : unsigned {
    OPT_NO_NAMES = opt_bit(SYSCTL_OPTS, 'n'),
    OPT_NO_UNKNOWN = opt_bit(SYSCTL_OPTS, 'e'),
    OPT_ALL_A = opt_bit(SYSCTL_OPTS, 'A'),
    OPT_ALL = opt_bit(SYSCTL_OPTS, 'a'),
    OPT_FILES = opt_bit(SYSCTL_OPTS, 'p'),
    OPT_WRITE = opt_bit(SYSCTL_OPTS, 'w'),
    OPT_QUIET = opt_bit(SYSCTL_OPTS, 'q'),
};

// Set once in sysctl_main before any handler runs; the handlers only read it.
static unsigned sysctl_opts;

static bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path below /proc/sys (the working directory) of a key. Dotted keys
// with a '/' after a dot use '/' for a dot inside a name; other dotted keys
// become a path one existing directory at a time, so names that hold dots
// (VLAN interfaces such as eth0.1) stay whole.
static std::string key_to_path(std::string key) {
    size_t slash = key.find('/');
    size_t dot = key.find('.');
    // The first separator decides the notation. "net.ipv4.conf.eth0/1.forwarding" starts with a
    // dot, so swapping the two characters gives "net/ipv4/conf/eth0.1/forwarding".
    if (slash != std::string::npos && dot < slash) {
        for (char& c : key) c = c == '.' ? '/' : c == '/' ? '.' : c;
        return key;
    }
    // Each pass turns one dot into a slash. "net.ipv4.ip_forward" becomes "net/ipv4.ip_forward",
    // since "net" is a directory but "net.ipv4" is not, and then "net/ipv4/ip_forward", which
    // exists and is returned.
    for (;;) {
        // A key that names an existing entry as it stands is complete.
        if (access(key.c_str(), F_OK) == 0) return key;
        size_t from = key.rfind('/');
        from = from == std::string::npos ? 0 : from + 1;
        size_t pos = key.size();
        bool converted = false;
        // Dots are tried from the right and only in the last component, so the longest directory
        // name wins. That keeps eth0.1 whole when such a directory exists.
        while ((pos = key.rfind('.', pos - 1)) != std::string::npos && pos >= from) {
            if (is_dir(key.substr(0, pos))) {
                key[pos] = '/';
                converted = true;
                break;
            }
            // Going on from position 0 would wrap pos - 1 round and start the search again from
            // the end.
            if (pos == 0) break;
        }
        if (!converted) return key;
    }
}

// Keys name entries below /proc/sys only: no absolute path, no "..".
static bool escapes_proc_sys(const std::string& path) {
    if (path.empty() || path[0] == '/') return true;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Whole components are compared, so "net/../x" is refused while a name such as "a..b"
        // passes.
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

static std::string path_to_key(std::string path) {
    // The same swap as in key_to_path, so a dot inside a name is printed as '/' and the printed
    // key can be given back as input.
    for (char& c : path) c = c == '.' ? '/' : c == '/' ? '.' : c;
    return path;
}

// name: the key as it was given, for a key that does not exist.
static int open_failure(const std::string& key, const char* name, bool setting) {
    // Relies on errno from the failed open, so nothing that may change it can come between. With
    // -e an unknown key is silent but still returns 1; a key that may not be read is skipped and
    // counts as success.
    if (errno == ENOENT) {
        if (!(sysctl_opts & OPT_NO_UNKNOWN)) warn_msg("error: '%s' is an unknown key", name ? name : key.c_str());
    } else if (errno == EACCES && !setting) {
        return 0;
    } else {
        warn_errno("error %sing key '%s'", setting ? "sett" : "read", key.c_str());
    }
    return 1;
}

static int unknown_key(const char* name) {
    if (!(sysctl_opts & OPT_NO_UNKNOWN)) warn_msg("error: '%s' is an unknown key", name);
    return 1;
}

static int set_key(const std::string& path, const char* value, const char* name) {
    // The check must precede the open, which would otherwise follow the path out of /proc/sys.
    if (escapes_proc_sys(path)) return unknown_key(name);
    std::string key = path_to_key(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return open_failure(key, name, true);
    size_t len = strlen(value);
    // Unlike a failed open, a failed write or close ends the program. A value is echoed only after
    // both have succeeded.
    if (write_fully(fd, value, len) != static_cast<ssize_t>(len)) fail_errno("error %sing key '%s'", "sett", key.c_str());
    if (close(fd) != 0) fail_errno("error %sing key '%s'", "sett", key.c_str());
    if (!(sysctl_opts & OPT_QUIET)) {
        if (!(sysctl_opts & OPT_NO_NAMES)) printf("%s = ", key.c_str());
        printf("%s\n", value);
    }
    return 0;
}

// Declared early because showing a key and walking a tree call each other.
static int show_key(const std::string& path, const char* name = nullptr);

static int show_file_cb(const char* path, const struct stat*, DirWalk*) {
    const char* p = path;
    // Walking "." yields paths such as "./kernel/x"; with the prefix left on, the key would print
    // as "/.kernel.x".
    if (p[0] == '.' && p[1] == '/') p += 2;
    // The walk's callback reports success as true, the reverse of the 0 that show_key returns;
    // show_tree turns the result back.
    return show_key(p) == 0;
}

static int show_tree(const std::string& path) {
    DirWalk walk;
    walk.flags = WALK_RECURSE;
    walk.file_cb = show_file_cb;
    return walk_tree(&walk, path.c_str()) ? 0 : 1;
}

static int show_key(const std::string& path, const char* name) {
    std::string key = path_to_key(path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EISDIR) return show_tree(path);
        return open_failure(key, name, false);
    }
    std::string value;
    char buf[4096];
    ssize_t n;
    while ((n = read_retry(fd, buf, sizeof buf)) > 0) value.append(buf, static_cast<size_t>(n));
    // close may change errno, so the read's error is kept for the message.
    int err = errno;
    close(fd);
    if (n < 0) {
        errno = err;
        warn_errno("error reading key '%s'", key.c_str());
        return 1;
    }
    // One output line per line of the value.
    size_t start = 0;
    // The final newline adds no extra line: "a\nb\n" prints two lines, each with the key in front.
    // An empty value prints nothing.
    while (start < value.size()) {
        size_t nl = value.find('\n', start);
        size_t end = nl == std::string::npos ? value.size() : nl;
        if (!(sysctl_opts & OPT_NO_NAMES)) printf("%s = ", key.c_str());
        printf("%.*s\n", static_cast<int>(end - start), value.data() + start);
        start = end + 1;
    }
    return 0;
}

// KEY=VALUE sets, KEY shows (in setting mode it is an error).
static int handle_operand(const char* arg, bool setting) {
    const char* eq = strchr(arg, '=');
    if (!eq) {
        if (setting) {
            warn_msg("error: '%s' must be of the form name=value", arg);
            return 1;
        }
        std::string path = key_to_path(arg);
        if (escapes_proc_sys(path)) return unknown_key(arg);
        if (is_dir(path)) return show_tree(path);
        return show_key(path, arg);
    }
    // Only the first '=' splits the operand, so the value may contain more of them; an operand
    // that starts with '=' has no key.
    if (eq == arg) {
        warn_msg("error: malformed setting '%s'", arg);
        return 1;
    }
    std::string name(arg, static_cast<size_t>(eq - arg));
    return set_key(key_to_path(name), eq + 1, name.c_str());
}

static std::string trim(const char* s) {
    while (*s == ' ' || *s == '\t') s++;
    std::string t = s;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    return t;
}

static int set_from_files(char** files) {
    static char default_file[] = "/etc/sysctl.conf";
    static char* defaults[] = {default_file, nullptr};
    if (!*files) files = defaults;
    // Relative file names belong to the caller's directory but keys to /proc/sys. This descriptor
    // lets the loop go back before it opens each file.
    UniqueFd cwd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cwd) fail_errno("can't open '%s'", ".");
    int status = 0;
    for (; *files; files++) {
        if (fchdir(cwd.get()) != 0) fail_errno_str("fchdir");
        // A file that can't be opened is recorded in the status, and the next one is still read.
        ConfigReader* r = config_open(*files, file_or_stdin);
        if (!r) {
            status = 1;
            continue;
        }
        chdir_or_fail("/proc/sys");
        char* tok[2];
        while (config_read_tokens(r, tok, tok_counts(2, 2) | TOK_EXTRA_COMMENT | TOK_COMMENT_AFTER_BLANKS, ";#=")) {
            std::string key = trim(tok[0]);
            std::string value = trim(tok[1]);
            if (key.empty()) {
                warn_msg("error: malformed setting '%s=%s'", key.c_str(), value.c_str());
                status = 1;
                continue;
            }
            status |= set_key(key_to_path(key), value.c_str(), key.c_str());
        }
        config_close(r);
    }
    if (fchdir(cwd.get()) != 0) fail_errno_str("fchdir");
    return status;
}

int sysctl_main(int, char** argv) {
    sysctl_opts = opt_parse(argv, SYSCTL_OPTS);
    argv += optind;
    // Must come before the change of directory, since the operands here are file names relative to
    // the caller's directory.
    if (sysctl_opts & OPT_FILES) return set_from_files(argv);
    chdir_or_fail("/proc/sys");
    if (sysctl_opts & (OPT_ALL | OPT_ALL_A)) return show_tree(".");
    if (!*argv) print_usage_and_exit();
    int status = 0;
    for (; *argv; argv++) status |= handle_operand(*argv, sysctl_opts & OPT_WRITE);
    return status;
}
