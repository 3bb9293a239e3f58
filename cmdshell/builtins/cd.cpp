// cd (logical and physical) and pwd.
#include "cmdshell/builtins/builtins.h"

namespace {

// Builds the logical path: "." parts dropped, ".." takes the part before it.
std::string logical_path(const std::string& base, const std::string& dir) {
    // A relative dir is joined to base first, so foo/../bar from /a becomes /a/bar.
    std::string full = dir[0] == '/' ? dir : base + "/" + dir;
    bool two_slashes = full.size() >= 2 && full[0] == '/' && full[1] == '/' && (full.size() == 2 || full[2] != '/');
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        i = j + 1;
        // Empty parts come from leading, doubled or trailing slashes.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root there is nothing left to take away, so /../x becomes /x.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = two_slashes ? "/" : "";
    for (auto& p : parts) out += "/" + p;
    // With no parts left the result is the root, which must not come out as empty text.
    if (out.empty() || out == "/") out = two_slashes ? "//" : "/";
    return out;
}

std::string physical_cwd() {
    char buf[4096];
    // Empty text is returned when getcwd fails, for instance because the directory was removed or
    // its path does not fit in buf.
    if (getcwd(buf, sizeof buf)) return buf;
    return {};
}

// PWD is shown only when it is an absolute path without . or .. parts
// that leads to the working directory itself.
bool names_cwd(const char* pwd) {
    if (*pwd != '/') return false;
    for (const char* p = pwd; *p; p++) {
        if (*p != '/') continue;
        // Turns away /a/./b and /a/.. but lets /a/.hid pass, as the dots must make up the whole
        // part.
        if (p[1] == '.' && (p[2] == '/' || !p[2] || (p[2] == '.' && (p[3] == '/' || !p[3])))) return false;
    }
    struct stat a, b;
    // Device and inode together identify a directory, so a PWD that runs through symbolic links is
    // still accepted.
    return stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int cd_builtin(int argc, char** argv) {
    bool physical = false;
    int c;
    while ((c = builtin_getopt(argv, "LP")) != 0) physical = c == 'P';
    const char* target = bopt_index < argc ? argv[bopt_index] : nullptr;
    bool print = false;
    if (!target) {
        target = var_value_of("HOME");
        if (!target) target = "";
    } else if (strcmp(target, "-") == 0) {
        target = var_value_of("OLDPWD");
        if (!target) sh_error("OLDPWD not set");
        print = true;
    }
    std::string dir = target;
    if (dir.empty()) dir = ".";
    std::string chosen = dir;
    // Absolute paths and those starting with a . or .. part name their place outright and skip the
    // CDPATH search.
    bool direct = dir[0] == '/' || dir == "." || dir == ".." || dir.rfind("./", 0) == 0 || dir.rfind("../", 0) == 0;
    const char* pwd = var_value_of("PWD");
    std::string base = pwd && *pwd == '/' ? pwd : physical_cwd();
    bool found = false;
    if (!direct) {
        const char* cdpath = var_value_of("CDPATH");
        std::string cp = cdpath ? cdpath : "";
        size_t i = 0;
        // With CDPATH unset the body runs once with an empty element and tries dir itself. An
        // empty element within CDPATH likewise means the current directory.
        do {
            size_t j = cp.find(':', i);
            std::string el = cp.substr(i, j == std::string::npos ? std::string::npos : j - i);
            std::string cand = el.empty() ? dir : el + "/" + dir;
            struct stat st;
            if (stat(cand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                chosen = cand;
                // The user typed only part of this path, so the directory reached is shown.
                if (!el.empty()) print = true;
                found = true;
                break;
            }
            if (j == std::string::npos) break;
            i = j + 1;
        } while (cdpath);
    }
    (void)found;
    std::string newpwd;
    if (physical) {
        if (chdir(chosen.c_str()) < 0) sh_error("can't cd to %s", dir.c_str());
        newpwd = physical_cwd();
    } else {
        // Resolving .. in the text before chdir makes cd .. from /a/link lead to /a, wherever link
        // points. The physical branch leaves .. and links to the system and asks for the result
        // afterwards.
        newpwd = logical_path(base, chosen);
        if (chdir(newpwd.c_str()) < 0) sh_error("can't cd to %s", dir.c_str());
    }
    // Both variables change after chdir has succeeded, since sh_error does not return; a failed cd
    // leaves them as they were. base still holds the directory being left.
    assign_var("OLDPWD", base.c_str(), VAR_EXPORT);
    assign_var("PWD", newpwd.c_str(), VAR_EXPORT);
    hash_mark_recheck();
    if (print) out_write(newpwd + "\n");
    return 0;
}

int pwd_builtin(int argc, char** argv) {
    bool physical = false;
    int c;
    while ((c = builtin_getopt(argv, "LP")) != 0) physical = c == 'P';
    (void)argc;
    const char* pwd = var_value_of("PWD");
    // A PWD that fails the check, or is unset, gives way to what getcwd reports.
    std::string dir = !physical && pwd && names_cwd(pwd) ? pwd : physical_cwd();
    out_write(dir + "\n");
    return 0;
}
