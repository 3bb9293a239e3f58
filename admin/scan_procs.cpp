// The process scanner over /proc, the five-column number format and the
// command column of ps and top, the user-name cache, and the search of
// processes by name that pidof, killall and start-stop-daemon share.
#include "core/omnibin.h"
#include "admin/procs.h"

// Reads a small file below /proc (relative to the /proc descriptor) into
// buf, NUL-terminated; returns the length or -1.
static ssize_t read_proc_file(int dirfd, const char* path, char* buf, size_t size) {
    int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read_fully(fd, buf, size - 1);
    close(fd);
    if (n < 0) return -1;
    buf[n] = '\0';
    return n;
}

static unsigned long long next_number(char** p) {
    char* s = *p;
    while (*s == ' ') s++;
    bool negative = *s == '-';
    if (negative) s++;
    unsigned long long v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<unsigned>(*s++ - '0');
    *p = s;
    return negative ? 0 - v : v;
}

static void skip_fields(char** p, int n) {
    char* s = *p;
    while (n-- > 0) {
        while (*s == ' ') s++;
        while (*s && *s != ' ') s++;
    }
    *p = s;
}

// Fills the stat fields from the text of /proc/PID/stat; false when the
// text does not have the expected shape.
static bool parse_stat(ProcInfo* p, char* text) {
    char* open = strchr(text, '(');
    char* close = strrchr(text, ')');
    if (!open || !close || close < open) return false;
    size_t len = static_cast<size_t>(close - open - 1);
    if (len > PROC_COMM_MAX) len = PROC_COMM_MAX;
    memcpy(p->comm, open + 1, len);
    p->comm[len] = '\0';
    char* s = close + 1;
    while (*s == ' ') s++;
    if (!*s) return false;
    char kernel_state = *s++;
    p->ppid = static_cast<unsigned>(next_number(&s));
    p->pgid = static_cast<unsigned>(next_number(&s));
    p->sid = static_cast<unsigned>(next_number(&s));
    unsigned tty = static_cast<unsigned>(next_number(&s));
    p->tty_major = (tty >> 8) & 0xfff;
    p->tty_minor = ((tty >> 12) & 0xfff00) | (tty & 0xff);
    skip_fields(&s, 6);  // tpgid flags minflt cminflt majflt cmajflt
    p->utime = next_number(&s);
    p->stime = next_number(&s);
    skip_fields(&s, 3);  // cutime cstime priority
    p->nice = static_cast<long>(next_number(&s));
    skip_fields(&s, 2);  // num_threads itrealvalue
    p->start_time = next_number(&s);
    unsigned long long vsize = next_number(&s);
    unsigned long long rss_pages = next_number(&s);
    p->vsz = static_cast<unsigned long>(vsize >> 10);
    static long page_kib = 0;
    if (!page_kib) page_kib = sysconf(_SC_PAGESIZE) / 1024;
    p->rss = static_cast<unsigned long>(rss_pages * static_cast<unsigned long long>(page_kib));

    char* st = p->state;
    memset(st, ' ', 3);
    st[3] = '\0';
    int i = 0;
    st[i++] = kernel_state;
    if (vsize < 1024 && kernel_state != 'Z') st[i++] = 'W';
    if (p->nice < 0) st[i] = '<';
    else if (p->nice > 0) st[i] = 'N';
    return true;
}

// Reads one process into p; false when it vanished or is unreadable.
static bool read_process(ProcInfo* p, int dirfd, const char* name, unsigned request) {
    char path[64];
    if (request & SCAN_UIDGID) {
        struct stat st;
        if (fstatat(dirfd, name, &st, 0) != 0) return false;
        p->uid = st.st_uid;
        p->gid = st.st_gid;
    }
    if (request & SCAN_STAT_FIELDS) {
        char text[1024];
        snprintf(path, sizeof path, "%s/stat", name);
        if (read_proc_file(dirfd, path, text, sizeof text) <= 0) return false;
        if (!parse_stat(p, text)) return false;
    }
    if (request & (SCAN_ARGV0 | SCAN_CMDLINE)) {
        snprintf(path, sizeof path, "%s/cmdline", name);
        ssize_t n = read_proc_file(dirfd, path, p->cmdline, sizeof p->cmdline);
        if (n < 0) n = 0;
        // Trailing NULs belong to no element.
        while (n > 0 && p->cmdline[n - 1] == '\0') n--;
        p->cmdline[n] = '\0';
        p->cmdline_len = static_cast<size_t>(n);
        if (!(request & SCAN_CMDLINE)) p->cmdline_len = strlen(p->cmdline);
    }
    if (request & SCAN_EXE) {
        snprintf(path, sizeof path, "%s/exe", name);
        ssize_t n = readlinkat(dirfd, path, p->exe, sizeof p->exe - 1);
        p->exe[n > 0 ? n : 0] = '\0';
    }
    return true;
}

static bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

ProcInfo* scan_procs(ProcInfo* p, unsigned request) {
    if (!p) {
        p = static_cast<ProcInfo*>(zalloc_or_fail(sizeof *p));
        p->dir = opendir("/proc");
        if (!p->dir) {
            free(p);
            fail_errno("can't open '%s'", "/proc");
        }
    }
    int dirfd = ::dirfd(p->dir);
    while (struct dirent* e = readdir(p->dir)) {
        if (!all_digits(e->d_name)) continue;
        unsigned pid = static_cast<unsigned>(strtoul(e->d_name, nullptr, 10));
        p->pid = pid;
        if (read_process(p, dirfd, e->d_name, request)) return p;
    }
    scan_procs_end(p);
    return nullptr;
}

