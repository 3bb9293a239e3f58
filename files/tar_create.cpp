// Writing tar archives: walks every name, writes ustar headers (with GNU
// long-name entries for long names and link targets), the file data padded
// to 512 bytes, and the two end blocks; optionally through a gzip child.
#include <csignal>
#include <fnmatch.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <map>
#include <memory>

#include "core/omnibin.h"
#include "files/tar.h"

namespace {

// Builds the archive in one buffer that is written out when it fills up. tar_create walks the
// include names, and for each path emit_member decides whether and how to store it, then appends
// optional long-name entries, a header, and for regular files the data. Those pieces go through
// output_space or copy_file_data, which share the fill position in CreateState. The walk callbacks
// have no argument for that state, so they reach it through the file-level pointer, which
// tar_create sets before the walk and clears at the end. With compression the descriptor is
// swapped for a pipe before the first byte is written.
constexpr size_t WRITE_BUF = 64 * 1024;

// One run's state, zeroed on creation. seen_links maps device and inode to the stored name of the
// first member for that file, and the cached names hold only the last user and group looked up.
struct CreateState {
    TarSession* s;
    int fd;
    size_t fill;
    uint8_t buf[WRITE_BUF];
    dev_t archive_dev;
    ino_t archive_ino;
    bool archive_is_file;
    FILE* verbose_out;
    std::map<std::pair<dev_t, ino_t>, std::string> seen_links;
    uid_t cached_uid;
    gid_t cached_gid;
    std::string cached_uname, cached_gname;
    bool have_uid, have_gid;
};

CreateState* state;  // for the walk callbacks

void flush_output(CreateState* c) {
    write_or_fail(c->fd, c->buf, c->fill);
    c->fill = 0;
}

// Reserves n bytes and returns where to put them. n must not exceed WRITE_BUF, and the pointer is
// good only until the next call that may flush, so a header has to be filled and sealed before
// more output is requested.
uint8_t* output_space(CreateState* c, size_t n) {
    if (c->fill + n > WRITE_BUF) flush_output(c);
    uint8_t* p = c->buf + c->fill;
    c->fill += n;
    return p;
}

// Zeros to the next multiple of 512 after n bytes of data.
void pad_block(CreateState* c, uint64_t n) {
    // The outer modulo turns a full block of padding into none: 700 bytes leave 188 in the last
    // block and need 324 zeros, while 1024 bytes need 0.
    size_t pad = static_cast<size_t>((TAR_BLOCK - n % TAR_BLOCK) % TAR_BLOCK);
    if (pad) memset(output_space(c, pad), 0, pad);
}

// Longer text is cut at width, and text that fills the field gets no NUL; shorter text relies on
// the caller having zeroed the block.
void put_text(uint8_t* field, size_t width, const std::string& text) {
    memcpy(field, text.data(), std::min(width, text.size()));
}

// The "././@LongLink" entry carrying a name or link target of 100 bytes or more.
void emit_long_name_entry(CreateState* c, char type, const std::string& text) {
    uint8_t* h = output_space(c, TAR_BLOCK);
    memset(h, 0, TAR_BLOCK);
    put_text(h, 100, "././@LongLink");
    memcpy(h + 100, "0000000", 8);
    memcpy(h + 108, "0000000", 8);
    memcpy(h + 116, "0000000", 8);
    // The recorded size counts the closing NUL, so a 512-byte name is stored as 513 bytes and
    // takes two data blocks.
    tar_put_number(h + 124, 12, text.size() + 1);
    tar_put_number(h + 136, 12, 0);
    h[156] = static_cast<uint8_t>(type);
    tar_seal_header(h);
    std::string data = text;
    data.push_back('\0');
    for (size_t off = 0; off < data.size(); off += TAR_BLOCK) {
        uint8_t* d = output_space(c, TAR_BLOCK);
        memset(d, 0, TAR_BLOCK);
        memcpy(d, data.data() + off, std::min<size_t>(TAR_BLOCK, data.size() - off));
    }
}

const std::string& owner_name(CreateState* c, uid_t uid) {
    // The flag is needed because the cached id starts at 0: without it the first file of uid 0
    // would seem cached and get an empty name.
    if (!c->have_uid || c->cached_uid != uid) {
        char* n = user_name_or_id(uid);
        c->cached_uname = n;
        free(n);
        c->cached_uid = uid;
        c->have_uid = true;
    }
    return c->cached_uname;
}

const std::string& group_name(CreateState* c, gid_t gid) {
    if (!c->have_gid || c->cached_gid != gid) {
        char* n = group_name_or_id(gid);
        c->cached_gname = n;
        free(n);
        c->cached_gid = gid;
        c->have_gid = true;
    }
    return c->cached_gname;
}

// Exclude patterns against the whole name and against every tail that
// starts after a "/" (patterns starting with "/" only against the whole).
bool excluded_when_creating(TarSession* s, const char* name) {
    for (const TarPattern& x : s->excludes) {
        const char* p = x.text.c_str();
        // FNM_LEADING_DIR lets "src" match "src/a.c", and FNM_PATHNAME keeps "*" from crossing a
        // "/". For the name "a/b/c" the loop below also tries "b/c" and "c".
        if (fnmatch(p, name, FNM_PATHNAME | FNM_LEADING_DIR) == 0) return true;
        if (p[0] == '/') continue;
        for (const char* t = strchr(name, '/'); t; t = strchr(t + 1, '/'))
            if (fnmatch(p, t + 1, FNM_PATHNAME | FNM_LEADING_DIR) == 0) return true;
    }
    return false;
}

// Copies exactly size bytes of the file into the archive.
void copy_file_data(CreateState* c, int fd, uint64_t size) {
    uint64_t left = size;
    while (left) {
        // The read goes straight into the output buffer, so there must be room first; a read of
        // zero bytes would look like the end of the file.
        if (c->fill == WRITE_BUF) flush_output(c);
        size_t room = WRITE_BUF - c->fill;
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, room));
        ssize_t n = read_retry(fd, c->buf + c->fill, want);
        if (n < 0) fail_errno_str("read error");
        // The header with the size is already in the output, so a file that shrank cannot be
        // recorded correctly any more and the run stops. Bytes added after the stat are not read.
        if (n == 0) fail_msg("short read");
        c->fill += static_cast<size_t>(n);
        left -= static_cast<uint64_t>(n);
    }
    pad_block(c, size);
}

