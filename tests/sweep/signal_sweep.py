#!/usr/bin/env python3
"""Signals at every system call of a short kesp run.

For each way of running kesp (a full-screen countdown, a one-line one, the
once-a-day question, a background job, and the guest of a pipeline), one run
without signals counts the system calls each kesp makes. Then every point of
that run, the K-th call of one system call, gets a signal of its own, one
point a run:

    strace -f -D -e inject=CALL:signal=SIG:when=K kesp ...

strace counts "when" per system call, so "inject=all:when=K" would signal
the K-th call of every system call of the run at once, and a terminating
signal would always land on the first of them; naming one call a run puts a
single signal on a single point.

Each run happens in a pseudo-terminal of its own, with a small job-control
shell as the session's leader, and must end with the right status (killed by
the terminating signal once it was delivered, the ordinary status
otherwise), within a bound, with the terminal's modes as they were before;
a stop must leave them so while kesp is stopped too, and is continued by the
shell, as fg or bg would.

    signal_sweep.py --kesp PATH [--sample N] [--jobs N] [--seed S]
                    [--signals TERM,CONT,...] [--scenarios fullscreen,...]
                    [--log DIR]

--sample N runs at most N points per scenario and signal, evenly spaced from
a random start (the seed is printed, and --seed repeats a run); without it
every point runs. Ends 0 when every run passed.
"""

import argparse
import concurrent.futures
import datetime
import fcntl
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# How long one run may take, stops and all, before it counts as a hang. The
# longest run is a question answered at once, or a countdown of two seconds,
# under strace on a loaded machine.
RUN_BOUND_SECONDS = 30

QUESTION = b"Run again?"

WEEKDAYS = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"]


def today_stamp():
    now = datetime.datetime.now()
    return "%02d%02d%02d" % (now.day, now.month, now.year - 1900)


def today_weekday():
    # Python counts Monday as 0; kesp's names start on Sunday.
    return WEEKDAYS[(datetime.datetime.now().weekday() + 1) % 7]


# Each scenario: the kesps of one job, the first one's output piped into the
# second's input when there are two; whether the job runs in the terminal's
# foreground; whether a log of today is laid out and the question answered;
# and the status each kesp ends with when no signal ends it.
SCENARIOS = {
    "fullscreen": {"kesps": [["1"]], "foreground": True, "question": False, "status": [0]},
    "small": {"kesps": [["-1", "Tea"]], "foreground": True, "question": False, "status": [0]},
    # n answers at once, so the run is short: kesp ends with 1.
    "question": {"kesps": [["1", "{today}"]], "foreground": True, "question": True,
                 "status": [1]},
    "background": {"kesps": [["-1"]], "foreground": False, "question": False, "status": [0]},
    # The second kesp waits as a guest while the first holds the terminal.
    "pipeline": {"kesps": [["-1"], ["-1"]], "foreground": True, "question": False,
                 "status": [0, 0]},
}

SIGNALS = {"TERM": signal.SIGTERM, "HUP": signal.SIGHUP, "CONT": signal.SIGCONT,
           "WINCH": signal.SIGWINCH, "TSTP": signal.SIGTSTP, "TTOU": signal.SIGTTOU}
TERMINATING = {"TERM", "HUP"}
# SIGTTOU is also what the kernel sends kesp should it set modes from the
# background: injected, it lands inside each change of the modes.
STOPS = {"TSTP", "TTOU"}


def kesp_args(scenario, index):
    return [today_weekday() if arg == "{today}" else arg
            for arg in SCENARIOS[scenario]["kesps"][index]]


