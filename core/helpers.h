// Common helpers: checked memory, descriptor I/O, system-call wrappers that
// end the applet with the standard message, number parsers with suffix
// tables, the human-readable size format and a few text utilities.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <dirent.h>
#include <poll.h>
#include <regex.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// ---- memory (all end the applet with "out of memory") ----
// The rule for every helper of core that returns text: its declaration
// says who owns the text. "In new memory" means malloc'd memory that the
// caller frees; otherwise the comment names the static buffer or table
// that holds it and how long it stays valid.
void* alloc_or_fail(size_t n);
void* zalloc_or_fail(size_t n);
void* realloc_or_fail(void* p, size_t n);
// These return new memory.
char* strdup_or_fail(const char* s);
char* strndup_or_fail(const char* s, size_t n);
void* memdup_or_fail(const void* p, size_t n);
char* asprintf_or_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Takes over s, which must be new memory, and returns it: the ring keeps the
// last four strings handed to it and frees the one stored four calls ago,
// so the caller never frees them and uses each only until then.
char* ring_string(char* s);

// A descriptor closed when it goes out of scope.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) { reset(); fd = o.fd; o.fd = -1; }
        return *this;
    }
    ~UniqueFd() { reset(); }
    void reset(int f = -1) { if (fd >= 0) ::close(fd); fd = f; }
    int release() { int f = fd; fd = -1; return f; }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
};

// ---- descriptor I/O ----
ssize_t read_retry(int fd, void* buf, size_t n);
ssize_t read_fully(int fd, void* buf, size_t n);
ssize_t write_retry(int fd, const void* buf, size_t n);
ssize_t write_fully(int fd, const void* buf, size_t n);
void write_or_fail(int fd, const void* buf, size_t n);
ssize_t read_small_file(const char* path, void* buf, size_t n);
int64_t copy_fd(int from, int to, int64_t size);
int64_t copy_fd_all(int from, int to);
void copy_fd_exact(int from, int to, int64_t size);

// Reads a descriptor block by block into a 64 KiB buffer of its own (so
// readers may nest): the one read loop of copy_fd and of the applets that
// stream whole inputs (cat, head, wc).
constexpr size_t IO_BLOCK_SIZE = 64 * 1024;
class BlockReader {
  public:
    explicit BlockReader(int fd) : fd_(fd), buf_(static_cast<unsigned char*>(alloc_or_fail(IO_BLOCK_SIZE))) {}
    ~BlockReader() { free(buf_); }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    // The next block of at most limit bytes (read_retry: a short block is
    // not the end): its length, 0 at the end, -1 on a read error (errno set,
    // nothing printed).
    ssize_t next(size_t limit = IO_BLOCK_SIZE) {
        return read_retry(fd_, buf_, limit < IO_BLOCK_SIZE ? limit : IO_BLOCK_SIZE);
    }
    unsigned char* data() const { return buf_; }

  private:
    int fd_;
    unsigned char* buf_;
};
int poll_retry(struct pollfd* fds, nfds_t n, int timeout);

// ---- system-call wrappers ----
int open_or_fail(const char* path, int flags, mode_t mode = 0666);
int open_or_warn(const char* path, int flags, mode_t mode = 0666);
FILE* fopen_or_fail(const char* path, const char* mode);
FILE* fopen_read_or_fail(const char* path);
FILE* fopen_or_warn(const char* path, const char* mode);
DIR* opendir_or_fail(const char* path);
void stat_or_fail(const char* path, struct stat* st);
void rename_or_fail(const char* from, const char* to);
off_t lseek_or_fail(int fd, off_t off, int whence);
int chdir_or_warn(const char* path);
void chdir_or_fail(const char* path);
void chroot_or_fail(const char* path);
int socket_or_fail(int family, int type, int proto);
void pipe_or_fail(int fds[2]);
void dup2_or_fail(int from, int to);
void move_fd(int from, int to);
void close_or_fail(int fd);
void setgid_or_fail(gid_t gid);
void setuid_or_fail(uid_t uid);
void bind_or_fail(int fd, const struct sockaddr* addr, socklen_t len);
void sendto_or_fail(int fd, const void* buf, size_t n, const struct sockaddr* to, socklen_t len);
int ioctl_named_or_fail(int fd, unsigned long request, void* arg, const char* name);
void regcomp_or_fail(regex_t* re, const char* pattern, int flags);
void setenv_or_fail(const char* name, const char* value, int overwrite = 1);
int set_nonblock(int fd);
void set_cloexec(int fd);
// Installs handler for every signal whose bit is set in mask (bit n = signal n).
void set_signals(uint64_t mask, void (*handler)(int));

