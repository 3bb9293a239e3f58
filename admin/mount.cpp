// mount: attach filesystems from the command line or /etc/fstab, with
// loop devices for image files, CIFS and NFS sources, propagation changes,
// the read-only fallback and external mount helpers.
#include <mntent.h>
#include <netdb.h>
#include <sys/mount.h>

#include "admin/loopdev.h"
#include "core/omnibin.h"

// Sorts the command line into one of five jobs: mount a given source on a given target, list the
// mounts, change propagation, mount one entry looked up in a table, or with -a mount the fitting
// entries of the table. Mounting goes through mount_one(), which splits the options into kernel
// flags and a data string, picks the CIFS, NFS, loop, bind or plain way, and ends in
// mount_retry(), where the kernel is called. The functions share st, which mount_main() must reset
// before parse_options() or fs_type_list() uses it.
constexpr char MOUNT_OPTS[] = "^o:*t:rwanfvsiO:\0?2";
enum : unsigned {
    MNT_OPT_R = opt_bit(MOUNT_OPTS, 'r'),
    MNT_OPT_W = opt_bit(MOUNT_OPTS, 'w'),
    MNT_OPT_A = opt_bit(MOUNT_OPTS, 'a'),
    MNT_OPT_I = opt_bit(MOUNT_OPTS, 'i'),
};

// Private bits of the flags word, never given to the kernel.
enum : unsigned long { MNT_NOAUTO = 0x20000000, MNT_SWAP = 0x40000000, MNT_PRIVATE = MNT_NOAUTO | MNT_SWAP };

