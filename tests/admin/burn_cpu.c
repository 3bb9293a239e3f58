/* Test helper with a known use of resources: touches ALLOC_MB mebibytes,
 * then spins until it has used CPU_MS milliseconds of user time.
 *   burn_cpu CPU_MS [ALLOC_MB] */
#include <stdlib.h>
#include <sys/resource.h>

int main(int argc, char** argv) {
    long ms = argc > 1 ? atol(argv[1]) : 100;
    long mb = argc > 2 ? atol(argv[2]) : 0;
    if (mb > 0) {
        /* volatile: the pages must really be touched. */
        volatile char* p = malloc((size_t)mb << 20);
        if (!p) return 2;
        for (size_t i = 0; i < ((size_t)mb << 20); i += 512) p[i] = 1;
    }
    volatile unsigned long spin = 0;
    for (;;) {
        for (int i = 0; i < 1000000; i++) spin++;
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        if (ru.ru_utime.tv_sec * 1000L + ru.ru_utime.tv_usec / 1000 >= ms) return 0;
    }
}
