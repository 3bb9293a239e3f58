// The safe rewrite of /etc/passwd, /etc/shadow and /etc/group: under a lock
// on the file, a new file is written beside it, synced and renamed over it,
// so a reader, a crash, a kill or a full file system always finds either the
// old file or the new one whole, and concurrent writers take turns.
#include <libgen.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

constexpr int LINK_DEPTH_MAX = 20;
constexpr int TEMP_TRIES = 30;            // a writer without the lock: 30 x 0.1 s
constexpr int LOCK_WAIT_MS = 15000;       // a writer holding the lock

// The file behind symbolic links: a relative target replaces the last
// component. False after too many levels or an unreadable link.
bool resolve_links(std::string* file) {
    for (int depth = 0;; depth++) {
        char* target = read_link(file->c_str());
        if (!target) return errno == EINVAL || errno == ENOENT;
        if (depth >= LINK_DEPTH_MAX) {
            free(target);
            return false;
        }
        size_t slash = file->rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            *file = target;
        else
            *file = file->substr(0, slash + 1) + target;
        free(target);
    }
}

// Waits for the write lock on the open file. 1: locked; 0: the file system
// has no locks (the caller goes on without); -1: still held by another
// writer after the wait.
int lock_file(int fd) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    for (int waited = 0;; waited += 10) {
        if (fcntl(fd, F_SETLK, &fl) == 0) return 1;
        if (errno != EACCES && errno != EAGAIN) return 0;
        if (waited >= LOCK_WAIT_MS) return -1;
        usleep(10000);
    }
}

bool same_file(int fd, const char* path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void sync_directory(const std::string& file) {
    std::string dir = file;
    UniqueFd fd(open(dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) fsync(fd.get());
}

unsigned today() {
    unsigned days = static_cast<unsigned>(time(nullptr) / 86400);
    return days ? days : 1;
}

// One matching line in replace mode: the value in the second field; in a
// shadow file with a third field that field (the last change) becomes today.
void write_replaced(FILE* out, const std::string& prefix, const char* value, const char* rest, bool shadow) {
    const char* second_end = strchr(rest, ':');
    if (shadow && second_end) {
        const char* third_end = strchr(second_end + 1, ':');
        fprintf(out, "%s%s:%u%s\n", prefix.c_str(), value, today(), third_end ? third_end : "");
    } else {
        fprintf(out, "%s%s%s\n", prefix.c_str(), value, second_end ? second_end : "");
    }
}

}  // namespace

int update_passwd_file(const char* path, const char* name, const char* value, PasswdUpdate mode) {
    // A name with ':' or a line break would match or write other entries.
    if ((name && (!*name || strpbrk(name, ":\n"))) || (value && strchr(value, '\n'))) {
        warn_msg("bad entry for '%s'", path);
        return -1;
    }
    std::string file = path;
    if (!resolve_links(&file)) return -1;
    const std::string temp = file + "+";
    const std::string backup = file + "-";
    const std::string prefix = name ? std::string(name) + ":" : std::string();
    const bool shadow = strstr(file.c_str(), "shadow") || strstr(path, "shadow");

    // Open and lock; a file replaced while we waited is opened again.
    FILE* in;
    char inbuf[BUFSIZ];
    int locked;
    for (;;) {
        in = fopen(file.c_str(), "r+e");
        if (!in) {
            if (shadow) return 0;
            warn_errno("%s", file.c_str());
            return -1;
        }
        setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
        locked = lock_file(fileno(in));
        if (locked < 0) {
            warn_msg("can't lock '%s'", file.c_str());
            fclose(in);
            return -1;
        }
        if (!locked) warn_msg("warning: can't lock '%s'", file.c_str());
        if (!locked || same_file(fileno(in), file.c_str())) break;
        fclose(in);
    }

    // The new file. Under the lock a leftover one is stale (its writer died).
    int fd = -1;
    bool removed_stale = false;
    for (int tries = 0;; tries++) {
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno == EEXIST && locked && !removed_stale) {
            removed_stale = true;
            unlink(temp.c_str());
            continue;
        }
        if (errno != EEXIST || tries >= TEMP_TRIES) {
            warn_errno("can't create '%s'", temp.c_str());
            fclose(in);
            return -1;
        }
        usleep(100000);
    }
    struct stat st;
    if (fstat(fileno(in), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
        if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* an unprivileged test copy keeps its owner */ }
    }

    if ((unlink(backup.c_str()) != 0 && errno != ENOENT) || link(file.c_str(), backup.c_str()) != 0)
        warn_msg("warning: can't create backup copy '%s'", backup.c_str());

    FILE* out = fdopen(fd, "w");
    char outbuf[BUFSIZ];
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        fclose(in);
        warn_errno_str(nullptr);
        return -1;
    }
    setvbuf(out, outbuf, _IOFBF, sizeof outbuf);
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int count = 0;
    while ((len = getline(&line, &cap, in)) >= 0) {
        if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
        if (name && strncmp(line, prefix.c_str(), prefix.size()) == 0) {
            if (mode == PASSWD_REPLACE) {
                write_replaced(out, prefix, value, line + prefix.size(), shadow);
                count++;
            } else if (mode == PASSWD_REMOVE) {
                count++;
            }
            continue;
        }
        fputs(line, out);
        fputc('\n', out);
    }
    if (mode == PASSWD_ADD && count == 0) {
        fprintf(out, "%s%s\n", prefix.c_str(), value);
        count = 1;
    }
    bool failed = ferror(in);
    int err = failed ? EIO : 0;
    if (!failed && (fflush(out) != 0 || ferror(out) || fsync(fd) != 0)) failed = true, err = errno;
    if (fclose(out) != 0 && !failed) failed = true, err = errno;
    if (!failed && rename(temp.c_str(), file.c_str()) != 0) failed = true, err = errno;
    if (failed) unlink(temp.c_str());
    else sync_directory(file);
    // Closing the old file releases the lock, after the rename.
    fclose(in);
    if (line) explicit_bzero(line, cap);
    free(line);
    explicit_bzero(inbuf, sizeof inbuf);
    explicit_bzero(outbuf, sizeof outbuf);
    if (failed) {
        errno = err;
        warn_errno_str(nullptr);
        return -1;
    }
    return count;
}
