/* Starts commands side by side and reports, per command, the median time
 * of one start (posix_spawn + wait4) in microseconds and the mean peak
 * resident set of its children in KiB.
 *   spawnbench ROUNDS CMD [ARGS...] [-- CMD [ARGS...]]...
 * The commands take turns within every round (a burst of 20 starts each),
 * so a change in the machine's load falls on all of them alike. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { BURST = 20, MAX_CMDS = 8 };

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int cmp_double(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: spawnbench ROUNDS CMD [ARGS...] [-- CMD [ARGS...]]...\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    char** cmds[MAX_CMDS];
    int ncmd = 0;
    cmds[ncmd++] = argv + 2;
    for (int i = 2; i < argc; i++)
        if (strcmp(argv[i], "--") == 0 && ncmd < MAX_CMDS) {
            argv[i] = NULL;
            cmds[ncmd++] = argv + i + 1;
        }
    /* The commands' output would only disturb the measurement. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    double* times[MAX_CMDS];
    double rss[MAX_CMDS] = {0};
    for (int c = 0; c < ncmd; c++) times[c] = calloc(rounds, sizeof(double));
    for (int r = 0; r < rounds; r++)
        for (int c = 0; c < ncmd; c++) {
            double start = now_us();
            for (int i = 0; i < BURST; i++) {
                pid_t pid;
                if (posix_spawn(&pid, cmds[c][0], &fa, NULL, cmds[c], environ) != 0) {
                    perror(cmds[c][0]);
                    return 1;
                }
                int st;
                struct rusage ru;
                wait4(pid, &st, 0, &ru);
                rss[c] += ru.ru_maxrss;
            }
            times[c][r] = (now_us() - start) / BURST;
        }
    for (int c = 0; c < ncmd; c++) {
        qsort(times[c], rounds, sizeof(double), cmp_double);
        printf("%.1f %.0f\n", times[c][rounds / 2], rss[c] / ((double)rounds * BURST));
    }
    return 0;
}
