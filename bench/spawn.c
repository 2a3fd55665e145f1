/* Runs a command COUNT times, one after the other, without a terminal, and
 * prints one line per run:
 *
 *   wall_ns user_us sys_us maxrss_kb status
 *
 * wall_ns is the monotonic time from just before fork to the return of
 * wait4; the other figures are the child's own rusage. status is the exit
 * status, or 128 + the signal number.
 *
 * The child gets a session of its own (so it has no controlling terminal and
 * cannot open /dev/tty), standard input and output on /dev/null, and standard
 * error inherited.
 *
 * Why C and not a script: Linux carries the peak RSS of the memory image a
 * child had before execve into the child's ru_maxrss, and a forked or vforked
 * child of an interpreter starts with the interpreter's whole image. This
 * program is small, so the figure it reports is the command's own.
 *
 * Usage: spawn COUNT command [argument...]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long long microseconds(struct timeval t) {
  return (long long)t.tv_sec * 1000000LL + t.tv_usec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: spawn COUNT command [argument...]\n", stderr);
    return 2;
  }
  const int count = atoi(argv[1]);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    perror("/dev/null");
    return 2;
  }
  for (int run = 0; run < count; ++run) {
    const long long start = now_ns();
    const pid_t child = fork();
    if (child < 0) {
      perror("fork");
      return 2;
    }
    if (child == 0) {
      setsid();
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      close(null_fd);
      execvp(argv[2], argv + 2);
      perror(argv[2]);
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
      perror("wait4");
      return 2;
    }
    const long long wall = now_ns() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%lld %lld %lld %ld %d\n", wall, microseconds(usage.ru_utime),
           microseconds(usage.ru_stime), usage.ru_maxrss, code);
    fflush(stdout);
  }
  return 0;
}
