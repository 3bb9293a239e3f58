// Redirections: opening targets, here-documents through pipes, and the
// stack of save records that puts descriptors back after a command.
#include <signal.h>
#include <sys/wait.h>

#include "cmdshell/shell.h"

namespace {

// Applies a command's redirections in list order and puts the descriptors back afterwards. The
// caller opens a frame on the records stack, apply_redirections saves each descriptor into the top
// frame before overwriting it, and undo_redirections pops that frame and restores it. Saved copies
// live at 10 or above and are close-on-exec, so executed programs do not inherit them. With no
// frame open, saving does nothing and the change stays.
struct SavedFd {
    int fd;
    int saved;  // copy (10 or above), or -1 when the descriptor was closed
};
struct SavedFds {
    std::vector<SavedFd> entries;
    std::vector<int> close_after;  // process-substitution descriptors
};
// A stack with one record per open frame; nested commands restore from the innermost outwards.
std::vector<SavedFds>* records;

const char* open_error_text(int e) { return e == ENOENT || e == ENOTDIR ? "no such file" : strerror(e); }
const char* create_error_text(int e) { return e == ENOENT || e == ENOTDIR ? "nonexistent directory" : strerror(e); }

// With OPT_C set, a plain write may create a file but not overwrite a regular one, while
// NK_CLOBBER and NK_APPEND skip that check.
int open_for_write(const char* name, int kind) {
    int fd;
    if ((kind == NK_TO || kind == NK_TO_ALL) && opt_on(OPT_C)) {
        // O_EXCL makes the existence check and the creation one step, so a file created meanwhile
        // by another process is not overwritten.
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) sh_error("can't create %s: %s", name, create_error_text(errno));
        struct stat st;
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) sh_error("can't create %s: %s", name, strerror(EEXIST));
        fd = open(name, O_WRONLY);
        if (fd < 0) sh_error("can't create %s: %s", name, create_error_text(errno));
        // The name may have come to mean another file since the stat call, so the opened
        // descriptor is checked again. The open had no O_TRUNC, so a regular file caught here is
        // still intact.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            close(fd);
            sh_error("can't create %s: %s", name, strerror(EEXIST));
        }
        return fd;
    }
    int flags = O_WRONLY | O_CREAT | (kind == NK_APPEND ? O_APPEND : O_TRUNC);
    fd = open(name, flags, 0666);
    if (fd < 0) sh_error("can't create %s: %s", name, create_error_text(errno));
    return fd;
}

int heredoc_pipe(ShellNode* r) {
    std::string doc;
    if (r->target) doc = r->kind == NK_HEREDOC_EXPAND ? expand_heredoc(r->target) : expand_one(r->target, 0);
    int fds[2];
    if (pipe(fds) < 0) sh_error("can't create pipe: %s", strerror(errno));
    // Short text is written before anyone reads, relying on the pipe to hold it. Longer text could
    // fill the pipe and block the shell, which has not yet started the reader, so a child does the
    // writing.
    if (doc.size() <= 4096) {
        write_fully(fds[1], doc.data(), doc.size());
    } else {
        pid_t pid = fork_child(false, false);
        if (pid == 0) {
            // With its own read end closed, the child gets SIGPIPE once the reader goes away, and
            // the default action set below ends it.
            close(fds[0]);
            signal(SIGINT, SIG_IGN);
            signal(SIGQUIT, SIG_IGN);
            signal(SIGHUP, SIG_IGN);
            signal(SIGTSTP, SIG_IGN);
            signal(SIGPIPE, SIG_DFL);
            write_fully(fds[1], doc.data(), doc.size());
            _exit(0);
        }
    }
    // The reader sees end of file only when the last write end is closed, so the shell must not
    // keep this one.
    close(fds[1]);
    return fds[0];
}

// A descriptor about to be redirected may hold a saved copy of another one
// (copies are taken from 10 up, and scripts may use those numbers): the
// copy moves out of the way first.
void move_saved_copy(int fd) {
    if (!records) return;
    for (auto& rec : *records)
        for (auto& e : rec.entries)
            if (e.saved == fd) {
                int n;
                do n = fcntl(fd, F_DUPFD_CLOEXEC, 10);
                while (n < 0 && (errno == EINTR || errno == EBUSY));
                if (n < 0) sh_error("%d: %s", fd, strerror(errno));
                close(fd);
                e.saved = n;
                return;
            }
}

bool is_saved_copy(int fd) {
    if (!records) return false;
    for (auto& rec : *records)
        for (auto& e : rec.entries)
            if (e.saved == fd) return true;
    return false;
}

// The first save of a descriptor in a frame wins: after ">a >b" the entry for 1 still holds the
// original output, not file a. A descriptor that cannot be duplicated is recorded as -1, and undo
// closes it.
void save_fd(int fd) {
    if (!records || records->empty()) return;
    SavedFds& rec = records->back();
    for (auto& e : rec.entries)
        if (e.fd == fd) return;
    int copy;
    do copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    while (copy < 0 && (errno == EINTR || errno == EBUSY));
    rec.entries.push_back({fd, copy < 0 ? -1 : copy});
}

void place_fd(int from, int to) {
    if (from == to) return;
    if (dup2(from, to) < 0) {
        // close may change errno, so it is kept for the message.
        int e = errno;
        close(from);
        sh_error("%d: %s", to, strerror(e));
    }
    close(from);
}

}  // namespace

// If no duplicate can be made, the original descriptor is returned still open, so the result is
// usable either way.
int move_fd_high(int fd) {
    int n = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (n >= 0) close(fd);
    return n < 0 ? fd : n;
}