namespace {

// OPT_NONE marks a name that is recognised but changes no flag; being in the table keeps it out of
// the data string.
enum : unsigned char { OPT_NONE, OPT_SET, OPT_CLEAR };

struct MountOption {
    // The longest name, "make-runbindable", has 16 characters, so 17 just holds it with its
    // terminator. A longer name needs a larger array.
    char name[17];
    unsigned char action;
    unsigned long bits;
};

// Names must stay unique: the lookup in parse_options() does not stop at a match, so the last of
// two equal names would win.
constexpr MountOption mount_options[] = {
    {"loop", OPT_NONE, 0},
    {"defaults", OPT_NONE, 0},
    {"noauto", OPT_SET, MNT_NOAUTO},
    {"sw", OPT_SET, MNT_SWAP},
    {"swap", OPT_SET, MNT_SWAP},
    {"_netdev", OPT_NONE, 0},
    {"nosuid", OPT_SET, MS_NOSUID},
    {"suid", OPT_CLEAR, MS_NOSUID},
    {"dev", OPT_CLEAR, MS_NODEV},
    {"nodev", OPT_SET, MS_NODEV},
    {"exec", OPT_CLEAR, MS_NOEXEC},
    {"noexec", OPT_SET, MS_NOEXEC},
    {"sync", OPT_SET, MS_SYNCHRONOUS},
    {"dirsync", OPT_SET, MS_DIRSYNC},
    {"async", OPT_CLEAR, MS_SYNCHRONOUS},
    {"atime", OPT_CLEAR, MS_NOATIME},
    {"noatime", OPT_SET, MS_NOATIME},
    {"diratime", OPT_CLEAR, MS_NODIRATIME},
    {"nodiratime", OPT_SET, MS_NODIRATIME},
    {"relatime", OPT_SET, MS_RELATIME},
    {"norelatime", OPT_CLEAR, MS_RELATIME},
    {"strictatime", OPT_SET, MS_STRICTATIME},
    {"nostrictatime", OPT_CLEAR, MS_STRICTATIME},
    {"lazytime", OPT_SET, MS_LAZYTIME},
    {"nolazytime", OPT_CLEAR, MS_LAZYTIME},
    {"nosymfollow", OPT_SET, MS_NOSYMFOLLOW},
    {"mand", OPT_SET, MS_MANDLOCK},
    {"nomand", OPT_CLEAR, MS_MANDLOCK},
    {"loud", OPT_CLEAR, MS_SILENT},
    {"rbind", OPT_SET, MS_BIND | MS_REC},
    {"bind", OPT_SET, MS_BIND},
    {"move", OPT_SET, MS_MOVE},
    {"make-shared", OPT_SET, MS_SHARED},
    {"make-slave", OPT_SET, MS_SLAVE},
    {"make-private", OPT_SET, MS_PRIVATE},
    {"make-unbindable", OPT_SET, MS_UNBINDABLE},
    {"make-rshared", OPT_SET, MS_SHARED | MS_REC},
    {"make-rslave", OPT_SET, MS_SLAVE | MS_REC},
    {"make-rprivate", OPT_SET, MS_PRIVATE | MS_REC},
    {"make-runbindable", OPT_SET, MS_UNBINDABLE | MS_REC},
    {"ro", OPT_SET, MS_RDONLY},
    {"rw", OPT_CLEAR, MS_RDONLY},
    {"remount", OPT_SET, MS_REMOUNT},
};

// One of these bits on the command line, without a second operand, makes mount_main() change an
// existing mount instead of making one.
constexpr unsigned long PROPAGATION = MS_SHARED | MS_SLAVE | MS_PRIVATE | MS_UNBINDABLE;

// What the functions share during one run. rw_given is set afresh for each mount, while the type
// list is read once and kept.
struct MountState {
    unsigned opts;
    bool rw_given;  // -w or the option rw
    std::vector<std::string> fs_types;
    // Separate from fs_types so that a list found empty is not read again.
    bool fs_types_read;
};

StateRecord<MountState> st;

// The flags of a comma-separated option list applied to flags; the items
// the table does not know go to *data.
unsigned long parse_options(const char* list, unsigned long flags, std::string* data) {
    if (!list) return flags;
    std::string_view rest(list);
    // Items apply from left to right, so a later one overrides an earlier one: "ro,uid=5,rw"
    // leaves MS_RDONLY clear and puts "uid=5" in *data.
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        const MountOption* found = nullptr;
        for (const MountOption& o : mount_options)
            if (item.size() == strlen(o.name) && strncasecmp(item.data(), o.name, item.size()) == 0) found = &o;
        if (!found) {
            // Callers that want just the flags pass null, and unknown items are then dropped.
            if (data) {
                if (!data->empty()) *data += ',';
                *data += item;
            }
            continue;
        }
        if (found->action == OPT_SET) flags |= found->bits;
        if (found->action == OPT_CLEAR) flags &= ~found->bits;
        // A clear MS_RDONLY bit looks the same whether rw was asked for or nothing was said.
        // mount_retry() needs the difference, since an explicit rw forbids the read-only fallback.
        if (strcmp(found->name, "rw") == 0) st->rw_given = true;
    }
    return flags;
}

// Compares whole items and minds case, so "ro" is not found in "errors=remount-ro".
bool has_item(const std::string& list, std::string_view item) {
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (rest.substr(0, comma) == item) return true;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return false;
}

