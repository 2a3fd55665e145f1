// Helpers for running kesp under hostile conditions: a small job-control
// shell to run it as a job that can be stopped and continued, a look at a
// process's run state, and the time texts kesp has shown.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"

namespace kesp_e2e {

// Where in its run kesp is when something is done to it: a full-screen
// countdown, a one-line countdown, or the once-a-day question.
enum class Mode { FullScreen, Small, Question };

const char* mode_name(Mode mode);

// After a run that went on to its end: the terminal modes are those from
// before, the log holds today's stamp, and no sanitizer spoke up.
void expect_restored_and_logged(Session& kesp, const struct termios& before,
                                const std::string& log_path);

// A SessionOptions::child_setup that turns the session's child into a
// job-control shell, as bash is in a terminal: kesp runs as a job in a
// process group of its own, in the terminal's foreground, so that a stop
// signal really stops it (a session leader's own group is orphaned, and the
// kernel drops a terminal stop sent to an orphaned group). While the job is
// stopped the shell holds the terminal; SIGUSR1 to the shell is its "fg":
// the job gets the terminal back and SIGCONT. SIGUSR2 to the shell moves
// the terminal's foreground between the job and the shell and sends no
// signal at all, as a debugger or another job-control parent may. The shell
// does not touch the terminal's modes. It ends as the job ended, with the same exit status or
// of the same signal, so the session's wait status is the job's.
// job_setup, when given, runs in the job just before kesp is executed.
std::function<void()> job_control_shell(std::function<void()> job_setup = nullptr);

// A SessionOptions::child_setup part that makes the session's child a guest
// on its terminal, as a job started with "&" is: the foreground goes to a
// process group of its own that only waits, and that the kernel's SIGHUP
// ends once the session's child has gone.
void leave_foreground();

// Starts kesp with args as the job of a job_control_shell, with no core
// dumps, in dir, with env added to its environment, and waits for shown;
// gives the job's process group, or 0 after a failure reported to the test.
pid_t start_job(Session& kesp, const ScratchDir& dir, const std::vector<std::string>& args,
                const std::string& shown, const std::vector<std::string>& env = {});

// The terminal's foreground process group: the job while it runs in front,
// the shell while the job is stopped. 0 when it cannot be read.
pid_t foreground_group(const Session& session);

// The state letter of /proc/<pid>/stat: 'T' stopped, 'S' sleeping, 'R'
// running, 'Z' ended but not reaped; '?' when there is no such process.
char process_state(pid_t pid);

// Polls until process_state(pid) is state, for up to deadline; the session
// keeps reading the terminal meanwhile.
bool wait_for_state(Session& session, pid_t pid, char state, Milliseconds deadline);

// Blocked in one of the calls kesp waits in (poll, select, a sleep): its
// signal handlers are in place and its waits have begun.
bool kesp_waiting(pid_t pid);

// The children of pid, oldest first.
std::vector<pid_t> children(pid_t pid);

// No core file, whichever signal ends the process.
void no_core_dumps();

// Whether this process may make a mount namespace (it needs root): tried in
// a child.
bool can_make_mount_namespace();
// In a session's child before exec: a mount namespace of its own, its mounts
// made private first, so that nothing mounted in it is seen outside. Each
// of these ends the child with a status of 110 or more when it fails.
void enter_private_mounts();
// A character device node at path, readable and writable by all.
void make_node(const char* path, dev_t device);
// After enter_private_mounts: a /dev of its own (a tmpfs) holding /dev/null
// and, with_tty, /dev/tty, but no /dev/pts and no node of the terminal's own
// device, so that the terminal has no name in view.
void private_dev_without_terminal_names(bool with_tty);
// The sanitizer options, for SessionOptions::env, of a kesp run where
// LeakSanitizer cannot work: under a tracer, or with /proc hidden. The
// other sanitizers still report, with a status of their own.
extern const char kNoLeakCheck[];

// After enter_private_mounts: /proc emptied, so that no descriptor can be
// opened anew through /proc/self/fd, nor named through it by ttyname, and
// no process is listed. Only /proc/self/environ is left, holding
// kNoLeakCheck alone: the sanitizers read their options there.
void hide_proc();

// Echo and line editing both off: the modes kesp sets while it runs.
bool quiet(const struct termios& modes);
// Pumps until the terminal's modes are quiet, for up to deadline.
bool wait_for_quiet(Session& session, Milliseconds deadline);

// Attaches strace to pid, writing to trace.txt in dir, with the filters
// and injections given ("-e" before each); false, with the reason in
// *reason, when strace is missing or may not trace here.
bool attach_strace(Session& tracer, const ScratchDir& dir, pid_t pid,
                   const std::vector<std::string>& injections, std::string* reason);

// Pumps session until dir's trace.txt holds text, for up to deadline;
// *trace is what it held last.
bool wait_for_trace(Session& session, const ScratchDir& dir, const std::string& text,
                    Milliseconds deadline, std::string* trace);

// For a kesp that strace will attach to: LeakSanitizer cannot run under
// ptrace and would end a sanitized kesp with its own status at exit; the
// other sanitizers still report.
extern const std::vector<std::string> kTraceableEnv;

// Every "dd:dd:dd" in the bytes, in order: the time texts kesp has shown.
std::vector<std::string> time_texts(const std::string& bytes);

// The time texts a countdown of duration seconds shows, full to 00:00:01.
std::vector<std::string> countdown_times(int duration);

}  // namespace kesp_e2e
