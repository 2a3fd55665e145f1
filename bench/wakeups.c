/* Counts how often a waiting program wakes: the growth of
 * voluntary_ctxt_switches in /proc/PID/status over a span of seconds, with
 * no key pressed.
 *
 *   wakeups WHERE SECONDS TEXT PROGRAM [ARG...]
 *
 * WHERE is how the program runs:
 *   front    a job in the foreground of a pseudo-terminal of its own
 *   guest    a job of that terminal kept out of its foreground, as "&" gives
 *   stopped  the front job, stopped with SIGTSTP once it shows TEXT
 *   none     no terminal at all: a session of its own, /dev/null for 0 to 2
 * The count starts once TEXT has appeared on the terminal (or at once, for
 * "none" and an empty TEXT) and a quarter of a second more has passed. The
 * terminal is read all the while, so that no write ever waits. Prints the
 * wake-ups a second, then ends the program.
 *
 * The process that opens the terminal is the job's session leader and
 * stays a plain parent, as a job-control shell would: it neither reads nor
 * writes the terminal. The job is its child, in a process group of its own. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static long switches(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  if (status == NULL) return -1;
  char line[256];
  long count = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1) break;
  }
  fclose(status);
  return count;
}

static char state_of(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* stat = fopen(path, "r");
  if (stat == NULL) return '?';
  char line[512];
  char state = '?';
  if (fgets(line, sizeof line, stat) != NULL) {
    const char* end = strrchr(line, ')');
    if (end != NULL && end[1] == ' ') state = end[2];
  }
  fclose(stat);
  return state;
}

/* What the terminal showed so far, for the wait for TEXT; the tail only. */
static char g_seen[8192];
static size_t g_seen_length;

/* Reads the terminal for up to seconds, keeping the tail of what came. */
static void drain(int master, double seconds) {
  const double end = now_s() + seconds;
  for (;;) {
    const double left = end - now_s();
    if (left <= 0) return;
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, (int)(left * 1000) + 1) <= 0) continue;
    char bytes[4096];
    const ssize_t got = read(master, bytes, sizeof bytes);
    if (got <= 0) {
      usleep(10000);
      continue;
    }
    if (g_seen_length + (size_t)got >= sizeof g_seen) {
      const size_t keep = sizeof g_seen / 2;
      memmove(g_seen, g_seen + g_seen_length - keep, keep);
      g_seen_length = keep;
    }
    if ((size_t)got < sizeof g_seen - g_seen_length) {
      memcpy(g_seen + g_seen_length, bytes, (size_t)got);
      g_seen_length += (size_t)got;
    }
  }
}

static int seen(const char* text) {
  return memmem(g_seen, g_seen_length, text, strlen(text)) != NULL;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: wakeups front|guest|stopped|none SECONDS TEXT PROGRAM [ARG...]\n");
    return 2;
  }
  const char* where = argv[1];
  const double seconds = atof(argv[2]);
  const char* text = argv[3];
  char** command = argv + 4;
  const int with_terminal = strcmp(where, "none") != 0;

  int master = -1;
  int slave = -1;
  if (with_terminal) {
    struct winsize size = {25, 80, 0, 0};
    if (openpty(&master, &slave, NULL, NULL, &size) != 0) {
      perror("openpty");
      return 2;
    }
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 2;
  const pid_t leader = fork();
  if (leader < 0) return 2;
  if (leader == 0) {
    setsid();
    if (with_terminal) {
      ioctl(slave, TIOCSCTTY, 0);
      signal(SIGTTOU, SIG_IGN);
    }
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      if (with_terminal) {
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
      } else {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
      signal(SIGTTOU, SIG_DFL);
      execvp(command[0], command);
      _exit(127);
    }
    setpgid(job, job);
    if (with_terminal && strcmp(where, "guest") != 0) tcsetpgrp(slave, job);
    if (write(report[1], &job, sizeof job) != (ssize_t)sizeof job) _exit(2);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(report[1]);
  if (slave >= 0) close(slave);
  pid_t job = 0;
  if (read(report[0], &job, sizeof job) != (ssize_t)sizeof job) return 2;

  if (with_terminal) {
    const double give_up = now_s() + 10;
    while (*text != '\0' && !seen(text) && now_s() < give_up) drain(master, 0.05);
    if (*text != '\0' && !seen(text)) {
      fprintf(stderr, "wakeups: never shown: %s\n", text);
      kill(job, SIGKILL);
      return 2;
    }
    drain(master, 0.25);
  } else {
    usleep(250000);
  }
  if (strcmp(where, "stopped") == 0) {
    kill(job, SIGTSTP);
    while (state_of(job) != 'T') drain(master, 0.01);
  }
  const long before = switches(job);
  if (with_terminal) {
    drain(master, seconds);
  } else {
    usleep((useconds_t)(seconds * 1e6));
  }
  const long after = switches(job);
  const char state = state_of(job);
  kill(job, SIGKILL);
  kill(job, SIGCONT);
  waitpid(leader, NULL, 0);
  if (before < 0 || after < 0 || state == 'Z' || state == '?') {
    fprintf(stderr, "wakeups: %s ended before the count did\n", command[0]);
    return 2;
  }
  printf("%.2f\n", (after - before) / seconds);
  return 0;
}