// ---- streams ----
FILE* file_or_stdin(const char* name);
int fd_or_stdin(const char* name);
void stream_check_or_fail(FILE* f, const char* name);
int close_stream(FILE* f);
// One line of any length in new memory, newline kept; *len gets its length.
// Null at the end of input.
char* fetch_line(FILE* f, size_t* len = nullptr);
// The same without the newline (new memory).
char* fetch_line_chomp(FILE* f, size_t* len = nullptr);
bool ask_yes(FILE* f);
void print_str(const char* s);
void print_char(int c);

// ---- numbers ----
struct SuffixEntry {
    char suffix[4];
    uint32_t mult;
};
extern const SuffixEntry block_suffixes[];
extern const SuffixEntry dd_suffixes[];
extern const SuffixEntry time_suffixes[];
extern const SuffixEntry find_size_suffixes[];

uint32_t parse_u32(const char* s, int base, uint32_t min, uint32_t max, const SuffixEntry* sfx);
uint64_t parse_u64(const char* s, int base, uint64_t max, const SuffixEntry* sfx);
uint32_t parse_dec_range(const char* s, uint32_t min, uint32_t max);
uint32_t parse_dec_sfx(const char* s, const SuffixEntry* sfx);
int parse_nonneg_int(const char* s);
uint64_t parse_u64_dec_sfx(const char* s, const SuffixEntry* sfx);
unsigned strtou_errno(const char* s, char** end = nullptr, int base = 10);
long long strtoll_errno(const char* s, char** end = nullptr, int base = 10);
// Decimal text in a static buffer of each function, valid until its next call.
const char* uint_text(unsigned v);
const char* int_text(int v);
// Decimal text into the caller's buffer (cut to size - 1 digits, ended by a
// NUL); returns the position of the NUL.
char* uint_text_to_buf(unsigned long long v, char* buf, size_t size);
// 2n hexadecimal digits into the caller's buffer, without a NUL; returns
// the end of them.
char* hex_encode(char* out, const void* in, size_t n);
// Human-readable size ("1.5K"); the text is owned by the ring of ring_string.
const char* format_human_size(unsigned long long value, unsigned long block_size, unsigned long display_unit);

// ---- clock and terminal ----
uint64_t clock_mono_us();
uint64_t clock_mono_ms();
unsigned clock_mono_sec();
// Returns 0 when the size is known, 1 when the defaults were used.
int get_terminal_size(int fd, unsigned* width, unsigned* height);

// ---- lists ----
struct ListNode {
    ListNode* next;
    char* str;
};
// The list stores str as given (it does not copy or free it); list_pop
// frees the node and hands back its str.
void list_append(ListNode** head, char* str);
char* list_pop(ListNode** head);

// ---- text ----
// Decodes the escape that follows a backslash (s points after it): \xHH,
// up to three octal digits (value below 256), \a \b \e \f \n \r \t \v \\.
// *consumed is 0 for anything else; the result is then a backslash.
unsigned char decode_escape(const char* s, size_t* consumed);

// ---- symbolic links ----
// The target of a symbolic link in new memory, or null with errno set.
char* read_link(const char* path);
// The same, warning "PATH: cannot read link: REASON" on failure.
char* read_link_or_warn(const char* path);

// ---- character classes ----
using CharClassTest = int (*)(int);
// The test of a POSIX character class ("alpha", "digit", ...), or null.
CharClassTest char_class_test(std::string_view name);

// Runs its action when the scope ends, by return or by an exception passing
// through (a shell error, a fatal error unwinding a run in process): state
// changed on the way is put back either way. The action must not throw.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(f) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) f_();
    }
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

// Storage for an applet's state record that costs nothing before main and
// at exit: zero-filled static memory, built by reset() when the applet
// starts (again on every in-process run) and never destroyed, so no static
// constructor or exit-time destructor is emitted for it.
template <class T>
class StateRecord {
public:
    T& reset() {
        if (built_) get().~T();
        built_ = true;
        return *new (storage_) T();
    }
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
    bool built_;
};
