#!/usr/bin/env bash
# Measures kesp, as built for the host and as the static musl build of the
# Linux downloads, side by side with the system's sleep and prints one table:
# the wall-clock overshoot of a 2-second and a 30-second wait, the CPU time
# and peak resident memory of a 30-second wait, and the time of the usage
# path (kesp with no argument) against `sleep 0`. Every figure is the median
# of several runs. Then the wake-ups a second of a wait with no key pressed,
# in a pseudo-terminal and without one. Runs on demand only; it takes about
# three minutes.
#
#   bash bench/run.sh              builds kesp in build-bench and the static
#                                  kesp in build-bench-static, and measures both
#   KESP=path/to/kesp KESP_STATIC=path/to/static/kesp bash bench/run.sh
#   BENCH_ROUNDS=9 bash bench/run.sh    more rounds of the timed waits
#
# Each round runs BENCH_PAIRS (default 3) sets of the two kesps and sleep at
# once; they only sleep, so they do not disturb each other, and the medians
# come from rounds x pairs samples of each.
#
# For the timed waits each program runs in a session of its own with
# standard input and output on /dev/null, so none has a terminal. In every round the kesps and sleep
# wait at the same time, so all see the same machine. The exit status is 1
# when either kesp misses a target.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${BENCH_ROUNDS:-5}
pairs=${BENCH_PAIRS:-3}
quick_runs=${BENCH_QUICK_RUNS:-200}
wake_seconds=4
build=build-bench
static_build=build-bench-static

