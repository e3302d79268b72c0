// cpu-time: runs a command and appends what it used to FILE as "USER_US SYS_US SLEEPS": CPU
// time in microseconds and the number of times it went to sleep waiting (voluntary context
// switches). Placed inside another tool's command line (such as avr-emu's), it measures that
// command alone and not the tool around it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: cpu-time FILE command [argument...]\n", stderr);
        return 125;
    }
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "cpu-time: fork: %s\n", strerror(errno));
        return 125;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "cpu-time: cannot run %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }
    int wstatus = 0;
    if (waitpid(child, &wstatus, 0) != child) return 125;

    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    FILE* out = fopen(argv[1], "a");
    if (!out) {
        fprintf(stderr, "cpu-time: cannot write %s: %s\n", argv[1], strerror(errno));
        return 125;
    }
    fprintf(out, "%lld %lld %ld\n",
            static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec,
            static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec,
            usage.ru_nvcsw);
    fclose(out);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}
