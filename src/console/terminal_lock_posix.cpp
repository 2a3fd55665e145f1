// Finding the terminal and its device, the lock that lets one kesp at a time
// hold the terminal, and the Escape that the holder tells the other kesps of
// its process group about.
//
// The terminal is /dev/tty; where that cannot be opened (a sandbox, a
// container or a chroot without a usable node), a standard descriptor that
// is kesp's controlling terminal, reopened as an open file description of
// kesp's own, so that kesp's non-blocking reads never change the shell's.
// Where it cannot be reopened, the descriptor itself serves, shared and
// blocking: the quiet modes then let a read give nothing (terminal_posix.cpp).
//
// The lock is held only while kesp is in the terminal's foreground (the
// state table is in terminal_posix.cpp), so that a second kesp (kesp -1 |
// kesp -2, one started beside another in a script) is a guest and never
// saves the first one's quiet modes as the ones to give back, while a
// stopped or background kesp holds nothing. What is locked is the
// terminal's own device, not /dev/tty, which every terminal shares: the
// device behind /dev/tty where the system tells which that is (Linux),
// found by its name or, where it has none in view (a private /dev,
// /dev/pts unmounted), through a descriptor kesp has on it; elsewhere a
// standard descriptor on the terminal names it. The lock belongs to an open
// file description of kesp's own where the system has such locks (Linux
// 3.15 on), so that closing another descriptor of the device never drops
// it; elsewhere it is the lock of the process, which the log keeps by never
// opening a device kesp has open (log_file_posix.cpp).
//
// One Escape ends every kesp waiting in the foreground: the holder, which
// alone reads the keys, sends SIGURG to each other process of its own
// process group, which is the foreground one while it reads them, with
// sigqueue and a value of its own (Linux), else with a kill of the group.
// SIGURG is ignored by default, so every other program in the group (make,
// a shell, a kesp that has not yet set up its handler and so started after
// the Escape) goes on as before. A kesp takes it as an Escape only so sent
// (the kernel's SIGURG for a socket's urgent data, or a kill from outside
// the group, is none), by its own user, while it is in the foreground; the
// kernel refuses other users' signals anyway. Nothing is left behind: the
// lock goes with the description, the signal with its delivery.
//
// take_lock, release_lock and take_told_escape are async-signal-safe.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "console/console_posix.h"

namespace {

const int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The device opened to hold the lock; -1 when it cannot be found, and then
// nothing is locked.
int g_device = -1;
// Set when g_device is a descriptor kesp shares with others (no new
// description of the device could be had): only the lock of the process,
// which ends with kesp, may be set on it. Unused where that is the only
// lock there is.
[[maybe_unused]] bool g_device_shared = false;
// Set when the terminal is a standard descriptor itself.
bool g_terminal_shared = false;

volatile sig_atomic_t g_told_escape = 0;

bool controlling_terminal(int fd) {
  return isatty(fd) && tcgetsid(fd) == getsid(0);
}

// name opened, when it is kesp's controlling terminal; -1 otherwise. Only
// the controlling terminal gives kesp's own session here, so a device of
// the same number in another devpts instance is never taken for it.
int open_if_controlling_terminal(const char* name) {
  const int device = open(name, kOpenFlags);
  if (device < 0) return -1;
  if (controlling_terminal(device)) return device;
  close(device);
  return -1;
}

// fd, a descriptor on kesp's controlling terminal, opened anew as a
// description of kesp's own: through /proc/self/fd, which leads to the
// device even where it has no name in view, else by its name; -1 when
// neither opens it.
int reopen_descriptor(int fd) {
  char name[40];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int device = open_if_controlling_terminal(name);
  if (device >= 0) return device;
  const char* path = ttyname(fd);
  return path == nullptr ? -1 : open_if_controlling_terminal(path);
}

#ifdef TIOCGDEV
// Whether fd is open for writing, as a write lock needs.
bool writable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// A descriptor kesp has on the device wanted (the terminal's, or a standard
// one) opened anew; else, with g_device_shared set, a standard one itself.
int open_through_descriptors(dev_t wanted) {
  const int candidates[] = {terminal_fd(), STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  for (const int fd : candidates) {
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != wanted) {
      continue;
    }
    const int device = reopen_descriptor(fd);
    if (device >= 0) return device;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_rdev != wanted || !writable(fd)) continue;
    if (!controlling_terminal(fd)) continue;
    g_device_shared = true;
    return fd;
  }
  return -1;
}

