// The run log under a file-size limit (ulimit -f) too small for the stamp,
// known or not: a new log is made whole or not at all, and an old one keeps
// its stamp rather than take part of the new one. Each case runs
// write_run_log in a child process of its own, which the limit binds; its
// standard output is a pipe, which no limit binds.

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <string>
#include <vector>

#include "fake_console.h"
#include "runlog/runlog.h"

namespace {

const char kFailure[] = "<erase>error writing log file\n";
const char kStamp[] = "0703124";
constexpr int kNoFilter = 3;

#ifdef __linux__
// Refuses every query of a resource limit, as a sandbox may.
bool refuse_limit_queries() {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
  for (const long call : {
#ifdef __NR_getrlimit
           static_cast<long>(__NR_getrlimit),
#endif
           static_cast<long>(__NR_prlimit64)}) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0;
}
#else
bool refuse_limit_queries() {
  return false;
}
#endif

struct ChildWrite {
  int status;          // the child's exit status, kNoFilter where it could not refuse
  std::string output;  // what write_run_log wrote
};

// write_run_log in a child whose files may hold limit bytes, with SIGXFSZ
// ignored as kesp has it; where unknown, its getrlimit fails as well.
ChildWrite write_in_child(rlim_t limit, bool unknown) {
  int output[2];
  if (pipe(output) != 0) return {-1, ""};
  const pid_t child = fork();
  if (child == 0) {
    close(output[0]);
    dup2(output[1], STDOUT_FILENO);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit bound;
    if (getrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(4);
    bound.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(5);
    if (unknown && !refuse_limit_queries()) _exit(kNoFilter);
    write_run_log(kStamp);
    fflush(stdout);
    _exit(0);
  }
  close(output[1]);
  ChildWrite result = {-1, ""};
  char buffer[256];
  for (;;) {
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

// The names in the working directory.
std::vector<std::string> directory_entries() {
  std::vector<std::string> names;
  DIR* directory = opendir(".");
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  return names;
}

struct LimitCase {
  const char* name;
  const char* old_log;  // nullptr: no log yet
  rlim_t limit;
  const char* log;  // afterwards; nullptr: none
};

void check_limits(const std::vector<LimitCase>& cases, bool unknown) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScratchDirectory scratch;
    if (row.old_log != nullptr) write_file("KESP.LOG", row.old_log);
    const ChildWrite child = write_in_child(row.limit, unknown);
    if (child.status == kNoFilter) GTEST_SKIP() << "getrlimit cannot be made to fail here";
    ASSERT_EQ(child.status, 0);
    const bool stamped = row.log != nullptr && std::string(row.log) == kStamp;
    EXPECT_EQ(child.output, stamped ? "" : kFailure);
    if (row.log == nullptr) {
      EXPECT_EQ(directory_entries(), std::vector<std::string>());
    } else {
      EXPECT_EQ(directory_entries(), std::vector<std::string>{"KESP.LOG"});
      EXPECT_EQ(read_file("KESP.LOG"), row.log);
    }
  }
}

TEST(RunLogLimitTest, ANewLogIsMadeWholeOrNotAtAll) {
  check_limits(
      {
          {"no room", nullptr, 0, nullptr},
          {"room for three", nullptr, 3, nullptr},
          {"room for the stamp", nullptr, 7, kStamp},
      },
      false);
}

TEST(RunLogLimitTest, AnUnknownLimitNeverTearsTheStamp) {
  // Part of the new stamp over the old one would read as a third date
  // (0302126 from 3112126). Only a limit beyond the stamp is taken for
  // room when it cannot be read.
  check_limits(
      {
          {"no log, room for three", nullptr, 3, nullptr},
          {"no log, room for the stamp", nullptr, 7, kStamp},
          {"room for three", "3112126", 3, "3112126"},
          {"room for six", "3112126", 6, "3112126"},
          {"room for the stamp alone", "3112126", 7, "3112126"},
          {"room for more", "3112126 and a tail", 8, kStamp},
          {"no limit", "3112126", RLIM_INFINITY, kStamp},
      },
      true);
}

}  // namespace
