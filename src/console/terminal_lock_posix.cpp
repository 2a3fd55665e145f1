// The terminal's lock: the first kesp to take it holds the terminal until it
// ends, so that a second one (kesp -1 | kesp -2, or one started beside
// another in a script) is a guest and never saves the first one's quiet
// modes as the ones to give back.
//
// What is locked is the terminal's own device, not /dev/tty, which every
// terminal shares: the device behind /dev/tty where the system tells which
// that is (Linux), whatever descriptors 0 to 2 are; elsewhere a standard
// descriptor on the terminal names it. The lock belongs to kesp's own open
// file description of the device where the system has such locks (Linux):
// closing another descriptor of the same device, as the log does when
// KESP.LOG leads to the terminal, would release a lock of the process.
// take_lock and release_lock are async-signal-safe.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "console/console_posix.h"

namespace {

// The device opened to hold the lock; -1 when it cannot be found, and then
// nothing is locked.
int g_device = -1;

// name opened, when it is kesp's controlling terminal; -1 otherwise. Only
// the controlling terminal gives kesp's own session here, so a device of
// the same number in another devpts instance is never taken for it.
int open_if_controlling_terminal(const char* name) {
  const int device = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) return -1;
  if (isatty(device) && tcgetsid(device) == getsid(0)) return device;
  close(device);
  return -1;
}

#ifdef TIOCGDEV
// The controlling terminal by the device number that the kernel gives for
// /dev/tty: a pseudo-terminal under /dev/pts, or any other terminal (a
// console, a serial line) among the devices directly in /dev.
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
  if (devices == nullptr) return -1;
  int device = -1;
  while (device < 0) {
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
  closedir(devices);
  return device;
}
#endif

// The device of the controlling terminal, found from /dev/tty where the
// system tells which device that is, else by the name of a standard
// descriptor that is that terminal; -1 when neither finds it.
int open_terminal_device() {
#ifdef TIOCGDEV
  const int device = open_device_behind_tty();
  if (device >= 0) return device;
#endif
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isatty(fd)) continue;
    const char* name = ttyname(fd);
    if (name == nullptr) continue;
    const int found = open_if_controlling_terminal(name);
    if (found >= 0) return found;
  }
  return -1;
}

// A kernel without locks of open file descriptions (Linux before 3.15)
// refuses them as unknown, and then the lock of the process serves.
bool set_lock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (fcntl(g_device, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return fcntl(g_device, F_SETLK, &lock) == 0;
}

}  // namespace

void open_lock() {
  g_device = open_terminal_device();
}

// The description that already holds the lock is given it again.
bool take_lock() {
  return g_device < 0 || set_lock(F_WRLCK);
}

void release_lock() {
  if (g_device >= 0) set_lock(F_UNLCK);
}
