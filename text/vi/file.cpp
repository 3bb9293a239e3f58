// Reading files into vi's buffer and writing ranges of it back. A write
// never damages the file it replaces: the text goes to a new file beside
// it, which is synced and renamed over the original only when all of it
// was written; where that cannot be done (no write access to the folder, a
// file with several links) the file is overwritten in place after its
// space has been reserved.
#include <libgen.h>
#include <sys/statvfs.h>

#include "text/vi/vi.h"

namespace {

// Reads exactly n bytes at p, or fewer at end of file; -1 on a read error.
ssize_t read_into(int fd, size_t p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, vi->text + p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

mode_t creation_mode() {
    mode_t m = umask(0);
    umask(m);
    return 0666 & ~m;
}

// Overwrites path with the bytes, reserving the space first so that a full
// file system is found before the old contents are touched.
bool write_in_place(const char* path, const char* data, size_t n) {
    UniqueFd fd(open(path, O_WRONLY | O_CREAT, 0666));
    if (!fd) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    if (static_cast<off_t>(n) > st.st_size &&
        fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return false;
    if (!write_all(fd.get(), data, n)) return false;
    if (ftruncate(fd.get(), static_cast<off_t>(n)) != 0) return false;
    if (fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return false;
    return close(fd.release()) == 0;
}

// Writes the bytes as the new contents of path; on failure the old file is
// left as it was and errno tells why.
bool write_file_safely(const char* name, const char* data, size_t n) {
    // Through a symbolic link the file it names is replaced, not the link.
    char* real = realpath(name, nullptr);
    std::string path = real ? real : name;
    free(real);
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(path.c_str(), data, n);
    if (exists && st.st_nlink > 1) return write_in_place(path.c_str(), data, n);

    std::string dir_copy = path;
    std::string dir = dirname(dir_copy.data());
    std::string base_copy = path;
    std::string temp = dir + "/." + basename(base_copy.data()) + ".viXXXXXX";
    int tfd = mkstemp(temp.data());
    if (tfd < 0) {
        if (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG) return write_in_place(path.c_str(), data, n);
        return false;
    }
    UniqueFd fd(tfd);
    int saved = 0;
    bool ok = write_all(fd.get(), data, n);
    if (ok && exists) {
        // The new file takes the owner and mode of the one it replaces; when
        // the owner cannot be kept, the original is overwritten instead.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
            fd.reset();
            unlink(temp.c_str());
            return write_in_place(path.c_str(), data, n);
        }
        ok = fchmod(fd.get(), st.st_mode & 07777) == 0;
    } else if (ok) {
        ok = fchmod(fd.get(), creation_mode()) == 0;
    }
    if (ok) ok = fsync(fd.get()) == 0;
    if (ok) ok = close(fd.release()) == 0;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        // A folder that lets us create but not replace (sticky, someone
        // else's file): the file itself may still be writable.
        saved = errno;
        unlink(temp.c_str());
        if (saved == EPERM || saved == EACCES) return write_in_place(path.c_str(), data, n);
        errno = saved;
        return false;
    }
    if (!ok) {
        saved = errno;
        fd.reset();
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    UniqueFd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dfd) fsync(dfd.get());
    return true;
}

}  // namespace

// Loads the file into the text at `at` (a line start). The initial load
// replaces the one empty line of a fresh buffer and remembers a missing
// final newline so that the file is written back as it was.
long long load_into(const char* name, size_t at, bool initial) {
    UniqueFd fd(open(name, O_RDONLY));
    if (!fd) {
        if (initial && errno == ENOENT) {
            vi->empty_origin = true;
            return 0;
        }
        set_alert("'%s' %m", name);
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        set_alert("'%s' is not a regular file", name);
        return -1;
    }
    size_t size = static_cast<size_t>(st.st_size);
    open_gap(at, size);
    ssize_t got = read_into(fd.get(), at, size);
    if (got < 0) {
        set_alert("'%s' %m", name);
        remove_span(at, at + size, false);
        return -1;
    }
    if (static_cast<size_t>(got) < size) {
        remove_span(at + static_cast<size_t>(got), at + size, false);
        set_alert("can't read '%s'", name);
        size = static_cast<size_t>(got);
    }
    if (initial) {
        if (size == 0) vi->empty_origin = true;
        else if (vi->text[at + size - 1] == '\n') remove_span(vi->len - 1, vi->len, false);
        else vi->missing_final_newline = true;
        if (access(name, W_OK) != 0 || !(st.st_mode & 0222)) vi->read_only = true;
        undo_clear();
        marks_clear();
        vi->change_count = 0;
        return static_cast<long long>(size);
    }
    size_t total = size;
    if (size && vi->text[at + size - 1] != '\n') {
        open_gap(at + size, 1);
        vi->text[at + size] = '\n';
        total++;
    }
    // Reading into the text is one change that u takes back.
    if (total) record_insertion(at, total);
    return static_cast<long long>(size);
}

// Writes [from, to) of the text to name: the number of bytes written, or
// -1 with errno set when the file could not be written whole (it is then
// left as it was).
long long save_range(const char* name, size_t from, size_t to) {
    if (!name || !*name) {
        set_alert("No current filename");
        return -1;
    }
    size_t n = to - from;
    // The text's own final newline is not the file's when it had none.
    bool whole_end = to == vi->len;
    if (whole_end && vi->missing_final_newline && n) n--;
    if (whole_end && from == 0 && vi->empty_origin && vi->len == 1) n = 0;
    if (!write_file_safely(name, vi->text + from, n)) return -1;
    return static_cast<long long>(n);
}