void scan_procs_end(ProcInfo* p) {
    if (!p) return;
    closedir(p->dir);
    free(p);
}

char* format_num5(char* out, unsigned long long kib) {
    if (kib <= 99999) return out + sprintf(out, "%5llu", kib);
    static const char units[] = "mgtpezy";
    unsigned long long rem = kib % 1024;
    kib /= 1024;
    int unit = 0;
    // Move on only when the current unit would need more than four digits.
    while (kib > 9999 && units[unit + 1]) {
        rem = kib % 1024;
        kib /= 1024;
        unit++;
    }
    if (kib < 100) return out + sprintf(out, "%2llu.%u%c", kib, static_cast<unsigned>(rem * 10 / 1024), units[unit]);
    return out + sprintf(out, "%4llu%c", kib, units[unit]);
}

void format_cmd_column(char* buf, size_t size, unsigned pid, const char* comm) {
    if (size == 0) return;
    char path[32];
    snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    ssize_t n = -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = read_fully(fd, buf, size - 1);
        close(fd);
    }
    while (n > 0 && buf[n - 1] == '\0') n--;
    if (n <= 0) {
        snprintf(buf, size, "[%s]", comm);
        return;
    }
    buf[n] = '\0';
    // Base name of the first word (it ends at the first NUL or blank).
    size_t first_end = 0;
    while (first_end < static_cast<size_t>(n) && buf[first_end] && buf[first_end] != ' ') first_end++;
    size_t base = first_end;
    while (base > 0 && buf[base - 1] != '/') base--;
    for (ssize_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(buf[i]) < 32) buf[i] = ' ';
    const char* b = buf + base;
    if (*b == '-') b++;
    size_t comm_len = strlen(comm);
    if (strncmp(b, comm, comm_len) == 0) return;
    // Not started under its own name: show "{comm} " and then the line.
    size_t shift = comm_len + 3;
    size_t len = static_cast<size_t>(n);
    if (shift >= size - 1) {
        std::string prefix = std::string("{") + comm + "} ";
        snprintf(buf, size, "%s", prefix.c_str());
        return;
    }
    if (len + shift > size - 1) len = size - 1 - shift;
    memmove(buf + shift, buf, len);
    buf[shift + len] = '\0';
    buf[0] = '{';
    memcpy(buf + 1, comm, comm_len);
    buf[comm_len + 1] = '}';
    buf[comm_len + 2] = ' ';
}

struct UserNameEntry {
    uid_t uid;
    char name[28];
};
static UserNameEntry* user_cache;
static size_t user_cache_count;

const char* user_name_cached(uid_t uid) {
    for (size_t i = 0; i < user_cache_count; i++)
        if (user_cache[i].uid == uid) return user_cache[i].name;
    user_cache = static_cast<UserNameEntry*>(realloc_or_fail(user_cache, (user_cache_count + 1) * sizeof *user_cache));
    UserNameEntry* e = &user_cache[user_cache_count++];
    e->uid = uid;
    char* name = user_name_or_id(uid);
    snprintf(e->name, sizeof e->name, "%s", name);
    free(name);
    return e->name;
}

static const char* base_name(const char* s) {
    const char* slash = strrchr(s, '/');
    return slash ? slash + 1 : s;
}

// Whether the process p (with comm and the whole command line) is called
// name; the executable link is read only when the other tests fail.
static bool process_has_name(const ProcInfo* p, const char* name) {
    if (strncmp(p->comm, name, PROC_COMM_MAX) == 0) {
        if (strlen(p->comm) < PROC_COMM_MAX) return true;
        // A long script name is cut in comm: the script is argv[1].
        size_t first = strlen(p->cmdline);
        if (first < p->cmdline_len && strcmp(base_name(p->cmdline + first + 1), name) == 0) return true;
    }
    if (p->cmdline_len && strcmp(base_name(p->cmdline), name) == 0) return true;
    char path[32], exe[4096];
    snprintf(path, sizeof path, "/proc/%u/exe", p->pid);
    ssize_t n = readlink(path, exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    return strcmp(name[0] == '/' ? exe : base_name(exe), name) == 0;
}

pid_t* find_pids_by_name(const char* name) {
    size_t count = 0, cap = 4;
    pid_t* pids = static_cast<pid_t*>(alloc_or_fail(cap * sizeof *pids));
    ProcInfo* p = nullptr;
    while ((p = scan_procs(p, SCAN_PID | SCAN_COMM | SCAN_CMDLINE))) {
        if (!process_has_name(p, name)) continue;
        if (count + 1 >= cap) {
            cap *= 2;
            pids = static_cast<pid_t*>(realloc_or_fail(pids, cap * sizeof *pids));
        }
        pids[count++] = static_cast<pid_t>(p->pid);
    }
    pids[count] = 0;
    return pids;
}

char** dash_every_argument(char** argv) {
    for (char** a = argv + 1; *a; a++)
        if ((*a)[0] != '-') *a = asprintf_or_fail("-%s", *a);
    return argv;
}
