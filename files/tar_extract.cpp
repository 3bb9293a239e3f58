// Reading tar archives: headers with their GNU long-name and pax records,
// listing, and extraction that never writes outside the directory it runs
// in. Data files replacing an existing file are written beside it and
// renamed over it only when complete.
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <climits>
#include <memory>

#include "core/omnibin.h"
#include "files/deflate.h"
#include "files/tar.h"

namespace {

// Reads an archive front to back through one buffer and lists, unpacks or skips each member.
// tar_extract calls read_tar_member_header until it returns false; long-name and pax entries only
// store text in ExtractState, which the next real member uses up. unpack_member checks the parent
// directories through prepare_parent before it writes. Hard links and symbolic links that could
// lead elsewhere are queued and made by create_pending_links after the last member. The reader's
// offset ties it together: padding is worked out from it, so the readers have to count each byte
// they consume.
constexpr size_t READ_BUF = 64 * 1024;

// Unread bytes are those from pos to len in buf. offset counts from the start of the archive
// stream, including bytes passed over by seeking.
struct ArchiveReader {
    int fd;
    size_t pos, len;
    uint64_t offset;  // bytes of the archive consumed
    bool no_seek;
    uint8_t buf[READ_BUF];
};

// A link to be made after all members have been read. The queue keeps archive order, so a hard
// link can name a link queued before it.
struct PendingLink {
    std::string name;
    std::string target;
    bool hard;
};

// size and data differ for members other than regular files: size is set to 0 for them, but data
// keeps the header's count, because those bytes still have to be passed over.
struct MemberInfo {
    std::string path;
    std::string link;
    mode_t mode;
    uint64_t uid, gid;
    int64_t size;      // data bytes of the member as listed
    int64_t data;      // data bytes that follow the header in the archive
    int64_t mtime;
    dev_t device;
};

// long_name and long_link apply to the next member only. ready_parent and ready_fd describe the
// same directory and are cleared together whenever a new symbolic link could change where that
// path leads.
struct ExtractState {
    TarSession* s;
    std::unique_ptr<ArchiveReader> r;
    std::string long_name, long_link;
    bool have_long_name, have_long_link;
    bool end_seen;
    std::vector<PendingLink> pending;
    std::string root;            // the real path of the target directory
    std::string ready_parent;    // a parent directory checked and created
    UniqueFd ready_fd;           // that directory, for creating files in it
    bool listing_tty;
    FILE* listing;
    bool is_root;
    mode_t umask_bits;
};

// A file being written; removed if the run ends before it is complete.
char partial_file[PATH_MAX];

void remove_partial_file() {
    if (partial_file[0]) unlink(partial_file);
    partial_file[0] = 0;
}

void set_partial_file(const std::string& path) {
    // A path that does not fit with its NUL is not recorded, so it would be left in place if the
    // run failed.
    if (path.size() < sizeof(partial_file)) memcpy(partial_file, path.c_str(), path.size() + 1);
}

// ---- archive input ----

bool reader_fill(ArchiveReader* r) {
    // This overwrites the buffer, so callers use it only when all earlier bytes are consumed. At
    // end of file it returns false and leaves the buffer empty.
    ssize_t n = read_retry(r->fd, r->buf, READ_BUF);
    if (n < 0) fail_errno_str("read error");
    r->pos = 0;
    r->len = static_cast<size_t>(n);
    return n > 0;
}

void reader_read(ArchiveReader* r, void* dst, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    while (n) {
        if (r->pos == r->len && !reader_fill(r)) fail_msg("short read");
        size_t k = std::min(n, r->len - r->pos);
        memcpy(d, r->buf + r->pos, k);
        r->pos += k;
        r->offset += k;
        d += k;
        n -= k;
    }
}

// The buffered bytes go first. If any of n is left after that, the buffer is empty and the
// descriptor stands exactly at offset, which is what makes a relative seek correct.
void reader_skip(ArchiveReader* r, uint64_t n) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, r->len - r->pos));
    r->pos += k;
    r->offset += k;
    n -= k;
    if (n > READ_BUF && !r->no_seek) {
        // Seeking past the end of a regular file succeeds, so a truncated archive shows up only as
        // a short read at the next header.
        if (lseek(r->fd, static_cast<off_t>(n), SEEK_CUR) >= 0) {
            r->offset += n;
            return;
        }
        if (errno != ESPIPE) fail_errno_str("seek failure");
        // A pipe cannot seek; remembering that avoids a failing call for each large member, and
        // the loop below reads the bytes instead.
        r->no_seek = true;
    }
    while (n) {
        if (!reader_fill(r)) fail_msg("short read");
        k = static_cast<size_t>(std::min<uint64_t>(n, r->len));
        r->pos = k;
        r->offset += k;
        n -= k;
    }
}

