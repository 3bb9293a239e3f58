// id: print user and group ids (and names) of a user or of this process.
#include <grp.h>

#include "core/omnibin.h"

// Collects the real and effective ids and the supplementary groups, from the user and group
// databases for a named user or from this process's own credentials, and then prints them. id_main
// gathers everything first, so both sources share one printing half. print_user and print_group
// look up the name and leave the layout to print_id, whose bool travels back to become the exit
// status.
constexpr char ID_OPTS[] = "^rnugG\0?1:u--g:g--u:G--u:u--G:g--G:G--g:r?ugG:n?ugG";

enum : unsigned {
    OPT_REAL = opt_bit(ID_OPTS, 'r'),
    OPT_NAME = opt_bit(ID_OPTS, 'n'),
    OPT_USER = opt_bit(ID_OPTS, 'u'),
    OPT_GROUP = opt_bit(ID_OPTS, 'g'),
    OPT_GROUPS = opt_bit(ID_OPTS, 'G'),
};

// Prints prefix, the id and its name as the options ask; false when -n
// was given and the id has no name.
static bool print_id(const char* prefix, unsigned id, const char* name, unsigned opts) {
    if (prefix) fputs(prefix, stdout);
    if (!(opts & OPT_NAME) || !name) printf("%u", id);
    if (opts & OPT_NAME) {
        if (name) fputs(name, stdout);
        return name != nullptr;
    }
    if (!opts && name) printf("(%s)", name);
    return true;
}

static bool print_user(const char* prefix, uid_t uid, unsigned opts) {
    struct passwd* pw = getpwuid(uid);
    return print_id(prefix, uid, pw ? pw->pw_name : nullptr, opts);
}

static bool print_group(const char* prefix, gid_t gid, unsigned opts) {
    struct group* gr = getgrgid(gid);
    return print_id(prefix, gid, gr ? gr->gr_name : nullptr, opts);
}

int id_main(int, char** argv) {
    unsigned opts = opt_parse(argv, ID_OPTS);
    const char* user = argv[optind];
    uid_t ruid, euid;
    gid_t rgid, egid;
    std::vector<gid_t> groups;
    int count;
    if (user) {
        struct passwd* pw = getpwnam(user);
        if (!pw) {
            // The name lookup goes first, so an account whose name is all digits wins over the uid
            // of that number.
            unsigned v = strtou_errno(user);
            if (errno == 0) pw = getpwuid(v);
        }
        if (!pw) fail_msg("unknown user %s", user);
        ruid = euid = pw->pw_uid;
        rgid = egid = pw->pw_gid;
        std::string name = pw->pw_name;
        count = 64;
        groups.resize(64);
        // When 64 entries are too few, the call fails and stores the needed number in count: for
        // 70 groups the vector grows to 70 and the second call fills it.
        if (getgrouplist(name.c_str(), rgid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            count = getgrouplist(name.c_str(), rgid, groups.data(), &count) < 0 ? -1 : count;
        }
    } else {
        ruid = getuid();
        euid = geteuid();
        rgid = getgid();
        egid = getegid();
        groups.resize(64);
        count = getgroups(64, groups.data());
        // EINVAL means more than 64 groups; a size of 0 then asks for the number alone.
        if (count < 0 && errno == EINVAL) {
            count = getgroups(0, nullptr);
            if (count > 0) {
                groups.resize(static_cast<size_t>(count));
                count = getgroups(count, groups.data());
            }
        }
    }
    if (count < 0) flush_stdout_and_exit(1);
    // Drops the unused zero entries, which would otherwise print as group 0.
    groups.resize(static_cast<size_t>(count));

    bool named = true;
    if (opts & OPT_USER) {
        named = print_user(nullptr, (opts & OPT_REAL) ? ruid : euid, opts);
    } else if (opts & OPT_GROUP) {
        named = print_group(nullptr, (opts & OPT_REAL) ? rgid : egid, opts);
    } else if (opts & OPT_GROUPS) {
        named = print_group(nullptr, rgid, opts);
        // &= still makes the call after an earlier group had no name; && would stop the printing
        // there.
        if (egid != rgid) named &= print_group(" ", egid, opts);
        // rgid and egid are already out: with both 100 and groups 100, 4 and 27, the line reads
        // "100 4 27".
        for (gid_t g : groups)
            if (g != rgid && g != egid) named &= print_group(" ", g, opts);
    } else {
        print_user("uid=", ruid, opts);
        print_group(" gid=", rgid, opts);
        if (euid != ruid) print_user(" euid=", euid, opts);
        if (egid != rgid) print_group(" egid=", egid, opts);
        const char* prefix = " groups=";
        for (gid_t g : groups) {
            print_group(prefix, g, opts);
            prefix = ",";
        }
    }
    putchar('\n');
    flush_stdout_and_exit(named ? 0 : 1);
}