def reset_signals_for_exec():
    # An ignored signal stays ignored across exec, and kesp keeps it so:
    # Python ignores SIGPIPE and SIGXFSZ, the shell the terminal stops, and
    # the sweep may itself run under nohup. kesp starts with every signal at
    # its default, so that the status a signal gives is known.
    for number in signal.valid_signals():
        if number not in (signal.SIGKILL, signal.SIGSTOP):
            try:
                signal.signal(number, signal.SIG_DFL)
            except (OSError, ValueError):
                pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def run_shell(slave, report, go, commands, foreground, workdir):
    """The session leader: starts the job, continues it after each stop once
    the harness has looked at the terminal, and reports how each kesp ended.
    Never returns."""
    try:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for number in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
            signal.signal(number, signal.SIG_IGN)
        pgid = 0
        members = []
        pipe_read = pipe_write = -1
        if len(commands) == 2:
            pipe_read, pipe_write = os.pipe()
        for index, command in enumerate(commands):
            pid = os.fork()
            if pid == 0:
                os.setpgid(0, pgid)
                if foreground:
                    os.tcsetpgrp(slave, os.getpgrp())
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                if pipe_read >= 0:
                    os.dup2(pipe_write if index == 0 else pipe_read, 1 if index == 0 else 0)
                os.closerange(3, 1024)
                os.chdir(workdir)
                reset_signals_for_exec()
                os.execvp(command[0], command)
            if pgid == 0:
                pgid = pid
            # Both sides set the group and the foreground, whichever runs first.
            try:
                os.setpgid(pid, pgid)
            except OSError:
                pass
            members.append(pid)
        if pipe_read >= 0:
            os.close(pipe_read)
            os.close(pipe_write)
        if foreground:
            os.tcsetpgrp(slave, pgid)
        statuses = {}
        stopped = set()
        while len(statuses) < len(members):
            pid, status = os.waitpid(-1, os.WUNTRACED)
            if pid not in members:
                continue
            if os.WIFSTOPPED(status):
                stopped.add(pid)
            else:
                statuses[pid] = status
                stopped.discard(pid)
            running = [m for m in members if m not in statuses and m not in stopped]
            if stopped and not running:
                # The whole job is stopped: the shell takes the terminal, the
                # harness looks at the modes, then fg (or bg) continues it.
                if foreground:
                    os.tcsetpgrp(slave, os.getpgrp())
                os.write(report, b"S")
                os.read(go, 1)
                if foreground:
                    os.tcsetpgrp(slave, pgid)
                stopped.clear()
                os.killpg(pgid, signal.SIGCONT)
        os.write(report, ("E" + json.dumps([statuses[m] for m in members]) + "\n").encode())
        os._exit(0)
    except BaseException as error:  # noqa: B902, the shell must never return
        os.write(report, ("X" + repr(error) + "\n").encode())
        os._exit(1)


def describe_status(status):
    if os.WIFSIGNALED(status):
        return "killed by " + signal.Signals(os.WTERMSIG(status)).name
    if os.WIFEXITED(status):
        return "exit %d" % os.WEXITSTATUS(status)
    return "status %#x" % status


def run_job(kesp, scenario, tracer_args, trace_prefix, answer_question):
    """One run of the scenario; each kesp runs under strace with
    tracer_args, its trace in trace_prefix.N. Gives (problems, statuses,
    stops, output, whether the date changed during the run)."""
    way = SCENARIOS[scenario]
    workdir = tempfile.mkdtemp(prefix="kesp-sweep-")
    problems = []
    try:
        log_before = today_stamp()
        if way["question"]:
            with open(os.path.join(workdir, "KESP.LOG"), "w") as log:
                log.write(log_before)
        commands = []
        for index in range(len(way["kesps"])):
            commands.append(["strace", "-f", "-D", "-qq", "-o", "%s.%d" % (trace_prefix, index)]
                            + tracer_args + ["--", kesp] + kesp_args(scenario, index))
        master, slave = pty.openpty()
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        modes_before = termios.tcgetattr(slave)
        report_read, report_write = os.pipe()
        go_read, go_write = os.pipe()
        shell = os.fork()
        if shell == 0:
            os.close(master)
            os.close(report_read)
            os.close(go_write)
            run_shell(slave, report_write, go_read, commands, way["foreground"], workdir)
        os.close(report_write)
        os.close(go_read)
        os.set_blocking(master, False)
        deadline = time.monotonic() + RUN_BOUND_SECONDS
        output = b""
        reports = b""
        answered_at = -1
        stops = 0
        statuses = None
        while statuses is None:
            left = deadline - time.monotonic()
            if left <= 0:
                problems.append("no end within %d s (a hang)" % RUN_BOUND_SECONDS)
                break
            ready, _, _ = select.select([master, report_read], [], [], min(left, 0.5))
            if master in ready:
                try:
                    output += os.read(master, 65536)
                except (BlockingIOError, OSError):
                    pass
            # n as soon as the question shows, and again if it shows anew
            # after a stop, which drops what was typed.
            if answer_question and output.rfind(QUESTION) > answered_at:
                answered_at = output.rfind(QUESTION)
                os.write(master, b"n")
            if report_read in ready:
                chunk = os.read(report_read, 4096)
                if not chunk:
                    problems.append("the shell ended without a report")
                    break
                reports += chunk
                while reports[:1] == b"S":
                    reports = reports[1:]
                    stops += 1
                    modes = termios.tcgetattr(slave)
                    if modes != modes_before:
                        problems.append("modes changed while stopped (stop %d): %s"
                                        % (stops, mode_difference(modes_before, modes)))
                    os.write(go_write, b"g")
                    # The question drawn again after the stop is answered again.
                    answered_at = len(output)
                if reports.startswith(b"E") and reports.endswith(b"\n"):
                    statuses = json.loads(reports[1:].decode())
                elif reports.startswith(b"X") and reports.endswith(b"\n"):
                    problems.append("the shell failed: " + reports[1:].decode().strip())
                    break
        if statuses is None:
            # Whatever is left of the session goes: the shell, the job, and
            # the tracers in the job's group.
            kill_session(shell)
        try:
            os.waitpid(shell, 0)
        except ChildProcessError:
            pass
        modes_after = termios.tcgetattr(slave)
        if modes_after != modes_before:
            problems.append("modes changed after the run: " + mode_difference(modes_before,
                                                                            modes_after))
        os.close(master)
        os.close(slave)
        os.close(report_read)
        os.close(go_write)
        day_changed = log_before != today_stamp()
        return problems, statuses, stops, output, day_changed
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def kill_session(shell):
    """SIGKILL to the shell and to every process of its session."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == shell:  # the session id
                os.kill(int(entry), signal.SIGKILL)
        except (OSError, IndexError, ValueError):
            pass


def mode_difference(before, after):
    names = ["iflag", "oflag", "cflag", "lflag", "ispeed", "ospeed"]
    found = ["%s %#o -> %#o" % (name, a, b)
             for name, a, b in zip(names, before, after) if a != b]
    # With ICANON off, VMIN and VTIME come as numbers, the others as bytes.
    def number(c):
        return c if isinstance(c, int) else ord(c)
    found += ["cc[%d] %d -> %d" % (i, number(a), number(b))
              for i, (a, b) in enumerate(zip(before[6], after[6])) if number(a) != number(b)]
    return ", ".join(found)


CALL_LINE = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\(")


def count_calls(trace_path):
    """Each system call's number of invocations in one strace output."""
    counts = {}
    with open(trace_path, errors="replace") as trace:
        for line in trace:
            match = CALL_LINE.match(line)
            if match:
                counts[match.group(1)] = counts.get(match.group(1), 0) + 1
    return counts


