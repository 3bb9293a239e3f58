/* A stand-in for the device's event-log library liborv_logger.so for the
 * login tests: log_db appends "CATEGORY|CODE|LEVEL|TEXT" to the file named
 * by OB_EVENT_LOG when the library was loaded (a session clears the
 * environment before its last entry). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static char path[4096];

__attribute__((constructor)) static void remember_path(void)
{
    const char *p = getenv("OB_EVENT_LOG");
    if (p)
        snprintf(path, sizeof path, "%s", p);
}

int log_db(const char *category, int code, int level, const char *fmt, ...)
{
    FILE *f = path[0] ? fopen(path, "a") : NULL;
    va_list ap;
    if (!f)
        return -1;
    fprintf(f, "%s|%d|%d|", category, code, level);
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
    return 0;
}