// The controlling terminal by the device number that the kernel gives for
// the terminal: a pseudo-terminal under /dev/pts, else through a descriptor
// kesp has on it, else any other terminal (a console, a serial line) among
// the devices directly in /dev.
int open_device_behind_tty() {
  unsigned int number = 0;
  if (ioctl(terminal_fd(), TIOCGDEV, &number) != 0) return -1;
  const dev_t wanted = static_cast<dev_t>(number);
  char name[300];
  struct stat info;
  // A pseudo-terminal has major 136 and its number under /dev/pts as minor.
  if (major(wanted) == 136) {
    snprintf(name, sizeof name, "/dev/pts/%u", minor(wanted));
    if (stat(name, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == wanted) {
      const int device = open_if_controlling_terminal(name);
      if (device >= 0) return device;
    }
  }
  DIR* devices = opendir("/dev");
  int device = -1;
  while (devices != nullptr && device < 0) {
    const struct dirent* entry = readdir(devices);
    if (entry == nullptr) break;
    // Links (/dev/stdin, /dev/fd) lead elsewhere or to the same device.
    if (fstatat(dirfd(devices), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISCHR(info.st_mode) || info.st_rdev != wanted) continue;
    if (snprintf(name, sizeof name, "/dev/%s", entry->d_name) >= static_cast<int>(sizeof name)) {
      continue;
    }
    device = open_if_controlling_terminal(name);
  }
  if (devices != nullptr) closedir(devices);
  return device >= 0 ? device : open_through_descriptors(wanted);
}
#endif

// The device of the controlling terminal, found from the terminal where the
// system tells which device that is, else by the name of a standard
// descriptor that is that terminal; -1 when neither finds it.
int open_terminal_device() {
#ifdef TIOCGDEV
  const int device = open_device_behind_tty();
  if (device >= 0 || g_device_shared) return device;
#endif
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isatty(fd)) continue;
    const char* name = ttyname(fd);
    if (name == nullptr) continue;
    const int found = open_if_controlling_terminal(name);
    if (found >= 0) return found;
  }
  return -1;
}

// A lock another kesp holds answers EAGAIN or EACCES. Any other failure
// means that the device cannot be locked at all, and then kesp acts as
// where nothing is locked: a kesp deaf for good would be worse than modes
// saved twice. A kernel without locks of open file descriptions (Linux
// before 3.15) refuses them as unknown, and then the lock of the process
// serves.
bool set_lock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  const int result = g_device_shared ? -1 : fcntl(g_device, F_OFD_SETLK, &lock);
  if (result == 0) return true;
  if (!g_device_shared && errno != EINVAL) return errno != EAGAIN && errno != EACCES;
#endif
  return fcntl(g_device, F_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// The value that marks a told Escape, sent with sigqueue.
const int kToldEscape = 0x6b657370;

// The holder's sigqueue with kToldEscape (Linux), or its kill of the group
// from a process of kesp's own group (where the system has no sigqueue, or
// /proc lists no processes), from kesp's own user, while kesp is in the
// foreground. A kill from outside the group, someone's "kill -URG", is no
// Escape. The kill's sender is looked up here, as it must: the holder ends
// at once after telling, and may have been reaped by the next key test.
void on_told_escape(int, siginfo_t* info, void*) {
  if (info->si_pid == getpid() || info->si_uid != getuid()) return;
  const int saved_errno = errno;
  const bool queued = info->si_code == SI_QUEUE && info->si_value.sival_int == kToldEscape;
  const bool killed = info->si_code == SI_USER && getpgid(info->si_pid) == getpgrp();
  if ((queued || killed) && tcgetpgrp(terminal_fd()) == getpgrp()) g_told_escape = 1;
  errno = saved_errno;
}

#ifdef __linux__
// Each other process of kesp's process group told with sigqueue; false
// when /proc cannot be read or does not list kesp itself (a sandbox may
// leave an empty directory there), and so cannot be the list of processes.
bool queue_to_group() {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const pid_t group = getpgrp();
  union sigval value;
  value.sival_int = kToldEscape;
  bool listed_itself = false;
  for (const struct dirent* entry = readdir(processes); entry != nullptr;
       entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (*end == '\0' && pid == getpid()) listed_itself = true;
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    if (getpgid(static_cast<pid_t>(pid)) == group) sigqueue(static_cast<pid_t>(pid), SIGURG, value);
  }
  closedir(processes);
  return listed_itself;
}
#endif

}  // namespace

int open_terminal() {
  const int tty = open("/dev/tty", kOpenFlags);
  if (tty >= 0 || (errno != ENXIO && errno != EACCES && errno != ENOENT)) return tty;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!controlling_terminal(fd)) continue;
    const int reopened = reopen_descriptor(fd);
    if (reopened >= 0) return reopened;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!controlling_terminal(fd)) continue;
    g_terminal_shared = true;
    return fd;
  }
  return -1;
}

bool terminal_is_shared() {
  return g_terminal_shared;
}

void open_lock() {
  g_device = open_terminal_device();
  struct sigaction action = {};
  action.sa_sigaction = on_told_escape;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(SIGURG, &action, nullptr);
}

// The description that already holds the lock is given it again.
bool take_lock() {
  return g_device < 0 || set_lock(F_WRLCK);
}

void release_lock() {
  if (g_device >= 0) set_lock(F_UNLCK);
}

void tell_others_escape() {
  if (tcgetpgrp(terminal_fd()) != getpgrp()) return;
#ifdef __linux__
  if (queue_to_group()) return;
#endif
  kill(0, SIGURG);
}

bool take_told_escape() {
  if (g_told_escape == 0) return false;
  g_told_escape = 0;
  return true;
}
