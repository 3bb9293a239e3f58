// Shared by the fuzz targets that run product code which may fail fatally:
// they link the core without the applets, so the applet tables are empty
// here, and a fatal error returns to the target the way it returns from an
// applet run in process (FatalReturn).
#pragma once

#include "core/fatal.h"
#include "core/omnibin.h"

extern const char* const applet_name_table = "";
static const uint16_t no_offsets[1] = {0};
extern const uint16_t* const applet_name_offsets = no_offsets;
extern const char* const applet_dir_table = "";
extern const AppletMain* const applet_main_table = nullptr;
extern const unsigned char* const applet_flags_table = nullptr;
extern const char* const applet_usage_texts = "";
extern const int applet_count = 0;
extern const char build_banner[] = "fuzz";

// Runs f() with messages off; returns its result, or the fatal status + 256.
template <class F>
int fuzz_call(F f) {
    unsigned char saved_dest = msg_dest;
    msg_dest = 0;
    fatal_exit_code = 1;
    exit_hook = nullptr;
    inprocess_depth++;
    int r;
    try {
        r = f();
    } catch (const FatalReturn& e) {
        r = e.value;
    }
    inprocess_depth--;
    msg_dest = saved_dest;
    return r;
}

// ---- running an input in a child process ----
//
// Interpreters keep state for the life of the process (awk's program and
// values are never freed), so each input runs in a forked child. The
// coverage counters are moved to shared memory first, so the fuzzer still
// sees what the child covered. In the child, commands, pipes and files are
// refused (the wrappers below, linked with -Wl,--wrap=...), standard output
// and error go to /dev/null, and an alarm ends programs that loop.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <vector>

extern "C" {
// Where the coverage counters are: their registration is wrapped to learn it.
inline uint8_t* fuzz_counters_start;
inline uint8_t* fuzz_counters_stop;
void __real___sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __wrap___sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop) {
    if (!fuzz_counters_start) {
        fuzz_counters_start = start;
        fuzz_counters_stop = stop;
    }
    __real___sanitizer_cov_8bit_counters_init(start, stop);
}

inline bool fuzz_sandboxed;

FILE* __real_fopen64(const char* name, const char* mode);
int __real_open64(const char* name, int flags, ...);
FILE* __real_popen(const char* cmd, const char* mode);
int __real_system(const char* cmd);

FILE* __wrap_fopen64(const char* name, const char* mode) {
    if (fuzz_sandboxed) {
        errno = EACCES;
        return nullptr;
    }
    return __real_fopen64(name, mode);
}
int __wrap_open64(const char* name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = va_arg(ap, int);
    va_end(ap);
    if (fuzz_sandboxed) {
        errno = EACCES;
        return -1;
    }
    return __real_open64(name, flags, mode);
}
FILE* __wrap_popen(const char* cmd, const char* mode) {
    if (fuzz_sandboxed) {
        errno = EPERM;
        return nullptr;
    }
    return __real_popen(cmd, mode);
}
int __wrap_system(const char* cmd) {
    if (fuzz_sandboxed) return cmd ? -1 : 0;
    return __real_system(cmd);
}
}

// Every target including this header links with
//   -Wl,--wrap=fopen64,--wrap=open64,--wrap=popen,--wrap=system,--wrap=__sanitizer_cov_8bit_counters_init

// The pages around the counters hold other globals (with redzones), so the
// copy is not checked.
__attribute__((no_sanitize("address"))) inline void fuzz_copy_pages(volatile uint8_t* to, const volatile uint8_t* from,
                                                                    size_t len) {
    for (size_t i = 0; i < len; i++) to[i] = from[i];
}

inline void fuzz_share_counters() {
    static bool done;
    if (done || !fuzz_counters_start) return;
    done = true;
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t b = reinterpret_cast<uintptr_t>(fuzz_counters_start) & ~(page - 1);
    uintptr_t e = (reinterpret_cast<uintptr_t>(fuzz_counters_stop) + page - 1) & ~(page - 1);
    size_t len = e - b;
    void* sh = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sh == MAP_FAILED) abort();
    fuzz_copy_pages(static_cast<uint8_t*>(sh), reinterpret_cast<uint8_t*>(b), len);
    if (mremap(sh, len, len, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(b)) == MAP_FAILED) abort();
}

// Every input forks the fuzzer, so its resident memory is copied on write
// again each time: a small quarantine keeps that cheap.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:malloc_context_size=8"; }

// A single allocation above this ends a run (libFuzzer's out-of-memory exit).
constexpr int FUZZ_OOM_EXIT = 71;
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(const_cast<char*>("-malloc_limit_mb=256"));
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

// Runs f() in a child with input as its standard input. A child that ends
// other than by returning (a sanitizer report, a signal) is a finding; one
// the alarm ended is not (programs may loop).
template <class F>
void fuzz_in_child(const void* input, size_t len, F f) {
    fuzz_share_counters();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        // libFuzzer's own SIGALRM handler only checks its time-out.
        signal(SIGALRM, SIG_DFL);
        alarm(1);
        int in = memfd_create("fuzz-input", 0);
        if (in < 0 || write(in, input, len) != static_cast<ssize_t>(len) || lseek(in, 0, SEEK_SET) != 0) _exit(0);
        dup2(in, 0);
        close(in);
        int null = __real_open64("/dev/null", O_RDWR);
        dup2(null, 1);
        stderr = fdopen(null, "w");
        fuzz_sandboxed = true;
        fuzz_call(f);
        _exit(0);
    }
    int st;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) abort();
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM) return;
    // libFuzzer's own exit for an allocation above -malloc_limit_mb: a
    // script may ask for as much memory as it likes.
    if (WIFEXITED(st) && WEXITSTATUS(st) == FUZZ_OOM_EXIT) return;
    abort();
}