// Copies n bytes of member data to fd (or drops them when fd < 0).
void reader_copy(ArchiveReader* r, int fd, uint64_t n) {
    while (n) {
        // At most one buffer is written per round, so a member of any size needs no more memory
        // than the buffer.
        if (r->pos == r->len && !reader_fill(r)) fail_msg("short read");
        size_t k = static_cast<size_t>(std::min<uint64_t>(n, r->len - r->pos));
        if (fd >= 0) write_or_fail(fd, r->buf + r->pos, k);
        r->pos += k;
        r->offset += k;
        n -= k;
    }
}

// ---- listing ----

void mode_string(mode_t m, char out[11]) {
    out[0] = S_ISDIR(m) ? 'd' : S_ISLNK(m) ? 'l' : S_ISCHR(m) ? 'c' : S_ISBLK(m) ? 'b' : S_ISFIFO(m) ? 'p' : S_ISSOCK(m) ? 's' : '-';
    static constexpr char rwx[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++) out[1 + i] = (m & (0400 >> i)) ? rwx[i] : '-';
    // A special bit shares its column with an execute bit, and upper case shows that the execute
    // bit is off: 04755 gives "rwsr-xr-x", 04644 gives "rwSr--r--".
    if (m & S_ISUID) out[3] = (m & S_IXUSR) ? 's' : 'S';
    if (m & S_ISGID) out[6] = (m & S_IXGRP) ? 's' : 'S';
    if (m & S_ISVTX) out[9] = (m & S_IXOTH) ? 't' : 'T';
    out[10] = 0;
}

void print_text(ExtractState* e, const std::string& text) {
    if (!e->listing_tty) {
        fwrite(text.data(), 1, text.size(), e->listing);
        return;
    }
    // On a terminal, control bytes in a name could move the cursor or change settings, so those
    // below 32 are shown as "?". Output to a file or pipe keeps the exact bytes.
    for (char ch : text) fputc(static_cast<unsigned char>(ch) < 32 ? '?' : ch, e->listing);
}

void print_member_name(ExtractState* e, const MemberInfo& m) {
    print_text(e, m.path);
    fputc('\n', e->listing);
}

