#!/usr/bin/env bash
# The end-to-end tests across midnight: every test process, and every kesp
# it starts, begins with a clock LEAD seconds before midnight (libfaketime),
# so that a run begins on one day and ends on the next. A test that compares
# the stamp kesp wrote with "today" must accept the day the run began or the
# day it ended; this shows that each one does.
#
#   bash scripts/midnight-check.sh [LEAD]     (LEAD: 1 to 59 seconds, default 2)
#
#   KESP_MIDNIGHT_BUILD  the build folder to test (default build/midnight,
#                        a release build made here)
#   KESP_MIDNIGHT_JOBS   ctest -j (default: the CPUs this script may use)
#
# Only the clock of the day is moved: the monotonic clock, by which the tests
# and kesp time their waits, stays real.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stage-packages.sh
ensure_stage_packages build tests midnight

lead=${1:-2}
case "$lead" in '' | *[!0-9]*) lead=0 ;; esac
if [ "$lead" -lt 1 ] || [ "$lead" -gt 59 ]; then
  sed -n '8p' "$0" >&2
  exit 2
fi
library=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$' | head -1)
[ -n "$library" ] || {
  echo "midnight-check: libfaketime.so.1 not found" >&2
  exit 1
}

# What libfaketime itself changes: it keeps a descriptor of its shared
# memory open in every process, among those kesp is checked to reopen; and
# it needs its semaphore in /dev/shm, which a kesp started in a private /dev
# (a tmpfs of a few nodes) cannot find, so that it never starts there.
excluded='^(ClosedDescriptorTest\.|Namespaces/PrivateDevTest\..*/ScannedDevWithTtyNodes)'

build=${KESP_MIDNIGHT_BUILD:-build/midnight}
if [ -z "${KESP_MIDNIGHT_BUILD:-}" ]; then
  mkdir -p build
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON -DKESP_FUZZ=OFF &&
    cmake --build "$build" -j "$(nproc)"; } >"$build.build.log" 2>&1; then
    cat "$build.build.log" >&2
    echo "midnight-check: the build in $build failed" >&2
    exit 1
  fi
fi

start="$(date +%F) 23:59:$(printf '%02d' $((60 - lead)))"
seen=$(env LD_PRELOAD="$library" FAKETIME="@$start" date '+%F %T')
if [ "$seen" != "$start" ]; then
  echo "midnight-check: the clock under libfaketime shows $seen, not $start" >&2
  exit 1
fi
jobs=${KESP_MIDNIGHT_JOBS:-$(nproc)}
echo "== the end-to-end tests, each one's clock starting at $start, $jobs side by side"
# Each test is started here, not by ctest, so that its clock starts anew:
# a faked process that starts another hands it its own clock
# (FAKETIME_DONT_RESET), which keeps a test and its kesps on one time. The
# monotonic clock, by which they time their waits, stays real.
(cd "$build" && ctest --show-only=json-v1 -L '^(pty|realtime|hostile)$') |
  LIBRARY=$library START=$start JOBS=$jobs EXCLUDE="$excluded" python3 -c '
import concurrent.futures, json, os, re, subprocess, sys

def run(test):
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ, LD_PRELOAD=os.environ["LIBRARY"], FAKETIME="@" + os.environ["START"],
               FAKETIME_DONT_RESET="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
    try:
        done = subprocess.run(test["command"], cwd=properties.get("WORKING_DIRECTORY"), env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        return done.returncode, done.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as timeout:
        return "timeout", (timeout.stdout or b"").decode(errors="replace")

tests = [t for t in json.load(sys.stdin)["tests"] if not re.search(os.environ["EXCLUDE"], t["name"])]
failed = []
with concurrent.futures.ThreadPoolExecutor(int(os.environ["JOBS"])) as pool:
    for test, (status, output) in zip(tests, pool.map(run, tests)):
        if status != 0:
            failed.append(test["name"])
            print("FAIL  %s (%s)\n%s" % (test["name"], status, output))
        else:
            print("PASS  " + test["name"])
print("%d tests, %d failed%s" % (len(tests), len(failed), "".join("\n  " + n for n in failed)))
sys.exit(1 if failed else 0)
'
