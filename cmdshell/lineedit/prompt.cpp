// Prompt escapes: \u user, \h \H host, \w \W directory, \$ and the time,
// byte escapes, and \[ \] around text that takes no room on the screen.
#include <climits>
#include <pwd.h>

#include "core/omnibin.h"
#include "cmdshell/lineedit/lineedit.h"

namespace {

// Expands the backslash escapes of a prompt into the text to print and works out the width of its
// last line. expand_prompt walks the string once and sends every piece through one lambda, which
// appends it and keeps the count. The directory escapes look variables up through the edit state's
// hook if it is set, otherwise in the environment.
const char* variable(const LineEditState* st, const char* name) {
    return st->hooks.get_variable ? st->hooks.get_variable(name) : getenv(name);
}

// An empty HOME counts as unset; the password entry of the effective user comes next, and an empty
// result means no home is known.
std::string home_directory(const LineEditState* st) {
    const char* home = variable(st, "HOME");
    if (home && *home) return home;
    struct passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The working directory with the home directory written as "~".
std::string short_directory(const LineEditState* st) {
    std::string dir;
    const char* pwd = variable(st, "PWD");
    if (pwd && *pwd) {
        dir = pwd;
    } else {
        char buf[PATH_MAX];
        dir = getcwd(buf, sizeof buf) ? buf : "(unknown)";
    }
    std::string home = home_directory(st);
    // With home /home/al, /home/al/src becomes ~/src but /home/alan stays, as its next byte is not
    // a slash. The size test keeps a home of "/" from matching every absolute path.
    if (home.size() > 1 && dir.compare(0, home.size(), home) == 0 &&
        (dir.size() == home.size() || dir[home.size()] == '/'))
        dir = "~" + dir.substr(home.size());
    return dir;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string expand_prompt(const LineEditState* st, const char* prompt, unsigned* width) {
    std::string out;
    unsigned visible = 0;
    bool hidden = false;  // inside \[ ... \]
    // A newline restarts the count even inside \[ \].
    auto add = [&](std::string_view text) {
        for (char c : text) {
            out.push_back(c);
            if (c == '\n')
                visible = 0;
            else if (!hidden)
                visible++;
        }
    };
    for (const char* p = prompt; *p; p++) {
        if (*p != '\\' || !p[1]) {
            add(std::string_view(p, 1));
            continue;
        }
        // Each case leaves p on the last byte it used, because the loop's own p++ steps past it.
        char c = *++p;
        switch (c) {
        case 't':
        case 'T':
        case '@':
        case 'A': {
            char buf[16];
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            strftime(buf, sizeof buf, "%H:%M:%S", &tm);
            add(buf);
            break;
        }
        case 'u': {
            struct passwd* pw = getpwuid(geteuid());
            add(pw ? pw->pw_name : std::to_string(geteuid()));
            break;
        }
        case 'h':
        case 'H': {
            char buf[256] = "";
            gethostname(buf, sizeof buf - 1);
            std::string host = buf;
            if (c == 'h') host = host.substr(0, host.find('.'));
            add(host);
            break;
        }
        case 'w':
        case 'W': {
            std::string dir = short_directory(st);
            // "/" is kept whole, since cutting after its slash would leave nothing; "~" has no
            // slash and stays.
            if (c == 'W' && dir != "/") {
                size_t slash = dir.rfind('/');
                if (slash != std::string::npos) dir = dir.substr(slash + 1);
            }
            add(dir);
            break;
        }
        case '$': add(geteuid() == 0 ? "#" : "$"); break;
        case '[': hidden = true; break;
        case ']': hidden = false; break;
        case 'x':
        case 'X': {
            int v = 0, n = 0;
            while (n < 2 && hex_digit(p[1]) >= 0) {
                v = v * 16 + hex_digit(*++p);
                n++;
            }
            // "\x41" gives 4 * 16 + 1 = 65, an A; zero or no digits give '?', which keeps NUL out
            // of the prompt.
            char b = v ? static_cast<char>(v) : '?';
            add(std::string_view(&b, 1));
            break;
        }
        default: {
            size_t used = 0;
            char b = c;
            if ((c >= '0' && c <= '7') || strchr("abefnrv\\", c)) {
                b = static_cast<char>(decode_escape(p, &used));
                if (b == 0) b = '?';
            }
            add(std::string_view(&b, 1));
            // used stays 0 for a byte that stands for itself, so p moves only over what
            // decode_escape took beyond the first byte.
            if (used > 1) p += used - 1;
            break;
        }
        }
    }
    if (width) *width = visible;
    return out;
}