void print_member_long(ExtractState* e, const MemberInfo& m) {
    char mode[11];
    mode_string(m.mode, mode);
    time_t t = static_cast<time_t>(m.mtime);
    // Zeroing the structure gives defined fields to print even if localtime_r cannot convert the
    // time.
    struct tm tm {};
    localtime_r(&t, &tm);
    fprintf(e->listing, "%s %u/%u %9llu %4u-%02u-%02u %02u:%02u:%02u ", mode, static_cast<unsigned>(m.uid),
            static_cast<unsigned>(m.gid), static_cast<unsigned long long>(m.size), static_cast<unsigned>(tm.tm_year + 1900),
            static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
            static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
    print_text(e, m.path);
    if (!m.link.empty()) {
        fputs(" -> ", e->listing);
        print_text(e, m.link);
    }
    fputc('\n', e->listing);
}

// ---- safe paths ----

bool inside_root(const ExtractState* e, const char* real) {
    size_t n = e->root.size();
    if (e->root == "/") return true;
    // The byte after the prefix must end a component, otherwise "/home/ab" would count as inside
    // "/home/a". The root "/" is handled above because it already ends in the slash this test
    // looks for.
    return strncmp(real, e->root.c_str(), n) == 0 && (real[n] == 0 || real[n] == '/');
}

// Checks that the directories leading to path do not pass through a symbolic
// link to somewhere outside the target directory, then (for a path to be
// written) creates the missing ones. False, after a message naming member,
// when path must not be used.
bool prepare_parent(ExtractState* e, const std::string& path, const std::string& member, bool create = true) {
    // A bare name has no parent to check. For a directory member such as "a/b/" the last slash is
    // the trailing one, so "a/b" itself is checked and made here.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // Consecutive members often share a directory, so the last one handled is not walked again.
    // The shortcut is limited to creating calls, as only they set ready_parent.
    if (parent.empty() || (create && parent == e->ready_parent)) return true;
    bool creating = false;
    for (size_t i = 0; i <= parent.size(); i++) {
        if (i < parent.size() && parent[i] != '/') continue;
        // Empty components, from a leading or doubled slash, are passed over.
        if (i == 0 || parent[i - 1] == '/') continue;
        std::string prefix = parent.substr(0, i);
        struct stat st;
        // Each prefix is looked at from the top down. lstat is needed because stat would follow a
        // symbolic link and hide it.
        if (!creating && lstat(prefix.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // A link is accepted when its resolved target lies under the root, so an existing
                // link between two directories of the tree still works.
                char real[PATH_MAX];
                if (!realpath(prefix.c_str(), real) || !inside_root(e, real)) {
                    warn_msg("%s: refusing to %s through symlink '%s'", member.c_str(), create ? "write" : "link",
                             prefix.c_str());
                    e->s->errors++;
                    return false;
                }
            }
            continue;
        }
        // For a hard link target nothing is created; if a directory is missing, the later link
        // call reports it.
        if (!create) return true;
        creating = true;  // everything below a missing directory is made here
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) break;
    }
    if (create) {
        e->ready_parent = parent;
        e->ready_fd.reset(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return true;
}

// ---- extraction ----

void set_owner_mode_time_fd(ExtractState* e, int fd, const MemberInfo& m, bool fresh) {
    // A failed change of owner is ignored on purpose of the cast: ordinary users usually may not
    // give files away, and the data is still wanted.
    if (!(e->s->opts & TAR_OPT_NO_OWNER)) (void)!fchown(fd, static_cast<uid_t>(m.uid), static_cast<gid_t>(m.gid));
    // A new file already has the bits the creation mask let through; a
    // change of owner clears the set-id bits, so those are set again.
    if (e->is_root && ((m.mode & 07777 & e->umask_bits) || (m.mode & 06000) || !fresh)) fchmod(fd, m.mode & 07777);
    // Times go last, after the data, since writing would set the modification time to now.
    struct timespec times[2] = {{static_cast<time_t>(m.mtime), 0}, {static_cast<time_t>(m.mtime), 0}};
    futimens(fd, times);
}

void set_owner_mode_time_path(ExtractState* e, const char* path, const MemberInfo& m) {
    // The path variants are used for device nodes and FIFOs, where opening the node to get a
    // descriptor could block or act on the device.
    if (!(e->s->opts & TAR_OPT_NO_OWNER)) (void)!lchown(path, static_cast<uid_t>(m.uid), static_cast<gid_t>(m.gid));
    if (e->is_root) chmod(path, m.mode & 07777);
    struct timespec times[2] = {{static_cast<time_t>(m.mtime), 0}, {static_cast<time_t>(m.mtime), 0}};
    utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

// Creates a new file, relative to the checked parent directory when there
// is one (saving the lookup of the whole path for every member).
int create_in_parent(ExtractState* e, const std::string& path, mode_t mode) {
    size_t slash = path.find_last_of('/');
    // The cached descriptor is used only if the text before the last slash equals ready_parent.
    // Something like "a//b" does not match and falls back to opening the whole path.
    if (slash != std::string::npos && e->ready_fd && slash + 1 < path.size() &&
        path.compare(0, slash, e->ready_parent) == 0 && e->ready_parent.size() == slash)
        return openat(e->ready_fd.get(), path.c_str() + slash + 1, O_WRONLY | O_CREAT | O_EXCL, mode);
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
}

void extract_regular(ExtractState* e, const MemberInfo& m) {
    const char* path = m.path.c_str();
    std::string temp;
    int fd;
    if (e->s->opts & TAR_OPT_KEEP) {
        // With this option an existing path is an error: O_EXCL makes the open fail, and the
        // replacement steps below are not tried.
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL, m.mode & 07777);
        if (fd < 0) fail_errno("can't open '%s'", path);
    } else if ((fd = create_in_parent(e, m.path, m.mode & 07777)) < 0) {
        struct stat st;
        if (errno == EEXIST && lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) {
            // Replace an existing file only with a complete one.
            size_t slash = m.path.find_last_of('/');
            // The temporary file has to be in the same directory, because rename cannot cross file
            // systems.
            temp = (slash == std::string::npos ? std::string() : m.path.substr(0, slash + 1)) + ".tar.XXXXXX";
            fd = mkstemp(temp.data());
            if (fd < 0) fail_errno("can't open '%s'", path);
            // mkstemp creates the file with mode 0600 and knows nothing of the member's mode, so
            // the mask is applied by hand: 0666 with umask 022 becomes 0644.
            fchmod(fd, m.mode & 07777 & ~e->umask_bits);
        } else {
            if (unlink(path) != 0 && errno != ENOENT) fail_errno("can't remove old file %s", path);
            fd = open(path, O_WRONLY | O_CREAT | O_EXCL, m.mode & 07777);
            if (fd < 0) fail_errno("can't open '%s'", path);
        }
    }
    // Registering before the first byte is copied means that a short read or a full disk does not
    // leave half a file behind.
    set_partial_file(temp.empty() ? m.path : temp);
    reader_copy(e->r.get(), fd, static_cast<uint64_t>(m.data));
    set_owner_mode_time_fd(e, fd, m, temp.empty());
    if (close(fd) != 0) fail_errno("%s", path);
    if (!temp.empty() && rename(temp.c_str(), path) != 0) fail_errno("can't rename '%s'", temp.c_str());
    // The file is complete and under its final name; leaving the entry set would delete it if a
    // later member failed.
    partial_file[0] = 0;
}

void unpack_member(ExtractState* e, MemberInfo& m) {
    TarSession* s = e->s;
    if (s->opts & TAR_OPT_TO_STDOUT) {
        // Only plain file data reaches standard output. For other members the descriptor is -1, so
        // their bytes are consumed and dropped.
        reader_copy(e->r.get(), S_ISREG(m.mode) && m.link.empty() ? STDOUT_FILENO : -1, static_cast<uint64_t>(m.data));
        return;
    }
    // Hard links are stored as regular members with a link name, and the header step has set their
    // size to 0, which tells them from files with data.
    bool hard = S_ISREG(m.mode) && m.size == 0 && !m.link.empty();
    const char* path = m.path.c_str();
    if (m.path.empty() || !prepare_parent(e, m.path, m.path)) {
        reader_skip(e->r.get(), static_cast<uint64_t>(m.data));
        return;
    }
    if (hard) {
        // Stored names were sanitized when unpacked, so the target needs the same treatment to
        // find the file: "/a/b" was extracted as "a/b".
        m.link = sanitize_member_path(s, m.link.c_str());
        if (m.link == m.path) return;  // a link to itself: keep the file
    }
    if (S_ISREG(m.mode) && !hard) {
        extract_regular(e, m);
        return;
    }
    reader_skip(e->r.get(), static_cast<uint64_t>(m.data));
    // An old entry is removed first because symlink, link and mknod fail on an existing path.
    // Directories are exempt, so an existing one is kept and filled.
    if (!(s->opts & TAR_OPT_KEEP) && !S_ISDIR(m.mode) && unlink(path) != 0 && errno != ENOENT)
        fail_errno("can't remove old file %s", path);
    if (hard) {
        e->pending.push_back({m.path, m.link, true});
        return;
    }
    if (S_ISLNK(m.mode)) {
        // A link that could lead out of the directory is made after every
        // other member, so nothing is ever written through it.
        if (m.link[0] == '/' || m.link.find("..") != std::string::npos) {
            e->pending.push_back({m.path, m.link, false});
            return;
        }
        if (symlink(m.link.c_str(), path) != 0) fail_errno("can't create %slink '%s' to '%s'", "sym", path, m.link.c_str());
        // The new link may now stand where a directory on the cached path was checked, so the next
        // member has to check its parents again.
        e->ready_parent.clear();
        e->ready_fd.reset();
        return;
    }
    if (S_ISDIR(m.mode)) {
        if (mkdir(path, m.mode & 07777) != 0 && errno != EEXIST && errno != EISDIR) {
            warn_errno("can't make dir %s", path);
            return;
        }
        // Through a descriptor that refuses a symbolic link in its place.
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            set_owner_mode_time_fd(e, fd, m, false);
            close(fd);
        }
        return;
    }
    if (S_ISFIFO(m.mode) || S_ISCHR(m.mode) || S_ISBLK(m.mode) || S_ISSOCK(m.mode)) {
        // Making device nodes normally needs root, so a failure is only a warning and the
        // remaining members are still unpacked.
        if (mknod(path, m.mode, m.device) != 0) {
            warn_errno("can't create node %s", path);
            return;
        }
        set_owner_mode_time_path(e, path, m);
        return;
    }
    fail_msg("unrecognized file type");
}

void create_pending_links(ExtractState* e) {
    for (const PendingLink& l : e->pending) {
        // Parents are checked again here, since links made earlier in this loop may now be part of
        // the path. A hard link's target is checked too, as linking through a symbolic link could
        // reach a file outside the root.
        if (!prepare_parent(e, l.name, l.name) || (l.hard && !prepare_parent(e, l.target, l.name, false))) continue;
        int r = l.hard ? link(l.target.c_str(), l.name.c_str()) : symlink(l.target.c_str(), l.name.c_str());
        if (r != 0) fail_errno("can't create %slink '%s' to '%s'", l.hard ? "hard" : "sym", l.name.c_str(), l.target.c_str());
        if (!l.hard) {
            e->ready_parent.clear();
            e->ready_fd.reset();
        }
    }
}

// ---- headers ----

void pax_record(void* user, std::string_view key, std::string_view value) {
    ExtractState* e = static_cast<ExtractState*>(user);
    if (key == "path") {
        // The value is a view into the caller's record buffer, which is gone when the header step
        // returns, so it has to be copied.
        e->long_name.assign(value);
        e->have_long_name = true;
    } else if (key == "linkpath") {
        e->long_link.assign(value);
        e->have_long_link = true;
    }
}

void pax_ignore(void*, std::string_view, std::string_view) {}

// Reads the data of a long-name entry as text.
std::string read_long_text(ExtractState* e, int64_t size) {
    if (size > TAR_LONG_NAME_MAX) fail_msg("bad archive");
    std::string text(static_cast<size_t>(size), '\0');
    reader_read(e->r.get(), text.data(), text.size());
    // The stored size counts the closing NUL, so the text is cut at the first NUL to give the bare
    // name.
    text.resize(strlen(text.c_str()));
    return text;
}

// One step of the archive; false after the end.
bool read_tar_member_header(ExtractState* e) {
    ArchiveReader* r = e->r.get();
    // Padding is skipped here, before each header, and not after each member. After a first member
    // of 700 bytes the offset is 1212, which is 188 into a block, so 324 bytes are skipped to
    // reach 1536.
    reader_skip(r, (TAR_BLOCK - r->offset % TAR_BLOCK) % TAR_BLOCK);
    uint8_t block[TAR_BLOCK];
    reader_read(r, block, TAR_BLOCK);
    // Two end blocks in a row finish the archive; a single one followed by a member is tolerated.
    // With a long name pending, an empty name field is valid, so the block is decoded as a header.
    if (tar_is_end_block(block) && !e->have_long_name) {
        if (!e->end_seen) {
            e->end_seen = true;
            return true;
        }
        while (r->pos < r->len || reader_fill(r)) r->pos = r->len;  // drain what follows
        return false;
    }
    // Any real header restarts the count of end blocks.
    e->end_seen = false;
    TarHeaderFields f;
    switch (tar_decode_header(block, &f)) {
    case TAR_HEADER_BAD_MAGIC: fail_msg("invalid tar magic");
    case TAR_HEADER_BAD_CHECKSUM: fail_msg("invalid tar header checksum");
    case TAR_HEADER_BAD_NUMBER: fail_msg("corrupted octal value in tar header");
    default: break;
    }
    MemberInfo m;
    m.uid = f.uid;
    m.gid = f.gid;
    m.mtime = f.mtime;
    m.size = m.data = f.size;
    m.device = f.has_device ? makedev(static_cast<unsigned>(f.devmajor), static_cast<unsigned>(f.devminor)) : 0;
    mode_t type;
    switch (f.typeflag) {
    case '0': case '7': type = S_IFREG; break;
    case '1': type = S_IFREG; break;
    case '2': type = S_IFLNK; break;
    case '3': type = S_IFCHR; break;
    case '4': type = S_IFBLK; break;
    case '5': type = S_IFDIR; break;
    case '6': type = S_IFIFO; break;
    // These entries return true without touching member state, so a name and a link target can
    // both be collected before the member they belong to.
    case 'L':
        e->long_name = read_long_text(e, f.size);
        e->have_long_name = true;
        return true;
    case 'K':
        e->long_link = read_long_text(e, f.size);
        e->have_long_link = true;
        return true;
    case 'x': case 'g': {
        if (f.size > TAR_PAX_MAX) {
            warn_msg("warning: skipping header '%c'", f.typeflag);
            reader_skip(r, static_cast<uint64_t>(f.size));
            return true;
        }
        std::string data(static_cast<size_t>(f.size), '\0');
        reader_read(r, data.data(), data.size());
        // Only 'x' records apply to the next member. Records of a global 'g' header are still
        // parsed, so a malformed one is reported, but their values are dropped.
        if (!tar_parse_pax(data.data(), data.size(), f.typeflag == 'x' ? pax_record : pax_ignore, e))
            warn_msg("malformed extended header, skipped");
        return true;
    }
    case 'V':
        warn_msg("warning: skipping header '%c'", f.typeflag);
        reader_skip(r, static_cast<uint64_t>(f.size));
        return true;
    default:
        fail_msg("unknown typeflag: 0x%x", static_cast<unsigned>(static_cast<unsigned char>(f.typeflag)));
    }
    if (f.typeflag != '0' && f.typeflag != '7') m.size = 0;
    m.mode = type | f.mode;
    // A long name or link target replaces the header field, which may hold only a shortened form
    // of it.
    m.path = e->have_long_name ? e->long_name : f.name;
    m.link = e->have_long_link ? e->long_link : f.linkname;
    // Clearing happens even if the member is then not selected, otherwise its long name would pass
    // to the following member.
    e->have_long_name = e->have_long_link = false;
    e->long_name.clear();
    e->long_link.clear();
    m.path = sanitize_member_path(e->s, m.path.c_str());

    std::string key = m.path;
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    if (!member_selected(e->s, key)) {
        reader_skip(r, static_cast<uint64_t>(m.data));
        return true;
    }
    if (e->s->verbose >= 2) print_member_long(e, m);
    else if (e->s->verbose == 1) print_member_name(e, m);
    if (e->s->opts & (TAR_OPT_EXTRACT | TAR_OPT_TO_STDOUT)) unpack_member(e, m);
    else reader_skip(r, static_cast<uint64_t>(m.data));
    return true;
}

// Runs the gzip decoder in a child that writes the archive into a pipe.
void spawn_decompressor(TarSession* s) {
    int p[2];
    pipe_or_fail(p);
    // The child starts with empty stdio buffers, so it holds no copy of pending output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail_errno_str("fork");
    if (pid == 0) {
        close(p[0]);
        GzipDecodeState st{s->archive_fd, p[1], false, 0};
        _exit(gzip_decode_stream(&st) < 0 ? 1 : 0);
    }
    // If the parent kept the write end open, its reads would never reach the end of the stream.
    close(p[1]);
    if (s->archive_fd != STDIN_FILENO) close(s->archive_fd);
    s->archive_fd = p[0];
    s->child = pid;
}

}  // namespace