// Appends each item of add that list lacks.
void merge_mount_options(std::string* list, const char* add) {
    if (!add) return;
    // Appending matters because parse_options() lets later items win: "rw,noexec" with "noexec,ro"
    // added becomes "rw,noexec,ro", which mounts read-only.
    std::string_view rest(add);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (!item.empty() && !has_item(*list, item)) {
            if (!list->empty()) *list += ',';
            *list += item;
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
}

// Types for a mount without one: /etc/filesystems, then /proc/filesystems.
const std::vector<std::string>& fs_type_list() {
    if (st->fs_types_read) return st->fs_types;
    // Set before reading, so a missing file is not tried again on the next call.
    st->fs_types_read = true;
    for (const char* file : {"/etc/filesystems", "/proc/filesystems"}) {
        FILE* f = fopen(file, "r");
        if (!f) continue;
        while (char* line = fetch_line_chomp(f)) {
            char* p = line;
            while (*p == ' ' || *p == '\t') p++;
            // In /proc/filesystems "nodev" marks types that need no block device, which are no use
            // for probing one. "nodev proc" is skipped, while a tab followed by "ext4" gives
            // "ext4".
            bool skip = !*p || *p == '#' || *p == '*' || (strncmp(p, "nodev", 5) == 0 && (p[5] == ' ' || p[5] == '\t'));
            if (!skip) {
                p[strcspn(p, " \t")] = '\0';
                st->fs_types.emplace_back(p);
            }
            free(line);
        }
        fclose(f);
    }
    return st->fs_types;
}

int run_helper(const char* type, const char* source, const char* target, const std::string& data) {
    std::string name = std::string("mount.") + type;
    // The array borrows its pointers from name, data and the caller's strings, which must live
    // until run_command() returns.
    std::vector<char*> args = {const_cast<char*>(name.c_str()), const_cast<char*>(source), const_cast<char*>(target)};
    static char dash_o[] = "-o";
    if (!data.empty()) {
        args.push_back(dash_o);
        args.push_back(const_cast<char*>(data.c_str()));
    }
    args.push_back(nullptr);
    return run_command(args.data());
}

// One mount call, with the helper program and the read-only fallback.
int mount_retry(const char* source, const char* target, const char* type, unsigned long flags, const std::string& data,
                bool helper = true) {
    // Runs at most twice: the second pass has MS_RDONLY set, and that ends the loop on failure.
    // Returns 0, or -1 with errno from the kernel's refusal.
    for (;;) {
        if (mount(source, target, type, flags & ~MNT_PRIVATE, data.empty() ? nullptr : data.c_str()) == 0) return 0;
        int err = errno;
        // The helper is tried only after the kernel has refused, and it needs a type to form its
        // name. -i turns it off.
        if (helper && !(st->opts & MNT_OPT_I) && type && *type) {
            if (run_helper(type, source, target, data) == 0) return 0;
        }
        // Running the helper may change errno, but the fallback test below and the callers need
        // the mount call's own error.
        errno = err;
        // Only EACCES and EROFS hint at a write-protected source; with other errors a read-only
        // attempt is not made.
        if ((flags & MS_RDONLY) || st->rw_given || (err != EACCES && err != EROFS)) {
            if (err == EPERM) fail_msg("permission denied (are you root?)");
            return -1;
        }
        // mount_one() starts with MS_SILENT set, so this message appears only with the option
        // "loud".
        if (!(flags & MS_SILENT)) warn_msg("%s is write-protected, mounting read-only", source);
        flags |= MS_RDONLY;
    }
}

// "offset=N" or "sizelimit=N" taken out of the data string.
bool take_number_option(std::string* data, const char* name, uint64_t* value) {
    // The name includes its '='. With "offset=" the data "offset=4096,uid=5" gives the value 4096
    // and leaves "uid=5". If the item is repeated, the last value counts.
    size_t len = strlen(name);
    std::string out;
    bool ok = true;
    std::string_view rest(*data);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (item.size() > len && item.compare(0, len, name) == 0) {
            std::string num(item.substr(len));
            char* end;
            errno = 0;
            unsigned long long v = strtoull(num.c_str(), &end, 10);
            // strtoull() would accept leading blanks and a sign, turning "-1" into a huge number,
            // so the first character must be a digit. errno catches overflow.
            if (num.empty() || *end || errno || !(num[0] >= '0' && num[0] <= '9')) {
                warn_msg("bad option '%.*s'", static_cast<int>(item.size()), item.data());
                ok = false;
            }
            *value = v;
        } else if (!item.empty()) {
            if (!out.empty()) out += ',';
            out += item;
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    *data = out;
    return ok;
}

// Turns "//srv/pub/dir/sub" into the options "unc=\\srv\pub" and "prefixpath=dir/sub". Either kind
// of slash may separate the parts, and a source without a share name returns -1.
int mount_cifs(const char* source, const char* target, unsigned long flags, std::string data) {
    // The caller has checked that the source starts with two slashes.
    const char* p = source + 2;
    size_t server_len = strcspn(p, "/\\");
    if (!p[server_len] || !p[server_len + 1]) return -1;
    std::string server(p, server_len);
    const char* share = p + server_len + 1;
    size_t share_len = strcspn(share, "/\\");
    if (share_len == 0) return -1;
    std::string unc = "unc=\\\\" + server + "\\" + std::string(share, share_len);
    if (share[share_len] && share[share_len + 1]) unc += ",prefixpath=" + std::string(share + share_len + 1);
    merge_mount_options(&data, unc.c_str());
    HostAddress* addr = resolve_host(server.c_str(), 0, AF_UNSPEC, 0);
    if (!addr) return -1;
    // An ip= the user gave is kept. Otherwise the resolved address is added, and the comma before
    // it is right because data already holds unc= here.
    if (data.compare(0, 3, "ip=") != 0 && data.find(",ip=") == std::string::npos) {
        char* ip = numeric_host_text(&addr->u.sa, addr->len);
        if (ip) {
            data += ",ip=";
            data += ip;
            free(ip);
        }
    }
    free(addr);
    return mount_retry(source, target, "cifs", flags, data);
}

int mount_nfs(const char* source, const char* target, const char* type, unsigned long flags, std::string data) {
    std::string host;
    // An IPv6 address contains colons itself, so in brackets the host ends at ']' and not at the
    // first colon.
    if (source[0] == '[') {
        const char* close = strchr(source, ']');
        host.assign(source + 1, close ? static_cast<size_t>(close - source - 1) : 0);
    } else {
        host.assign(source, strcspn(source, ":"));
    }
    // With RESOLVE_FATAL a failed lookup does not come back, so addr is used unchecked, unlike in
    // mount_cifs().
    HostAddress* addr = resolve_host(host.c_str(), 0, AF_UNSPEC, RESOLVE_FATAL);
    char* ip = numeric_host_text(&addr->u.sa, addr->len);
    if (!ip) fail_msg("bad address '%s'", host.c_str());
    if (!data.empty()) data += ',';
    // The kernel's NFS client does not look up names and needs the server's numeric address in the
    // data.
    data += "addr=";
    data += ip;
    free(ip);
    free(addr);
    return mount_retry(source, target, type ? type : "nfs", flags, data);
}

// Returns 0 on success. The source's form is tested in a fixed order: '#', double slash, "host:",
// then a local path. from_fstab marks the -a run, where a busy target is no failure.
int mount_one(const char* source, const char* target, const char* type_text, const char* options, bool from_fstab) {
    std::string data;
    // Set anew for each mount because parse_options() only ever turns it on; otherwise one fstab
    // entry with rw would stop the read-only fallback for the entries after it.
    st->rw_given = st->opts & MNT_OPT_W;
    unsigned long flags = parse_options(options, MS_SILENT, &data);
    // A null type means the type is unknown and has to be found out below.
    const char* type = type_text && *type_text && strcmp(type_text, "auto") != 0 ? type_text : nullptr;

    // Mount-helper syntax: "prog#arg#..." runs prog arg ... target.
    if (strchr(source, '#')) {
        std::vector<std::string> parts;
        std::string cur;
        for (const char* p = source; *p; p++) {
            // In a run of '#' only the last one splits: "a##b" gives "a#" and "b". After 31 parts
            // the rest stays together as one argument.
            if (*p == '#' && p[1] != '#' && parts.size() < 31) {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur += *p;
            }
        }
        parts.push_back(cur);
        parts.emplace_back(target);
        std::vector<char*> args;
        // The pointers are taken once parts is complete, since adding to it could move the
        // strings.
        for (std::string& s : parts) args.push_back(s.data());
        args.push_back(nullptr);
        return run_command(args.data());
    }

    int rc;
    int err = 0;
    if ((source[0] == '/' && source[1] == '/') || (source[0] == '\\' && source[1] == '\\')) {
        if (!type || strcmp(type, "cifs") == 0) {
            rc = mount_cifs(source, target, flags, data);
            err = errno;
            goto done;
        }
    }
    // The prefix test lets "nfs4" through too. Bind and move are left out because their source is
    // a local path, which may contain a colon.
    if (!(flags & (MS_BIND | MS_MOVE)) && (!type || strncmp(type, "nfs", 3) == 0)) {
        const char* colon = strchr(source, ':');
        const char* slash = strchr(source, '/');
        // The colon must come before the first slash: "host:/export" is NFS, "/dev/a:b" is not.
        if (colon && (!slash || colon < slash)) {
            rc = mount_nfs(source, target, type, flags, data);
            err = errno;
            goto done;
        }
    }
    {
        // This block keeps the variables in a scope of their own, because C++ forbids the jumps to
        // done to cross their initialisation.
        char* loop = nullptr;
        int loop_fd = -1;
        struct stat sb;
        std::string loop_source;
        bool exists = stat(source, &sb) == 0;
        // A regular file is taken as a filesystem image and needs a loop device, except for bind,
        // move and remount, which do not read it as one.
        if (exists && S_ISREG(sb.st_mode) && !(flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
            uint64_t offset = 0, sizelimit = 0;
            // Both items are meant for the loop device, so they must leave data before the
            // filesystem sees it.
            if (!take_number_option(&data, "offset=", &offset) || !take_number_option(&data, "sizelimit=", &sizelimit))
                return -1;
            bool ro = flags & MS_RDONLY;
            loop = loop_attach(source, offset, sizelimit, &ro, &loop_fd);
            if (!loop) {
                if (errno == EPERM || errno == EACCES) fail_msg("permission denied (are you root?)");
                warn_errno("can't setup loop device");
                return -1;
            }
            // ro went in as the wish and may come back true, in which case the mount has to be
            // read-only as well.
            if (ro) flags |= MS_RDONLY;
            loop_source = loop;
        } else if (exists && S_ISDIR(sb.st_mode) && !type) {
            // A directory cannot hold an image, so "mount /a /b" without a type means a bind
            // mount.
            flags |= MS_BIND;
        }
        const char* src = loop ? loop_source.c_str() : source;
        rc = -1;
        err = 0;
        // Bind, move and remount need no type, so they take this branch too and make one attempt
        // with a null type instead of probing.
        if (type || (flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
            std::string types = type ? type : "";
            std::string_view rest(types);
            // A type such as "ext4,vfat" is tried item by item until one mounts. The test comes
            // last so that an empty list still gets its one attempt.
            do {
                size_t comma = rest.find(',');
                std::string one(rest.substr(0, comma));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                rc = mount_retry(src, target, one.empty() ? nullptr : one.c_str(), flags, data);
                err = errno;
            } while (rc != 0 && !rest.empty());
        } else {
            for (const std::string& t : fs_type_list()) {
                // Probing: a type from the list was not asked for, so its
                // helper program is not run.
                rc = mount_retry(src, target, t.c_str(), flags, data, false);
                err = errno;
                if (rc == 0) break;
            }
            // With nothing to probe no mount call was made and no error was saved, so one is
            // supplied for the message.
            if (fs_type_list().empty()) err = ENODEV;
        }
        // After a successful mount the device is in use and must stay. err was saved earlier, so
        // the cleanup may change errno.
        if (rc != 0 && loop) loop_detach(loop);
        if (loop_fd >= 0) close(loop_fd);
        free(loop);
    }
done:
    if (rc != 0) {
        // EBUSY during -a is taken to mean that the entry is already mounted.
        if (from_fstab && err == EBUSY) return 0;
        errno = err;
        if (rc < 0) warn_errno("mounting %s on %s failed", source, target);
    }
    return rc;
}

// The path made absolute and "." and ".." resolved as text.
std::string canonical_text(const char* path) {
    // Works on the text alone: the path need not exist and links are not followed.
    // "/mnt/../a//b/." becomes "/a/b".
    std::string full;
    if (path[0] != '/') {
        // getcwd() allocates the buffer here, so it is freed. If it fails, the path is taken
        // relative to "/".
        char* cwd = getcwd(nullptr, 0);
        full = cwd ? cwd : "";
        free(cwd);
        full += '/';
    }
    full += path;
    std::vector<std::string> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." at the root stays at the root.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool type_passes(const char* type, const char* filter) {
    if (!filter) return true;
    // A leading "no" turns the whole list round: "noext4,vfat" passes everything except ext4 and
    // vfat. A "no" repeated on later items changes nothing there.
    bool negate = strncmp(filter, "no", 2) == 0;
    if (negate) filter += 2;
    std::string list(filter);
    bool found = false;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (item.substr(0, 2) == "no") item.remove_prefix(2);
        if (item == type) found = true;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return negate ? !found : found;
}

bool options_pass(const char* entry_opts, const char* filter) {
    if (!filter) return true;
    std::string opts(entry_opts ? entry_opts : "");
    std::string_view rest(filter);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (!item.empty()) {
            // Here "no" belongs to its own item, and every item must hold: "_netdev,noro" wants
            // entries that have _netdev and lack ro.
            bool neg = item.substr(0, 2) == "no";
            if (neg ? has_item(opts, item.substr(2)) : !has_item(opts, item)) return false;
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return true;
}

bool already_mounted(const char* source, const char* target) {
    FILE* f = setmntent("/proc/mounts", "r");
    // Without the table the entry counts as not mounted; mount_one() still forgives EBUSY.
    if (!f) return false;
    struct stat src_st;
    bool src_dev = stat(source, &src_st) == 0 && S_ISBLK(src_st.st_mode);
    // /proc/mounts has absolute paths, so a target written "/mnt/" must become "/mnt" to match.
    std::string tgt = canonical_text(target);
    bool found = false;
    struct mntent ent;
    char buf[4096];
    while (!found && getmntent_r(f, &ent, buf, sizeof buf)) {
        if (strcmp(ent.mnt_dir, tgt.c_str()) != 0) continue;
        struct stat mst;
        // The same device may be listed under another name. Comparing the device number of the
        // mounted directory with that of the source finds it anyway.
        if (strcmp(ent.mnt_fsname, source) == 0 ||
            (src_dev && stat(ent.mnt_dir, &mst) == 0 && mst.st_dev == src_st.st_rdev))
            found = true;
    }
    endmntent(f);
    return found;
}

void list_mounts(const char* type_filter) {
    FILE* f = setmntent("/proc/mounts", "r");
    if (!f) fail_msg("no %s", "/proc/mounts");
    struct mntent ent;
    char buf[4096];
    // The type filter is compared whole here, not split at commas as with -a.
    while (getmntent_r(f, &ent, buf, sizeof buf))
        if (!type_filter || strcmp(ent.mnt_type, type_filter) == 0)
            printf("%s on %s type %s (%s)\n", ent.mnt_fsname, ent.mnt_dir, ent.mnt_type, ent.mnt_opts);
    endmntent(f);
}

}  // namespace

int mount_main(int, char** argv) {
    MountState& s = st.reset();
    clean_environment();
    // "--bind" and the like are -o options.
    ListNode* opt_list = nullptr;
    std::vector<char*> args;
    for (char** a = argv; *a; a++) {
        // "--bind" is stored as "bind". A bare "--" is left for opt_parse().
        if (a != argv && (*a)[0] == '-' && (*a)[1] == '-' && (*a)[2])
            list_append(&opt_list, *a + 2);
        else
            args.push_back(*a);
    }
    args.push_back(nullptr);
    const char *type_text = nullptr, *only_opts = nullptr;
    s.opts = opt_parse(args.data(), MOUNT_OPTS, &opt_list, &type_text, &only_opts);
    char** ops = args.data() + optind;
    std::string cmd_opts;
    for (ListNode* n = opt_list; n; n = n->next) {
        if (!cmd_opts.empty()) cmd_opts += ',';
        cmd_opts += n->str;
    }
    // -r and -w go last so that they override -o, and with both given -w wins.
    if (s.opts & MNT_OPT_R) cmd_opts += cmd_opts.empty() ? "ro" : ",ro";
    if (s.opts & MNT_OPT_W) {
        cmd_opts += cmd_opts.empty() ? "rw" : ",rw";
        s.rw_given = true;
    }

    // The mask makes an exit status of the result, so -1 becomes 255.
    if (ops[0] && ops[1]) return mount_one(ops[0], ops[1], type_text, cmd_opts.c_str(), false) & 0xff;
    if (!ops[0] && !(s.opts & MNT_OPT_A)) {
        list_mounts(type_text);
        return 0;
    }
    unsigned long flags = parse_options(cmd_opts.c_str(), MS_SILENT, nullptr);
    // A propagation change acts on an existing mount, so it needs just the mount point; source,
    // type and data stay empty.
    if (flags & PROPAGATION) {
        if (!ops[0]) print_usage_and_exit();
        if (mount("", ops[0], "", flags & ~MNT_PRIVATE, "") != 0) fail_errno_str(ops[0]);
        return 0;
    }
    // A remount starts from the options the mount has now, which /proc/mounts shows.
    const char* table = (flags & MS_REMOUNT) ? "/proc/mounts" : "/etc/fstab";
    FILE* f = setmntent(table, "r");
    if (!f) fail_errno("can't read '%s'", table);
    struct mntent ent;
    char buf[4096];
    if (ops[0]) {
        std::string canon = canonical_text(ops[0]);
        std::string src, tgt, type, opts;
        bool found = false;
        // There is no stop at the first match, so the last one wins; in /proc/mounts that is the
        // latest mount on the same target.
        while (getmntent_r(f, &ent, buf, sizeof buf)) {
            if (strcmp(ent.mnt_fsname, ops[0]) == 0 || strcmp(ent.mnt_dir, ops[0]) == 0 ||
                strcmp(ent.mnt_fsname, canon.c_str()) == 0 || strcmp(ent.mnt_dir, canon.c_str()) == 0) {
                found = true;
                // The entry's strings lie in buf, which the next read overwrites, so they are
                // copied.
                src = ent.mnt_fsname;
                tgt = ent.mnt_dir;
                type = ent.mnt_type;
                opts = ent.mnt_opts;
            }
        }
        endmntent(f);
        if (!found) fail_msg("can't find %s in %s", ops[0], table);
        merge_mount_options(&opts, cmd_opts.c_str());
        return mount_one(src.c_str(), tgt.c_str(), type.c_str(), opts.c_str(), false) & 0xff;
    }
    int failed = 0;
    while (getmntent_r(f, &ent, buf, sizeof buf)) {
        if (!type_passes(ent.mnt_type, type_text)) continue;
        unsigned long eflags = parse_options(ent.mnt_opts, 0, nullptr);
        if (eflags & (MNT_NOAUTO | MNT_SWAP)) continue;
        // Swap entries often carry just "defaults", so the type is checked as well as the options.
        if (strcasecmp(ent.mnt_type, "swap") == 0) continue;
        if (!options_pass(ent.mnt_opts, only_opts)) continue;
        if (already_mounted(ent.mnt_fsname, ent.mnt_dir)) continue;
        std::string opts = ent.mnt_opts;
        merge_mount_options(&opts, cmd_opts.c_str());
        if (mount_one(ent.mnt_fsname, ent.mnt_dir, ent.mnt_type, opts.c_str(), true) != 0) failed++;
    }
    endmntent(f);
    return failed;
}
