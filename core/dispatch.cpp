// Applet lookup and dispatch, the exit path, the usage output, and the
// functions that start a further command while preferring our own applets
// (inside this process, in a forked child, or by re-executing ourselves).
#include <sys/prctl.h>
#include <sys/wait.h>

#include "core/fatal.h"
#include "core/omnibin.h"

const char* current_applet = "omnibin";
unsigned char fatal_exit_code = 1;
void (*exit_hook)() = nullptr;

// Nesting depth of run_in_process; a fatal error inside it unwinds to it.
int inprocess_depth = 0;

[[gnu::hot]] static const char* entry_at(int index) { return applet_name_table + applet_name_offsets[index]; }

// strcmp's order (unsigned bytes), inline: the start-up path binds as few
// library functions as it can, each costing a symbol lookup.
[[gnu::hot]] static int name_compare(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) x++, y++;
    return *x - *y;
}

const char* applet_name_at(int index) { return entry_at(index); }

unsigned applet_flags(int index) {
    return (applet_flags_table[index / 4] >> (2 * (index % 4))) & 3u;
}

[[gnu::hot]] int lookup_applet(const char* name) {
    // Start from the last of three sample entries that is not above the
    // name, then walk forward; the table is sorted, so the walk stops at
    // the first entry that is already greater than the name.
    int n = applet_count;
    int start = 0;
    for (int k = 3; k >= 1; k--) {
        int idx = k * n / 4;
        if (idx < n && name_compare(name, entry_at(idx)) >= 0) {
            start = idx;
            break;
        }
    }
    const char* p = entry_at(start);
    int index = start;
    while (*p) {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(name);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
        while (*a && *a == *b) a++, b++;
        if (*a == *b) return index;
        if (*a < *b) return -1;
        index++;
        p = entry_at(index);
    }
    return -1;
}

[[gnu::hot]] int check_stdout() {
    int bad = fflush(stdout) != 0;
    if (ferror(stdout)) {
        if (!bad) errno = EIO;
        bad = 1;
    }
    if (!bad) return 0;
    clearerr(stdout);
    warn_errno_str("standard output");
    return 1;
}

[[gnu::hot]] void common_exit() {
    // Output that could not be written must never end as success.
    if (check_stdout() && fatal_exit_code == 0) fatal_exit_code = 1;
    if (exit_hook) exit_hook();
    if (inprocess_depth > 0) throw FatalReturn{fatal_exit_code + 256};
    // Every output stream is flushed as exit would, but the destructors of
    // global objects are not run: the process ends anyway, and running them
    // would map pages of code far from the start-up path on every exit.
    // Undoing work on exit is exit_hook's job, and nothing uses atexit.
    fflush(nullptr);
    _exit(fatal_exit_code);
}

[[gnu::hot]] static bool help_is_checked(const char* name) {
    if (name[0] == '[') return false;
    return name_compare(name, "test") != 0 && name_compare(name, "true") != 0 && name_compare(name, "echo") != 0 &&
           name_compare(name, "false") != 0;
}

[[gnu::section(".data.rel.ro.applets")]] static const char help_option[] = "--help";

[[gnu::hot]] static void help_check(const char* name, char** argv) {
    if (argv[1] && name_compare(argv[1], help_option) == 0 && help_is_checked(name)) {
        fatal_exit_code = 0;
        print_usage_and_exit();
    }
}

[[gnu::hot]] static int count_args(char** argv) {
    int n = 0;
    while (argv[n]) n++;
    return n;
}

[[gnu::hot]] void run_applet(int index, const char* name, char** argv) {
    current_applet = name;
    help_check(name, argv);
    int argc = count_args(argv);
    fatal_exit_code = static_cast<unsigned char>(applet_main_table[index](argc, argv));
    common_exit();
}

static void write_str2(const char* s) { write_fully(2, s, strlen(s)); }

void print_usage_and_exit() {
    int index = lookup_applet(current_applet);
    if (index < 0) common_exit();
    const char* text = applet_usage_texts;
    for (int i = 0; i < index; i++) text += strlen(text) + 1;
    fflush(nullptr);
    write_str2(build_banner);
    write_str2(" multi-call binary.\n");
    if (text[0] == '\b' && text[1] == '\0') {
        write_str2("\nNo help available\n");
    } else {
        write_str2("\nUsage: ");
        write_str2(current_applet);
        if (*text) {
            if (*text != '\n') write_str2(" ");
            write_str2(text);
        }
        write_str2("\n");
    }
    common_exit();
}

