#!/usr/bin/env bash
# Signals at every system call: short kesp runs (a full-screen countdown, a
# one-line one, the once-a-day question, a background job and the guest of a
# pipeline) under strace, each with one signal injected at one system call
# (SIGTERM, SIGCONT, SIGWINCH, and SIGTSTP or SIGTTOU, a stop continued
# later). Each run must end with the right status, within a bound, and
# leave the terminal's modes as they were, while stopped too
# (tests/sweep/signal_sweep.py).
#
#   bash scripts/signal-sweep.sh [full]
#
# The test command samples the points, about three minutes on two CPUs;
# "full" runs every point of every run, with SIGHUP as a second terminating
# signal (scripts/stress-tests.sh sweep N runs it N times). The runs share
# the CPUs this script may use (taskset picks them).
#
#   KESP_SWEEP_BINARY  the kesp to sweep (default: build/sweep/kesp, built
#                      here)
#   KESP_SWEEP_SEED    repeats the sample of an earlier run (it prints its
#                      seed)
#   KESP_SWEEP_SAMPLE  points per scenario and signal when not full (100)
#   KESP_SWEEP_LOGS    the folder for the failed runs' traces and screens,
#                      emptied first (build/sweep-logs); one for each sweep
#                      that runs beside another
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stage-packages.sh
ensure_stage_packages build sweep

root=$PWD
logs=${KESP_SWEEP_LOGS:-$root/build/sweep-logs}
arguments=(--log "$logs")
if [ "${1:-}" = full ]; then
  arguments+=(--signals TERM,HUP,CONT,WINCH,TSTP,TTOU)
elif [ $# -gt 0 ]; then
  sed -n '10p' "$0" >&2
  exit 2
else
  arguments+=(--sample "${KESP_SWEEP_SAMPLE:-100}")
fi
[ -z "${KESP_SWEEP_SEED:-}" ] || arguments+=(--seed "$KESP_SWEEP_SEED")

kesp=${KESP_SWEEP_BINARY:-}
if [ -z "$kesp" ]; then
  mkdir -p build
  if ! { cmake -S . -B build/sweep -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON \
    -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF && cmake --build build/sweep -j "$(nproc)"; } \
    >build/sweep.build.log 2>&1; then
    cat build/sweep.build.log >&2
    echo "signal-sweep: the build in build/sweep failed" >&2
    exit 1
  fi
  kesp=$root/build/sweep/kesp
fi

# A container may forbid ptrace; then nothing here can run.
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "signal-sweep: strace cannot trace here: $(strace -qq -o /dev/null true 2>&1 | head -1)" >&2
  exit 1
fi
rm -rf "$logs"
python3 tests/sweep/signal_sweep.py --kesp "$kesp" "${arguments[@]}"