int emit_member(const char* path, const struct stat* st, DirWalk*) {
    CreateState* c = state;
    TarSession* s = c->s;
    std::string name = sanitize_member_path(s, path);
    // Nothing is left of a path such as "/" or "..", so it gets no header of its own.
    if (name.empty()) return 1;
    if (excluded_when_creating(s, name.c_str())) return S_ISDIR(st->st_mode) ? 2 : 1;
    if (S_ISSOCK(st->st_mode)) {
        warn_msg("%s: socket ignored", path);
        return 1;
    }
    // Device and inode identify the archive even when the walk reaches it under another name;
    // reading it while writing it would feed the archive its own output.
    if (c->archive_is_file && st->st_dev == c->archive_dev && st->st_ino == c->archive_ino) {
        warn_msg("%s: file is the archive; skipping", path);
        return 1;
    }
    char type;
    std::string link;
    uint64_t size = 0;
    UniqueFd in;
    // Directories are left out because their link count comes from their subdirectories. The first
    // path seen for an inode is stored in full, later ones as type '1' with that member's name and
    // no data.
    if (!S_ISDIR(st->st_mode) && st->st_nlink > 1) {
        auto key = std::make_pair(st->st_dev, st->st_ino);
        auto it = c->seen_links.find(key);
        if (it != c->seen_links.end()) {
            type = '1';
            link = it->second;
        } else {
            c->seen_links.emplace(key, name);
        }
    }
    // A non-empty link can only come from the lookup above, as names stored there are not empty.
    // Size then stays 0 and no file is opened.
    if (!link.empty()) {
        // a hard link to an earlier member
    } else if (S_ISREG(st->st_mode)) {
        type = '0';
        in.reset(open(path, O_RDONLY));
        if (!in) {
            warn_errno("%s", path);
            s->errors++;
            return 1;
        }
        size = static_cast<uint64_t>(st->st_size);
    } else if (S_ISDIR(st->st_mode)) {
        type = '5';
        name += '/';
    } else if (S_ISLNK(st->st_mode)) {
        type = '2';
        // Some file systems report size 0 for a symbolic link, hence the PATH_MAX fallback. The
        // extra byte exposes a target that grew since the stat: a result that fills the buffer may
        // be cut short and is not used.
        std::string target(static_cast<size_t>(st->st_size > 0 ? st->st_size : PATH_MAX) + 1, '\0');
        ssize_t n = readlink(path, target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return 1;  // unreadable: skipped
        target.resize(static_cast<size_t>(n));
        link = target;
    } else if (S_ISCHR(st->st_mode)) {
        type = '3';
    } else if (S_ISBLK(st->st_mode)) {
        type = '4';
    } else if (S_ISFIFO(st->st_mode)) {
        type = '6';
    } else {
        warn_msg("%s: unknown file type", path);
        return 1;
    }

    // A file name of 100 bytes gets a long-name entry, while a directory may use all 100 bytes,
    // counting its added slash, without a closing NUL. These entries must come directly before the
    // header they describe.
    if (name.size() >= TAR_NAME_LEN + (type == '5' ? 1 : 0)) emit_long_name_entry(c, 'L', name);
    if (link.size() >= TAR_NAME_LEN) emit_long_name_entry(c, 'K', link);
    uint8_t* h = output_space(c, TAR_BLOCK);
    memset(h, 0, TAR_BLOCK);
    put_text(h, 100, name);
    tar_put_number(h + 100, 8, st->st_mode & 07777);
    tar_put_number(h + 108, 8, st->st_uid);
    tar_put_number(h + 116, 8, st->st_gid);
    tar_put_number(h + 124, 12, size);
    // Times before 1970 are stored as 0, since the field is written from an unsigned value.
    tar_put_number(h + 136, 12, st->st_mtime > 0 ? static_cast<uint64_t>(st->st_mtime) : 0);
    h[156] = static_cast<uint8_t>(type);
    put_text(h + 157, 100, link);
    put_text(h + 265, 32, owner_name(c, st->st_uid));
    put_text(h + 297, 32, group_name(c, st->st_gid));
    if (type == '3' || type == '4') {
        tar_put_number(h + 329, 8, major(st->st_rdev));
        tar_put_number(h + 337, 8, minor(st->st_rdev));
    }
    tar_seal_header(h);
    if (in) copy_file_data(c, in.get(), size);
    if (s->verbose) {
        fputs(name.c_str(), c->verbose_out);
        fputc('\n', c->verbose_out);
    }
    return 1;
}

// Starts "gzip -f" reading a pipe and writing the archive; the pipe
// becomes the archive descriptor.
pid_t spawn_compressor(TarSession* s, int* fd) {
    int p[2], report[2];
    pipe_or_fail(p);
    // This pipe reports a failed exec. A successful exec closes the child's end through O_CLOEXEC
    // and the parent reads end of file; a failed one sends errno.
    if (pipe2(report, O_CLOEXEC) != 0) fail_errno_str("pipe");
    // Emptying the stdio buffers before the fork keeps the child from writing pending text a
    // second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail_errno_str("fork");
    if (pid == 0) {
        close(report[0]);
        close(p[1]);
        dup2(p[0], STDIN_FILENO);
        dup2(*fd, STDOUT_FILENO);
        // If the descriptor already is standard input, dup2 changed nothing and closing it would
        // lose the pipe.
        if (p[0] != STDIN_FILENO) close(p[0]);
        if (*fd != STDOUT_FILENO) close(*fd);
        char gz[] = "gzip", force[] = "-f";
        char* args[] = {gz, force, nullptr};
        exec_prefer_applet(args[0], args);
        int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(111);
    }
    // The parent must drop its own write end, or the read below would never see end of file after
    // a successful exec.
    close(report[1]);
    close(p[0]);
    int err = 0;
    if (read_retry(report[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err)) {
        waitpid_retry(pid, nullptr, 0);
        errno = err;
        fail_errno("can't execute '%s'", "gzip");
    }
    close(report[0]);
    if (*fd != STDOUT_FILENO) close(*fd);
    *fd = p[1];
    s->child = pid;
    return pid;
}

}  // namespace

int tar_create(TarSession* s) {
    auto c = std::make_unique<CreateState>();
    state = c.get();
    c->s = s;
    c->fd = s->archive_fd;
    struct stat st;
    // The archive's identity has to be taken here, because with compression c->fd becomes a pipe
    // further down.
    if (fstat(c->fd, &st) != 0) fail_errno_str("can't stat tar file");
    c->archive_dev = st.st_dev;
    c->archive_ino = st.st_ino;
    c->archive_is_file = S_ISREG(st.st_mode);
    // With the archive on standard output, the names go to standard error so they do not mix with
    // archive bytes.
    c->verbose_out = s->archive_name ? stdout : stderr;
    if (s->opts & TAR_OPT_GZIP) {
        // If gzip dies early, writes to the pipe then fail with EPIPE and can be reported, where
        // the signal would kill the process silently.
        signal(SIGPIPE, SIG_IGN);
        spawn_compressor(s, &c->fd);
    }
    DirWalk walk;
    walk.flags = WALK_RECURSE | ((s->opts & TAR_OPT_DEREFERENCE) ? WALK_FOLLOW_LINKS | WALK_FOLLOW_TOP : 0);
    walk.file_cb = emit_member;
    walk.dir_cb = emit_member;
    for (const TarPattern& name : s->includes)
        if (!walk_tree(&walk, name.text.c_str())) s->errors++;
    memset(output_space(c.get(), 2 * TAR_BLOCK), 0, 2 * TAR_BLOCK);
    flush_output(c.get());
    int status = 0;
    // Closing must come before the wait: gzip finishes only when its input ends, so waiting first
    // would hang both processes.
    if (close(c->fd) != 0) {
        warn_errno_str("close");
        status = 1;
    }
    if (s->errors) {
        warn_msg("error exit delayed from previous errors");
        status = 1;
    }
    if (s->child > 0) {
        int ws;
        if (waitpid_retry(s->child, &ws, 0) < 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
    }
    state = nullptr;
    return status;
}
