// The device event log: the vendor's liborv_logger when the image has it,
// otherwise syslog with the category in front of the entry.
#include <cstdarg>
#include <cstdio>
#include <syslog.h>

#include "platform/platform.h"

void log_db(const char* category, int code, int level, const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    using VendorLog = int (*)(const char*, int, int, const char*, ...);
    static VendorLog vendor;
    static bool tried;
    if (!tried) {
        tried = true;
        const char* lib = "liborv_logger.so";
        const char* name = "log_db";
        void* fn;
        if (platform_bind(&lib, 1, &name, &fn, 1)) vendor = reinterpret_cast<VendorLog>(fn);
    }
    if (vendor)
        vendor(category, code, level, "%s", text);
    else
        syslog(LOG_NOTICE, "%s: %s", category, text);
}
