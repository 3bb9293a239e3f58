/* Starts a command N times (posix_spawn + wait) and prints the mean time
 * per run in microseconds and the peak resident set of the children in KiB.
 * Used by bench/run.sh to compare start-up side by side. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: spawnbench N CMD [ARGS...]\n");
        return 2;
    }
    int n = atoi(argv[1]);
    /* The commands' output would only disturb the measurement. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < n; i++) {
        pid_t pid;
        if (posix_spawn(&pid, argv[2], &fa, NULL, argv + 2, environ) != 0) {
            perror("posix_spawn");
            return 1;
        }
        int st;
        waitpid(pid, &st, 0);
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    double us = ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3 / n;
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    printf("%.1f %ld\n", us, ru.ru_maxrss);
    return 0;
}
