// The message family. Every line is "applet: text[: error text]\n", written
// to standard error in one write after flushing stdio, and/or sent to syslog
// without the applet prefix. Lines up to 80 bytes never touch the heap.
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "core/omnibin.h"

unsigned char msg_dest = MSG_STDERR;

enum { SHORT_LINE = 80 };

static void deliver(const char* line, size_t len, size_t prefix_len) {
    if (msg_dest & MSG_STDERR) {
        fflush(nullptr);
        write_fully(2, line, len);
    }
    if (msg_dest & MSG_SYSLOG) syslog(LOG_ERR, "%s", line + prefix_len);
}

void emit_message(const char* fmt, va_list ap, bool with_errno, int errnum) {
    if (!msg_dest) return;
    if (!fmt) fmt = "";
    const char* err = (with_errno && errnum) ? strerror(errnum) : nullptr;
    const char* sep = (err && *fmt) ? ": " : "";
    size_t applet_len = strlen(current_applet);
    size_t prefix_len = applet_len + 2;

    char stack[SHORT_LINE];
    va_list copy;
    va_copy(copy, ap);
    size_t text_len = 0;
    bool fits = prefix_len < SHORT_LINE;
    if (fits) {
        int n = vsnprintf(stack + prefix_len, SHORT_LINE - prefix_len, fmt, copy);
        text_len = n < 0 ? 0 : static_cast<size_t>(n);
    }
    va_end(copy);
    size_t tail_len = (err ? strlen(sep) + strlen(err) : 0) + 1;
    if (fits && prefix_len + text_len + tail_len + 1 <= SHORT_LINE) {
        memcpy(stack, current_applet, applet_len);
        memcpy(stack + applet_len, ": ", 2);
        char* p = stack + prefix_len + text_len;
        if (err) p = stpcpy(stpcpy(p, sep), err);
        *p++ = '\n';
        *p = '\0';
        deliver(stack, static_cast<size_t>(p - stack), prefix_len);
        return;
    }

    // Long line: format the text on the heap, then the whole line.
    char* text = nullptr;
    va_copy(copy, ap);
    int n = vasprintf(&text, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    text_len = static_cast<size_t>(n);
    size_t total = prefix_len + text_len + tail_len;
    char* line = static_cast<char*>(malloc(total + 1));
    if (!line) {
        // Degrade to the bare text rather than lose the message.
        char* t = static_cast<char*>(realloc(text, text_len + 2));
        if (t) {
            t[text_len] = '\n';
            t[text_len + 1] = '\0';
            deliver(t, text_len + 1, 0);
            text = t;
        }
        free(text);
        return;
    }
    char* p = stpcpy(stpcpy(stpcpy(line, current_applet), ": "), text);
    if (err) p = stpcpy(stpcpy(p, sep), err);
    *p++ = '\n';
    *p = '\0';
    deliver(line, static_cast<size_t>(p - line), prefix_len);
    free(line);
    free(text);
}

void warn_msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, false, 0);
    va_end(ap);
}

void warn_errno(const char* fmt, ...) {
    int e = errno;
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, true, e);
    va_end(ap);
}

void fail_msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, false, 0);
    va_end(ap);
    common_exit();
}

void fail_errno(const char* fmt, ...) {
    int e = errno;
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, true, e);
    va_end(ap);
    common_exit();
}

// The _str variants treat the plain string as the format text, so an empty
// string gives the prefix followed directly by the error text.
static void emit_plain(bool with_errno, int errnum, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, with_errno, errnum);
    va_end(ap);
}

void warn_errno_str(const char* s) { emit_plain(true, errno, s && *s ? "%s" : "", s); }
void fail_errno_str(const char* s) {
    emit_plain(true, errno, s && *s ? "%s" : "", s);
    common_exit();
}
void fail_msg_str(const char* s) {
    emit_plain(false, 0, "%s", s ? s : "");
    common_exit();
}
void out_of_memory() { fail_msg("out of memory"); }

int ioctl_or_fail(int fd, unsigned long request, void* arg, const char* fmt, ...) {
    int r = ioctl(fd, request, arg);
    if (r < 0) {
        int e = errno;
        va_list ap;
        va_start(ap, fmt);
        emit_message(fmt, ap, true, e);
        va_end(ap);
        common_exit();
    }
    return r;
}

void fail_stdout_write() {
    int e = errno ? errno : EIO;
    __fpurge(stdout);
    clearerr(stdout);
    if (fatal_exit_code == 0) fatal_exit_code = 1;
    errno = e;
    fail_errno_str("standard output");
}

void flush_stdout_and_exit(int code) {
    // Reported here, once: the exit path must not report it again.
    if (fflush(stdout) != 0) fail_stdout_write();
    fatal_exit_code = static_cast<unsigned char>(code);
    common_exit();
}