void open_redir_frame() {
    if (!records) records = new std::vector<SavedFds>;
    records->emplace_back();
}

// The descriptor is closed when the innermost frame is undone; without a frame the call has no
// effect.
void close_on_undo(int fd) {
    if (records && !records->empty()) records->back().close_after.push_back(fd);
}

// For each entry the target is expanded and opened first, then whatever occupies fd is moved or
// saved, and the new file is put in place last. Entries see the effect of earlier ones, so ">f
// 2>&1" sends both to f. With save false nothing is recorded for undo.
void apply_redirections(ShellNode* list, bool save) {
    for (ShellNode* r = list; r; r = r->next) {
        int fd = r->fd;
        int kind = r->kind;
        int opened = -1;
        // -3 means no duplication, -2 that the number must come from expanding the word, and -1
        // that fd is to be closed.
        int dup_target = -3;
        switch (kind) {
        case NK_FROM:
        case NK_FROMTO: {
            std::string name = expand_one(r->target, XF_TILDE | XF_REDIR_TARGET);
            opened = kind == NK_FROM ? open(name.c_str(), O_RDONLY) : open(name.c_str(), O_RDWR | O_CREAT, 0666);
            if (opened < 0) {
                if (kind == NK_FROM) sh_error("can't open %s: %s", name.c_str(), open_error_text(errno));
                sh_error("can't create %s: %s", name.c_str(), create_error_text(errno));
            }
            break;
        }
        case NK_TO:
        case NK_TO_ALL:
        case NK_CLOBBER:
        case NK_APPEND: {
            std::string name = expand_one(r->target, XF_TILDE | XF_REDIR_TARGET);
            opened = open_for_write(name.c_str(), kind);
            break;
        }
        case NK_DUP_OUT:
        case NK_DUP_IN: {
            dup_target = r->target_fd;
            if (dup_target == -2) {
                std::vector<std::string> v;
                expand_word(r->target, v, XF_TILDE | XF_REDIR_TARGET);
                const std::string& t = v.empty() ? std::string() : v[0];
                // Nine digits at most keep atoi within int: 999999999 is below 2147483647.
                bool digits = !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
                if (digits) {
                    dup_target = atoi(t.c_str());
                } else if (t == "-") {
                    dup_target = -1;
                } else if (fd == 1 && !t.empty() && kind == NK_DUP_OUT) {
                    // A word that is neither a number nor "-" is a file name for both output and
                    // errors; resetting dup_target sends it down the file path below.
                    kind = NK_TO_ALL;
                    opened = open_for_write(t.c_str(), NK_TO_ALL);
                    dup_target = -3;
                } else {
                    sh_error("redir error");
                }
            }
            break;
        }
        case NK_HEREDOC:
        case NK_HEREDOC_EXPAND:
            opened = heredoc_pipe(r);
            break;
        }
        move_saved_copy(fd);
        if (opened == fd) {
            // The target landed on the descriptor itself (it was closed).
            int tmp = fcntl(opened, F_DUPFD_CLOEXEC, 10);
            opened = tmp;
            if (save) {
                if (records && !records->empty()) {
                    SavedFds& rec = records->back();
                    bool have = false;
                    for (auto& e : rec.entries) have |= e.fd == fd;
                    // Recording -1 now stops the later save_fd from taking the just-opened target
                    // for the original, so undo closes fd again.
                    if (!have) rec.entries.push_back({fd, -1});
                }
            }
            close(fd);
        }
        // The shell may be reading its own commands from this descriptor; that input moves to 10
        // or above before fd is replaced.
        if (input_uses_fd(fd)) {
            int n = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            if (n >= 0) move_input_fd(fd, n);
        }
        if (save) save_fd(fd);
        if (dup_target != -3) {
            if (dup_target == -1) close(fd);
            else if (is_saved_copy(dup_target)) sh_error("%d: %s", dup_target, strerror(EBADF));  // not the script's
            else if (dup_target != fd && dup2(dup_target, fd) < 0) sh_error("%d: %s", dup_target, strerror(errno));
            continue;
        }
        place_fd(opened, fd);
        if (kind == NK_TO_ALL) {
            // Descriptor 2 is overwritten too, so it needs its own entry.
            if (save) save_fd(2);
            if (dup2(fd, 2) < 0) sh_error("%d: %s", 2, strerror(errno));
        }
    }
}

int fd_before_redirections(int fd) {
    if (!records || records->empty()) return fd;
    for (auto& e : records->back().entries)
        if (e.fd == fd) return e.saved;
    return fd;
}

// Ordinary errors become status 1 and the command can be skipped; other kinds pass through to the
// outer traps. The frame stays open in both cases, so the caller still has to undo it.
int apply_redirections_safe(ShellNode* list) {
    try {
        apply_redirections(list, true);
    } catch (const ShellError& e) {
        if (e.kind != ERR_ORDINARY) throw;
        last_status = 1;
        return 1;
    }
    return 0;
}

// With drop true the redirections become permanent: the saved copies are closed without being put
// back.
void undo_redirections(bool drop) {
    if (!records || records->empty()) return;
    // The record leaves the stack before its descriptors are touched, so it no longer counts as
    // holding saved copies.
    SavedFds rec = std::move(records->back());
    records->pop_back();
    for (auto& e : rec.entries) {
        if (e.saved >= 0) {
            if (!drop) dup2(e.saved, e.fd);
            close(e.saved);
        } else if (!drop) {
            close(e.fd);
        }
    }
    for (int fd : rec.close_after) close(fd);
}

void undo_all_redirections() {
    while (records && !records->empty()) undo_redirections(false);
}
