#!/usr/bin/env bash
# Prints each test of the last ctest run in BUILD that was skipped, with the
# reason its GTEST_SKIP gave: ctest lists a skipped test by name alone.
#
# Usage: bash scripts/skip-reasons.sh BUILD
set -euo pipefail
log=${1:?usage: skip-reasons.sh BUILD}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); sub(/  #.*/, "", name) }
  /: Skipped$/ { reason = ""; getline reason; print "skipped: " name ": " reason }
' "$log"