def run_point(kesp, scenario, signal_name, call, k, log_dir):
    """One signal at the k-th call of call; gives a list of problems."""
    way = SCENARIOS[scenario]
    trace_prefix = os.path.join(log_dir, "%s-%s-%s-%d" % (scenario, signal_name, call, k))
    tracer_args = ["-e", "trace=" + call, "-e", "signal=" + signal_name,
                   "-e", "inject=%s:signal=SIG%s:when=%d" % (call, signal_name, k)]
    problems, statuses, stops, output, day_changed = run_job(kesp, scenario, tracer_args,
                                                             trace_prefix, way["question"])
    if statuses is not None:
        # Whether strace saw the signal reach each kesp: at the last system
        # call, exit_group, it never does.
        delivered = []
        for index in range(len(statuses)):
            with open("%s.%d" % (trace_prefix, index), errors="replace") as trace_file:
                delivered.append(("--- SIG%s {" % signal_name) in trace_file.read())
        for index, status in enumerate(statuses):
            if signal_name in TERMINATING and delivered[index]:
                expected = ["killed by SIG" + signal_name]
            elif way["question"] and day_changed:
                # kesp read the date once, on the day the run began or on the
                # next: it asked, or it found no run of its day and counted.
                expected = ["exit 0", "exit 1"]
            else:
                expected = ["exit %d" % way["status"][index]]
            if describe_status(status) not in expected:
                problems.append("kesp %d: %s, expected %s" % (index + 1, describe_status(status),
                                                             " or ".join(expected)))
        if signal_name in STOPS and stops == 0 and any(delivered):
            problems.append("SIG%s delivered but kesp never stopped" % signal_name)
    if problems:
        with open(trace_prefix + ".screen", "wb") as screen:
            screen.write(output)
    else:
        for index in range(len(way["kesps"])):
            try:
                os.unlink("%s.%d" % (trace_prefix, index))
            except OSError:
                pass
    return problems


