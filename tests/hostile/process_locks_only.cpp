// Runs a program as on a kernel that has only the locks of the process
// (Linux before 3.15): a seccomp filter makes every lock of an open file
// description (F_OFD_SETLK and its kin) fail with EINVAL, as such a kernel
// answers an unknown fcntl command. Everything else is left as it is. The
// filter reads the call numbers of the architecture it was built for.
//
//   process_locks_only PROGRAM [ARG...]

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef F_OFD_GETLK
#define F_OFD_GETLK 36
#define F_OFD_SETLK 37
#define F_OFD_SETLKW 38
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: process_locks_only PROGRAM [ARG...]\n");
    return 2;
  }
  const unsigned int refused = SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA);
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_GETLK, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refused),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                              program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    perror("process_locks_only: seccomp");
    return 3;
  }
  execv(argv[1], argv + 1);
  perror("process_locks_only: exec");
  return 127;
}
