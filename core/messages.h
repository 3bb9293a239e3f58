// The message family: one line on standard error (and/or syslog) made of the
// applet name, ": " and the text, optionally with the system error text.
#pragma once

#include <cstdarg>
#include <cstdint>

#define OB_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Bit 0: standard error; bit 1: syslog. 0 silences every message.
enum : unsigned char { MSG_STDERR = 1, MSG_SYSLOG = 2 };
extern unsigned char msg_dest;

void warn_msg(const char* fmt, ...) OB_PRINTF(1, 2);
void warn_errno(const char* fmt, ...) OB_PRINTF(1, 2);
[[noreturn]] void fail_msg(const char* fmt, ...) OB_PRINTF(1, 2);
[[noreturn]] void fail_errno(const char* fmt, ...) OB_PRINTF(1, 2);
void warn_errno_str(const char* s);
[[noreturn]] void fail_errno_str(const char* s);
[[noreturn]] void fail_msg_str(const char* s);
[[noreturn]] void out_of_memory();
int ioctl_or_fail(int fd, unsigned long request, void* arg, const char* fmt, ...) OB_PRINTF(4, 5);
[[noreturn]] void flush_stdout_and_exit(int code);
// Fails with "standard output" and the error text of a write to it that
// has just failed (errno). The stream's error is cleared and its unwritten
// output dropped first, so that the exit path reports nothing more.
[[noreturn]] void fail_stdout_write();

// The core of the family: emit one message built from fmt/ap, adding the
// error text of errnum when with_errno is set (and errnum is not 0).
void emit_message(const char* fmt, va_list ap, bool with_errno, int errnum);