void list_applets(bool with_dirs) {
    const char* name = applet_name_table;
    const char* dir = applet_dir_table;
    for (; *name; name += strlen(name) + 1, dir += strlen(dir) + 1) {
        if (with_dirs) {
            fputs(dir, stdout);
            putchar('/');
        }
        puts(name);
    }
    fatal_exit_code = 0;
    common_exit();
}

static void jump_to_return_point() { throw FatalReturn{fatal_exit_code + 256}; }

int run_in_process(int index, char** argv) { return run_main_in_process(applet_main_table[index], argv); }

int run_main_in_process(AppletMain main_fn, char** argv) {
    const char* saved_applet = current_applet;
    void (*saved_hook)() = exit_hook;
    uint32_t saved_mask = opt_mask;
    unsigned char saved_dest = msg_dest;
    unsigned char saved_code = fatal_exit_code;

    fatal_exit_code = 1;
    msg_dest = MSG_STDERR;
    optind = 0;
    int argc = count_args(argv);
    exit_hook = jump_to_return_point;
    inprocess_depth++;

    // The applet may reorder or change its argv; it gets a copy.
    std::vector<char*> copy(argv, argv + argc + 1);
    int result;
    try {
        current_applet = copy[0];
        help_check(copy[0], copy.data());
        result = main_fn(argc, copy.data());
        // Standard output first, so that its own error text is reported.
        if (check_stdout() && (result & 0xff) == 0) result = 1;
        fflush(nullptr);
    } catch (const FatalReturn& f) {
        result = f.value;
    }

    inprocess_depth--;
    current_applet = saved_applet;
    exit_hook = saved_hook;
    opt_mask = saved_mask;
    msg_dest = saved_dest;
    fatal_exit_code = saved_code;
    optind = 0;
    return result & 0xff;
}

pid_t waitpid_retry(pid_t pid, int* status, int options) {
    pid_t r;
    do r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

int wait_for_child(pid_t pid) {
    if (pid < 1) return -1;
    int status;
    if (waitpid_retry(pid, &status, 0) < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 384 + WTERMSIG(status);
    return 0;
}

void exec_prefer_applet(const char* file, char** argv) {
    if (lookup_applet(file) >= 0) execvp("/proc/self/exe", argv);
    execvp(file, argv);
}

pid_t spawn_command(char** argv) {
    // The child reports a failed exec through a close-on-exec pipe: a
    // successful exec closes it unseen. This holds whether vfork shares
    // memory (on the router) or behaves like fork (under emulation).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    fflush(nullptr);
    pid_t pid = vfork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        exec_prefer_applet(argv[0], argv);
        int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(111);
    }
    close(report[1]);
    int err = 0;
    ssize_t n = read_retry(report[0], &err, sizeof err);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        waitpid_retry(pid, nullptr, 0);
        errno = err;
        return -1;
    }
    return pid;
}

void exec_or_fail(char** argv) {
    exec_prefer_applet(argv[0], argv);
    fatal_exit_code = errno == ENOENT ? 127 : 126;
    fail_errno("can't execute '%s'", argv[0]);
}

int run_command(char** argv) {
    int index = lookup_applet(argv[0]);
    if (index >= 0) {
        unsigned flags = applet_flags(index);
        if (flags & APPLET_INPROC) return run_in_process(index, argv);
        if (flags & APPLET_FORK) {
            fflush(nullptr);
            pid_t pid = fork();
            if (pid < 0) return -1;
            if (pid == 0) {
                msg_dest = MSG_STDERR;
                fatal_exit_code = 1;
                exit_hook = nullptr;
                inprocess_depth = 0;
                optind = 0;
                prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(argv[0]), 0, 0, 0);
                run_applet(index, argv[0], argv);
            }
            return wait_for_child(pid);
        }
    }
    pid_t pid = spawn_command(argv);
    if (pid < 0) return -1;
    return wait_for_child(pid);
}
