#!/usr/bin/env bash
# Checks that a release build of kesp carries its hardening: a PIE
# executable, full RELRO, the stack protector and fortified library calls.
# Usage: check_hardening.sh PATH-TO-KESP
set -u
binary=${1:?usage: check_hardening.sh PATH-TO-KESP}
command -v readelf >/dev/null || { echo "readelf not found"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

header=$(readelf -hW "$binary") || { echo "not an ELF file: $binary"; exit 1; }
dynamic=$(readelf -dW "$binary")
segments=$(readelf -lW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")

grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "not a position-independent executable"
grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "FLAGS_1 lacks PIE"
grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
  fail "symbols are bound lazily (no BIND_NOW)"
grep -q 'GNU_RELRO' <<<"$segments" || fail "no GNU_RELRO segment"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector (__stack_chk_fail)"
fortified=$(grep -oE '__[a-z0-9_]+_chk' <<<"$symbols" | grep -v '__stack_chk' | sort -u)
[ -n "$fortified" ] || fail "no fortified calls (__*_chk)"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "hardened: PIE, full RELRO, stack protector, fortified calls:" $fortified
