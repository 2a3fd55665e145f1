#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz (KESP_FUZZ_BUILD to
# choose another directory), replays the seed corpus and the kept regression
# inputs, then fuzzes every target for a bounded time (KESP_FUZZ_SECONDS
# each, 10 by default), one target per CPU at a time (KESP_FUZZ_JOBS to
# choose another number). New corpus entries and crash artifacts go to a
# temporary directory; the input of a crash is copied to
# fuzz/regressions/<target>/, to be committed as a regression case, and the
# script then fails.
#
# Needs clang and its fuzzer runtime, installed when missing
# (scripts/stage-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=${KESP_FUZZ_SECONDS:-10}
build=${KESP_FUZZ_BUILD:-$repo/build/fuzz}
targets=(parse_duration parse_weekday upcase_in_place parse_plain_number key_decoder
  key_escape_quiet key_no_escape key_reports key_signal key_grace key_records_windows run_sequence
  wide_command_line)

. scripts/stage-packages.sh
ensure_stage_packages build fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKESP_FUZZ=ON \
  -DKESP_BUILD_TESTS=OFF -DKESP_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The run_sequence target writes KESP.LOG into a scratch directory under it.
export TMPDIR=$work

# Keeps the input of a crash where it can be committed.
keep_artifacts() {
  local target=$1 artifact
  for artifact in "$work/artifacts/$target"/*; do
    [ -f "$artifact" ] || continue
    mkdir -p "$repo/fuzz/regressions/$target"
    cp "$artifact" "$repo/fuzz/regressions/$target/"
    echo "fuzz/run.sh: $target: kept $(basename "$artifact") in fuzz/regressions/$target/"
  done
}

# Replays one target's inputs, then fuzzes it; leaves $work/$target.failed
# behind when either fails.
fuzz_target() {
  local target=$1 binary=$build/fuzz/fuzz_$1
  mkdir -p "$work/artifacts/$target" "$work/corpus/$target"
  local inputs=("$repo/fuzz/corpus/$target")
  [ -d "$repo/fuzz/regressions/$target" ] && inputs+=("$repo/fuzz/regressions/$target")

  echo "== $target: replaying ${inputs[*]#"$repo/"}"
  local replay=() file
  while IFS= read -r -d '' file; do replay+=("$file"); done < <(find "${inputs[@]}" -type f -print0)
  if ! "$binary" -runs=1 "${replay[@]}" >"$work/$target.replay.log" 2>&1; then
    tail -n 30 "$work/$target.replay.log"
    echo "fuzz/run.sh: $target: a corpus or regression input fails"
    touch "$work/$target.failed"
    return
  fi

  echo "== $target: fuzzing for $seconds s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$target/" \
      "$work/corpus/$target" "${inputs[@]}" >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    keep_artifacts "$target"
    touch "$work/$target.failed"
  fi
}

# One target per CPU at a time: each fuzzes on a CPU of its own for its
# fixed time, so running them side by side takes nothing from any of them.
# Each one's report is printed whole, in the order of the list.
jobs=${KESP_FUZZ_JOBS:-$(nproc)}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$target" >"$work/$target.out" 2>&1 &
  running=$((running + 1))
done
wait

failed=()
declare -A executions
for target in "${targets[@]}"; do
  cat "$work/$target.out"
  [ -f "$work/$target.failed" ] && failed+=("$target")
  executions[$target]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" \
    2>/dev/null || true)
done

echo "== fuzz executions"
for target in "${targets[@]}"; do
  printf '%-20s %s\n' "$target" "${executions[$target]:-none}"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz/run.sh: no crashes"
