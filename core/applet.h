// Applet tables, dispatch and the ways one applet starts another command.
#pragma once

#include <cstdint>
#include <sys/types.h>

using AppletMain = int (*)(int argc, char** argv);

// Flag bits of one applet in applet_flags_table (two bits per applet).
enum : unsigned {
    APPLET_NOFLAGS = 0,
    APPLET_INPROC = 1,  // may run inside the calling process (always with FORK)
    APPLET_FORK = 2,    // may run in a forked child without a new exec
    APPLET_BOTH = 3,
};

// Generated tables (core/applet_table).
extern const char* const applet_name_table;
extern const uint16_t* const applet_name_offsets;  // start of each name in applet_name_table
extern const AppletMain* const applet_main_table;
extern const unsigned char* const applet_flags_table;
extern const char* const applet_usage_texts;
extern const char* const applet_dir_table;  // install directory per applet ("usr/sbin")
extern const int applet_count;
extern const char build_banner[];

// Globals shared by every applet and saved around run_in_process.
extern const char* current_applet;
extern unsigned char fatal_exit_code;
extern void (*exit_hook)();

int lookup_applet(const char* name);
unsigned applet_flags(int index);
// The applet's name in the static table.
const char* applet_name_at(int index);
[[noreturn]] void run_applet(int index, const char* name, char** argv);
[[noreturn]] void print_usage_and_exit();
// omnibin --list / --list-full: the build's applet names, one per line,
// alone or with their install directory ("usr/sbin/chroot").
[[noreturn]] void list_applets(bool with_dirs);
[[noreturn]] void common_exit();

int run_command(char** argv);
int run_in_process(int index, char** argv);
pid_t spawn_command(char** argv);
void exec_prefer_applet(const char* file, char** argv);
[[noreturn]] void exec_or_fail(char** argv);
int wait_for_child(pid_t pid);
pid_t waitpid_retry(pid_t pid, int* status, int options);

// Flushes standard output and reports a failed flush (or an earlier write
// error) in the common format; returns 0 when all output was written.
int check_stdout();
