// umount: detach filesystems named by mount point or device (a device
// unmounts every mount of it, most recent first), lazily or by force, all
// of them with -a, releasing loop devices with -d.
#include <algorithm>
#include <mntent.h>
#include <sys/mount.h>

#include "admin/loopdev.h"
#include "core/omnibin.h"

// Reads the mount table into a list, filters it by type and reverses it, then unmounts the whole
// list or the entries that match the arguments. Newest-first order matters because a later mount
// may sit inside an earlier one and keep it busy. Failures are merged into the exit status, so one
// of them does not stop the rest.
constexpr char UMOUNT_OPTS[] = "fldnrat:cvi";
enum : unsigned {
    UM_FORCE = opt_bit(UMOUNT_OPTS, 'f'),
    UM_LAZY = opt_bit(UMOUNT_OPTS, 'l'),
    UM_LOOP = opt_bit(UMOUNT_OPTS, 'd'),
    UM_REMOUNT = opt_bit(UMOUNT_OPTS, 'r'),
    UM_ALL = opt_bit(UMOUNT_OPTS, 'a'),
};

namespace {

struct MountEntry {
    std::string source, target, type;
    bool done;
};

// A null filter passes everything. A leading "no" negates the whole list, not just its first name:
// "noext4,xfs" rejects both ext4 and xfs.
bool type_passes(const char* type, const char* filter) {
    if (!filter) return true;
    bool negate = strncmp(filter, "no", 2) == 0;
    if (negate) filter += 2;
    std::string_view rest(filter);
    bool found = false;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (rest.substr(0, comma) == type) found = true;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return negate ? !found : found;
}

// Unmounts one entry (or a path without one); 0 or 1 for a failure.
int unmount_one(unsigned opts, const MountEntry* e, const char* path) {
    int flags = 0;
    if (opts & UM_FORCE) flags |= MNT_FORCE;
    if (opts & UM_LAZY) flags |= MNT_DETACH;
    const char* target = e ? e->target.c_str() : path;
    if (umount2(target, flags) == 0) {
        // The loop device is released after its filesystem is gone, and only a table entry tells
        // which device that was.
        if ((opts & UM_LOOP) && e && strncmp(e->source.c_str(), "/dev/loop", 9) == 0) loop_detach(e->source.c_str());
        return 0;
    }
    // errno still comes from umount2 here. A busy mount that can be made read-only counts as
    // success.
    if ((opts & UM_REMOUNT) && errno == EBUSY && e) {
        if (mount(e->source.c_str(), e->target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
            warn_msg("%s busy - remounted read-only", e->source.c_str());
            return 0;
        }
        warn_msg("can't remount %s read-only", e->source.c_str());
        return 1;
    }
    warn_errno("can't unmount %s", target);
    return 1;
}

}  // namespace

int umount_main(int, char** argv) {
    const char* type_filter = nullptr;
    unsigned opts = opt_parse(argv, UMOUNT_OPTS, &type_filter);
    argv += optind;
    std::vector<MountEntry> list;
    FILE* f = setmntent("/proc/mounts", "r");
    // Without the table, named paths can still be tried directly, but -a has nothing to work from.
    if (!f) {
        if (opts & UM_ALL) fail_errno("can't open '%s'", "/proc/mounts");
    } else {
        struct mntent ent;
        char buf[4096];
        while (getmntent_r(f, &ent, buf, sizeof buf))
            if (type_passes(ent.mnt_type, type_filter)) list.push_back({ent.mnt_fsname, ent.mnt_dir, ent.mnt_type, false});
        endmntent(f);
    }
    std::reverse(list.begin(), list.end());  // most recent first
    if (!(opts & UM_ALL) && !*argv) print_usage_and_exit();
    int status = 0;
    if (opts & UM_ALL) {
        for (MountEntry& e : list) status |= unmount_one(opts, &e, nullptr);
        return status;
    }
    for (; *argv; argv++) {
        char* real = realpath(*argv, nullptr);
        std::string path = real ? real : *argv;
        free(real);
        size_t i = 0;
        for (; i < list.size(); i++)
            if (!list[i].done && (list[i].target == path || list[i].source == path)) break;
        MountEntry* e = i < list.size() ? &list[i] : nullptr;
        // Marked even if the unmount then fails, so a repeated argument moves on to the next
        // match, such as an older mount stacked on the same directory.
        if (e) e->done = true;
        status |= unmount_one(opts, e, path.c_str());
        // A device: every further mount of it goes as well.
        for (size_t j = i + 1; e && j < list.size(); j++) {
            if (list[j].done || list[j].source != path) continue;
            list[j].done = true;
            status |= unmount_one(opts, &list[j], nullptr);
        }
    }
    return status;
}