int tar_extract(TarSession* s) {
    // This replaces archive_fd with the pipe, so it must run before the reader takes its
    // descriptor.
    if (s->opts & TAR_OPT_GZIP) spawn_decompressor(s);
    ExtractState e{};
    e.s = s;
    e.r = std::make_unique<ArchiveReader>();
    e.r->fd = s->archive_fd;
    e.listing = (s->opts & TAR_OPT_TO_STDOUT) ? stderr : stdout;  // keep extracted data clean
    e.listing_tty = isatty(fileno(e.listing));
    e.is_root = geteuid() == 0;
    // The mask can only be read by setting it, so it is put back at once.
    e.umask_bits = umask(0);
    umask(e.umask_bits);
    if (s->opts & TAR_OPT_EXTRACT) {
        char real[PATH_MAX];
        // The directory change has already happened, so this is the real target directory.
        // Resolving it fully lets inside_root compare it with other realpath results as plain
        // text.
        if (!realpath(".", real)) fail_errno_str(".");
        e.root = real;
    }
    partial_file[0] = 0;
    exit_hook = remove_partial_file;
    while (read_tar_member_header(&e)) {}
    create_pending_links(&e);
    for (const TarPattern& inc : s->includes) {
        // An include that an exclude pattern also covers could not have matched, so it is not
        // reported as missing.
        if (inc.matched) continue;
        bool excluded = false;
        for (const TarPattern& x : s->excludes)
            if (pattern_matches_leading_components(x.text, inc.text)) excluded = true;
        if (!excluded) fail_msg("%s: not found in archive", inc.text.c_str());
    }
    exit_hook = nullptr;
    int status = s->errors ? 1 : 0;
    // The archive was read to its end before this, so the child is not stuck writing to a full
    // pipe. A decoder that fails or is killed makes the run fail even if the members looked
    // complete.
    if (s->child > 0) {
        int ws;
        if (waitpid_retry(s->child, &ws, 0) < 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
    }
    return status;
}