def points_of(kesp, scenario, log_dir):
    """Every (call, k) of one run of the scenario with no signal, the k-th
    call of one system call; with two kesps, the larger count of each."""
    way = SCENARIOS[scenario]
    prefix = os.path.join(log_dir, "count-" + scenario)
    problems, statuses, _, _, _ = run_job(kesp, scenario, [], prefix, way["question"])
    if problems or statuses is None or [describe_status(s) for s in statuses] != [
            "exit %d" % s for s in way["status"]]:
        raise SystemExit("signal_sweep: the run of %s without signals failed: %s %s"
                         % (scenario, problems, statuses))
    counts = {}
    for index in range(len(way["kesps"])):
        for call, count in count_calls("%s.%d" % (prefix, index)).items():
            counts[call] = max(counts.get(call, 0), count)
    # The calls that never return: a signal there cannot reach kesp.
    for call in ("exit_group", "exit"):
        counts.pop(call, None)
    return sorted((call, k) for call, count in counts.items() for k in range(1, count + 1))


def run_case_main(arguments):
    case = json.loads(arguments.case)
    problems = run_point(case["kesp"], case["scenario"], case["signal"], case["call"],
                         case["k"], case["log_dir"])
    print(json.dumps(problems))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kesp", help="the kesp binary under test")
    parser.add_argument("--scenarios", default=",".join(SCENARIOS))
    parser.add_argument("--signals", default="TERM,CONT,WINCH,TSTP,TTOU")
    parser.add_argument("--sample", type=int, default=0,
                        help="at most this many points per scenario and signal (0: every one)")
    parser.add_argument("--jobs", type=int, default=0,
                        help="runs side by side (default: eight for each CPU the sweep may use)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--log", default=None, help="folder for the failed runs' traces")
    parser.add_argument("--case", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.case:
        return run_case_main(arguments)
    if not arguments.kesp:
        parser.error("--kesp is required")
    if shutil.which("strace") is None:
        raise SystemExit("signal_sweep: strace is not installed")
    kesp = os.path.abspath(arguments.kesp)
    log_dir = os.path.abspath(arguments.log or tempfile.mkdtemp(prefix="kesp-sweep-log-"))
    os.makedirs(log_dir, exist_ok=True)
    # Most of a run is kesp waiting, so several runs share a CPU.
    jobs = arguments.jobs or 8 * len(os.sched_getaffinity(0))
    seed = arguments.seed if arguments.seed is not None else random.randrange(1 << 30)
    chooser = random.Random(seed)
    scenarios = arguments.scenarios.split(",")
    signal_names = arguments.signals.split(",")
    for name in scenarios:
        if name not in SCENARIOS:
            parser.error("no scenario named " + name)
    for name in signal_names:
        if name not in SIGNALS:
            parser.error("no signal named " + name)

    cases = []
    for scenario in scenarios:
        points = points_of(kesp, scenario, log_dir)
        for signal_name in signal_names:
            chosen = points
            if arguments.sample and len(points) > arguments.sample:
                stride = len(points) / arguments.sample
                start = chooser.random() * stride
                chosen = [points[int(start + i * stride)] for i in range(arguments.sample)]
            print("%-10s %-5s %4d of %4d points" % (scenario, signal_name, len(chosen),
                                                    len(points)), flush=True)
            cases += [{"kesp": kesp, "scenario": scenario, "signal": signal_name,
                       "call": call, "k": k, "log_dir": log_dir} for call, k in chosen]
    print("seed %d, %d runs, %d side by side, traces of failed runs in %s"
          % (seed, len(cases), jobs, log_dir), flush=True)

    def run_case(case):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--case",
                               json.dumps(case)], capture_output=True, text=True,
                              timeout=RUN_BOUND_SECONDS * 2)
        try:
            return json.loads(done.stdout.strip().splitlines()[-1])
        except (IndexError, ValueError):
            return ["the run's harness failed: " + done.stderr.strip()[-500:]]

    started = time.monotonic()
    failed = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for case, problems in zip(cases, pool.map(run_case, cases)):
            pair = (case["scenario"], case["signal"])
            failed.setdefault(pair, 0)
            if problems:
                failed[pair] += 1
                print("FAIL %s %s at %s #%d: %s" % (case["scenario"], case["signal"],
                                                   case["call"], case["k"], "; ".join(problems)),
                      flush=True)
    # One line for each scenario and signal, as the stress script counts them.
    for (scenario, signal_name), count in failed.items():
        runs = sum(1 for case in cases if (case["scenario"], case["signal"]) == (scenario,
                                                                                  signal_name))
        print("%s  %s/%s (%d of %d runs failed)" % ("FAIL" if count else "PASS", scenario,
                                                    signal_name, count, runs))
    total_failed = sum(failed.values())
    print("%d runs, %d failed, %.0f s" % (len(cases), total_failed, time.monotonic() - started))
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