if [ -z "${KESP:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kesp -j "$(nproc)" >/dev/null
  KESP=$build/kesp
fi
if [ -z "${KESP_STATIC:-}" ]; then
  # The tool-chain file counts only when the build directory is new.
  cmake -S . -B "$static_build" -DCMAKE_TOOLCHAIN_FILE=cmake/musl-x86_64.cmake \
    --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DKESP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$static_build" --target kesp -j "$(nproc)" >/dev/null
  KESP_STATIC=$static_build/kesp
fi
kesp=$(realpath "$KESP")
static=$(realpath "$KESP_STATIC")
sleep_bin=$(type -P sleep)
mkdir -p "$build"
spawn=$PWD/$build/spawn
"${CC:-cc}" -O2 -Wall -Wextra -o "$spawn" bench/spawn.c
wakeups=$PWD/$build/wakeups
"${CC:-cc}" -O2 -Wall -Wextra -o "$wakeups" bench/wakeups.c -lutil

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Progress goes to a terminal only, never into a file the table goes to.
progress() {
  if [ -t 2 ]; then printf "\r%-60s" "$1" >&2; fi
}

# run_round SECONDS: both kesps and sleep waiting SECONDS side by side, in
# sets of three. The kesps run in an empty directory, where their log file
# lands. Each run writes its own file, so that no two processes append to the
# same one.
run_round() {
  for ((pair = 1; pair <= pairs; ++pair)); do
    (cd "$work" && exec "$spawn" 1 "$kesp" "$1") >"$work/kesp-$1.$round.$pair" &
    (cd "$work" && exec "$spawn" 1 "$static" "$1") >"$work/static-$1.$round.$pair" &
    "$spawn" 1 "$sleep_bin" "$1" >"$work/sleep-$1.$round.$pair" &
  done
  wait
  for who in kesp static sleep; do
    cat "$work/$who-$1".* >>"$work/$who-$1"
    rm -f "$work/$who-$1".*
  done
}

echo "kesp:   $kesp ($(ldd "$kesp" 2>/dev/null | grep -c '=>') shared libraries)"
echo "static: $static ($(ldd "$static" 2>/dev/null | grep -c '=>') shared libraries)"
echo "sleep:  $sleep_bin ($(ldd "$sleep_bin" 2>/dev/null | grep -c '=>') shared libraries)"
echo "kernel $(uname -r), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "$rounds rounds of $pairs sets at 2 s and at 30 s, $quick_runs quick runs"
echo

for seconds in 2 30; do
  for ((round = 1; round <= rounds; ++round)); do
    progress "waiting $seconds s, round $round of $rounds"
    run_round "$seconds"
  done
done
progress "usage paths and sleep 0, $quick_runs runs each"
# Alternating blocks, so that a change in the machine's load hits both.
block=$(((quick_runs + 9) / 10))
for ((done_runs = 0; done_runs < quick_runs; done_runs += block)); do
  (cd "$work" && exec "$spawn" "$block" "$kesp") >>"$work/kesp-usage"
  (cd "$work" && exec "$spawn" "$block" "$static") >>"$work/static-usage"
  "$spawn" "$block" "$sleep_bin" 0 >>"$work/sleep-usage"
done

# Wake-ups a second over wake_seconds with no key pressed (bench/wakeups.c):
# in front of a terminal (the full-screen countdown, the once-a-day
# question), as a background job, stopped, and with no terminal; sleep in
# each of these beside them. All run at once: a process that sleeps wakes
# as often on a busy machine as on a quiet one.
progress "wake-ups, $wake_seconds s each"
today_stamp=$(printf '%s%d' "$(date +%d%m)" $(($(date +%Y) - 1900)))
today_name=$(LC_ALL=C date +%a)
mkdir -p "$work/question"
printf '%s' "$today_stamp" >"$work/question/KESP.LOG"
# wake ROW WHERE TEXT ARG...: each kesp and sleep in the setting of ROW.
wake() {
  local row=$1 where=$2 text=$3
  shift 3
  local dir=$work
  if [ "$row" = question ]; then dir=$work/question; fi
  for who in kesp static; do
    (cd "$dir" && exec "$wakeups" "$where" "$wake_seconds" "$text" "${!who}" "$@") \
      >"$work/wake-$row-$who" 2>>"$work/wake-errors" &
  done
  "$wakeups" "$where" "$wake_seconds" "" "$sleep_bin" 30 >"$work/wake-$row-sleep" \
    2>>"$work/wake-errors" &
}
wake front front 00:00:1 20
wake question front "Run again" 5 "$today_name"
wake guest guest Holding -20
wake stopped stopped 00:00:1 20
wake none none "" 20
wait
for row in front question guest stopped none; do
  for who in kesp static sleep; do
    if ! [ -s "$work/wake-$row-$who" ]; then
      echo "bench: the wake-up count of $who ($row) failed:" >&2
      cat "$work/wake-errors" >&2
      exit 2
    fi
  done
done
progress ""
if [ -t 2 ]; then printf "\r" >&2; fi

# Every run must have ended the way it should, or its figures mean nothing.
check_status() {
  if awk -v want="$2" '$5 != want { bad = 1 } END { exit !bad }' "$work/$1"; then
    echo "bench: a run in $1 did not end with status $2:" >&2
    cat "$work/$1" >&2
    exit 2
  fi
}
for who in kesp static sleep; do
  check_status "$who-2" 0
  check_status "$who-30" 0
done
check_status kesp-usage 1
check_status static-usage 1
check_status sleep-usage 0

# median FILE EXPRESSION: the median of an awk expression over the lines of
# FILE, whose fields are wall_ns user_us sys_us maxrss_kb status.
median() {
  awk "{ print $2 }" "$work/$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for who in kesp static sleep; do
  declare "${who}_over2=$(median "$who-2" '($1 - 2e9) / 1e6')"
  declare "${who}_over30=$(median "$who-30" '($1 - 30e9) / 1e6')"
  declare "${who}_cpu=$(median "$who-30" '($2 + $3) / 1e3')"
  declare "${who}_rss=$(median "$who-30" '$4')"
  declare "${who}_usage=$(median "$who-usage" '$1 / 1e6')"
done

missed=0
awk -v ko2="$kesp_over2" -v ko30="$kesp_over30" -v to2="$static_over2" -v to30="$static_over30" \
  -v so2="$sleep_over2" -v so30="$sleep_over30" -v kc="$kesp_cpu" -v tc="$static_cpu" \
  -v sc="$sleep_cpu" -v kr="$kesp_rss" -v tr="$static_rss" -v sr="$sleep_rss" -v ku="$kesp_usage" \
  -v tu="$static_usage" -v su="$sleep_usage" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
  # Met only when both kesps meet the target.
  function verdict(ok_kesp, ok_static) {
    if (!ok_kesp || !ok_static) missed = 1
    return ok_kesp && ok_static ? "met" : "MISSED"
  }
  function row(name, k, t, s, target, result) {
    printf "| %-36s | %10s | %10s | %10s | %-24s | %-6s |\n", name, k, t, s, target, result
  }
  BEGIN {
    row("Measure", "kesp", "static", "sleep", "Target for each kesp", "Result")
    printf "|%s|%s|%s|%s|%s|%s|\n", "--------------------------------------", "------------",
      "------------", "------------", "--------------------------", "--------"
    row("Overshoot at 2 s (ms)", sprintf("%.3f", ko2), sprintf("%.3f", to2), sprintf("%.3f", so2),
      "", "")
    row("Overshoot at 30 s (ms)", sprintf("%.3f", ko30), sprintf("%.3f", to30),
      sprintf("%.3f", so30), "", "")
    row("Overshoot(30) - overshoot(2) (ms)", sprintf("%.3f", ko30 - ko2),
      sprintf("%.3f", to30 - to2), sprintf("%.3f", so30 - so2), "< 1 ms",
      verdict(ko30 - ko2 < 1, to30 - to2 < 1))
    row("CPU user+sys of a 30 s wait (ms)", sprintf("%.2f", kc), sprintf("%.2f", tc),
      sprintf("%.2f", sc), "< 10 ms", verdict(kc < 10, tc < 10))
    row("Peak RSS (KiB)", sprintf("%d", kr), sprintf("%d", tr), sprintf("%d", sr),
      sprintf("<= 1.25 x sleep = %d", 1.25 * sr), verdict(kr <= 1.25 * sr, tr <= 1.25 * sr))
    row("Usage path vs sleep 0 (ms)", sprintf("%.3f", ku), sprintf("%.3f", tu),
      sprintf("%.3f", su), sprintf("<= 1.5 x sleep 0 = %.3f", 1.5 * su),
      verdict(ku <= 1.5 * su, tu <= 1.5 * su))
    # sleep makes one system call for the whole wait, so any growth of its
    # own overshoot comes from the machine, not from a program.
    noise = so30 - so2
    if (noise < 0) noise = -noise
    if (noise > 0.5)
      printf "\nThe machine was busy: sleep itself differs by %.3f ms between 2 s and 30 s,\n" \
        "so the overshoot figures carry about that much noise. Run again when it is quiet.\n", noise
    exit missed
  }' || missed=1

wake_figure() { cat "$work/wake-$1-$2"; }
# The targets over wake_seconds, as wake-ups a second: at most one a second
# in front and with no terminal, ten as a guest, plus at most two over the
# span for the moments it begins and ends between; none stopped.
echo
awk -v span="$wake_seconds" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
  -v fk="$(wake_figure front kesp)" -v ft="$(wake_figure front static)" \
  -v fs="$(wake_figure front sleep)" -v qk="$(wake_figure question kesp)" \
  -v qt="$(wake_figure question static)" -v qs="$(wake_figure question sleep)" \
  -v gk="$(wake_figure guest kesp)" -v gt="$(wake_figure guest static)" \
  -v gs="$(wake_figure guest sleep)" -v sk="$(wake_figure stopped kesp)" \
  -v st="$(wake_figure stopped static)" -v ss="$(wake_figure stopped sleep)" \
  -v nk="$(wake_figure none kesp)" -v nt="$(wake_figure none static)" \
  -v ns="$(wake_figure none sleep)" '
  function verdict(ok_kesp, ok_static) {
    if (!ok_kesp || !ok_static) missed = 1
    return ok_kesp && ok_static ? "met" : "MISSED"
  }
  function row(name, k, t, s, target, result) {
    printf "| %-36s | %10s | %10s | %10s | %-24s | %-6s |\n", name, k, t, s, target, result
  }
  function wake_row(name, k, t, s, per_second) {
    limit = per_second + 2 / span
    row(name, sprintf("%.2f", k), sprintf("%.2f", t), sprintf("%.2f", s),
      sprintf("<= %g + 2 in %d s = %.2f", per_second, span, limit),
      verdict(k <= limit + 1e-9, t <= limit + 1e-9))
  }
  BEGIN {
    row("Wake-ups a second, no key", "kesp", "static", "sleep", "Target for each kesp", "Result")
    printf "|%s|%s|%s|%s|%s|%s|\n", "--------------------------------------", "------------",
      "------------", "------------", "--------------------------", "--------"
    wake_row("Full screen, in front", fk, ft, fs, 1)
    wake_row("The once-a-day question, in front", qk, qt, qs, 1)
    wake_row("Background job (a guest)", gk, gt, gs, 10)
    row("Stopped", sprintf("%.2f", sk), sprintf("%.2f", st), sprintf("%.2f", ss), "0",
      verdict(sk == 0, st == 0))
    wake_row("No terminal", nk, nt, ns, 1)
    printf "\nload average %s at the end\n", load
    exit missed
  }' || missed=1
exit "$missed"
