#!/usr/bin/env bash
# Checks what a user gets when installing kesp:
#   - the manual page formats without a single groff warning;
#   - `cmake --install` of a release build puts exactly kesp and its manual
#     page in place;
#   - the Debian package holds the same two files, with its control fields,
#     installs with dpkg, runs from PATH and is removed again.
# The machine is left as found: a package installed here is removed on every
# way out, failures included. Needs root, or sudo, for dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

fail() {
  echo "packaging/check.sh: $*" >&2
  exit 1
}

work=$(mktemp -d)
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then $sudo dpkg -r kesp >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

expected_files="./usr/bin/kesp
./usr/share/man/man1/kesp.1.gz"
usage_line='Usage: KESP [-]hours:minutes:seconds | seconds  [day] ["string"]'

# check_usage DIR: the output of kesp run with no argument, saved in DIR.
check_usage() {
  [ ! -s "$1/usage.err" ] || fail "kesp wrote to standard error: $(cat "$1/usage.err")"
  grep -qxF "$usage_line" "$1/usage.out" || fail "no usage line in: $(cat "$1/usage.out")"
  [ "$(wc -l <"$1/usage.out")" -eq 18 ] || fail "the usage text is not 18 lines"
}

# run_kesp DIR PROGRAM ARGUMENT...: runs kesp in DIR without a terminal, so
# that it neither clears this terminal nor waits for keys, and gives its exit
# status. Its log file lands in DIR.
run_kesp() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && setsid -w "$@" </dev/null >"$dir/out" 2>"$dir/err") || status=$?
  return "$status"
}

echo "-- manual page: groff -man -ww -z"
for device in ps utf8; do
  warnings=$(groff -man -ww -z -T"$device" docs/kesp.1 2>&1) || fail "groff -T$device failed: $warnings"
  [ -z "$warnings" ] || fail "groff -T$device warns about docs/kesp.1:
$warnings"
done

echo "-- release build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESP_WERROR=ON -DKESP_SANITIZE=OFF \
  -DKESP_BUILD_TESTS=OFF -DKESP_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

echo "-- cmake --install into a staging directory"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
staged=$(cd "$stage" && find . ! -type d | sort)
[ "$staged" = "$expected_files" ] || fail "cmake --install gave:
$staged"
[ -x "$stage/usr/bin/kesp" ] || fail "bin/kesp is not executable"
file -b "$stage/usr/bin/kesp" | grep -q '^ELF' || fail "bin/kesp is no ELF program"
gzip -dc "$stage/usr/share/man/man1/kesp.1.gz" | cmp -s - docs/kesp.1 ||
  fail "the installed manual page differs from docs/kesp.1"
mkdir "$work/staged-run"
status=0
run_kesp "$work/staged-run" "$stage/usr/bin/kesp" || status=$?
[ "$status" -eq 1 ] || fail "staged kesp without arguments gave status $status"
mv "$work/staged-run/out" "$work/staged-run/usage.out"
mv "$work/staged-run/err" "$work/staged-run/usage.err"
check_usage "$work/staged-run"

echo "-- cpack -G DEB"
rm -f "$build"/kesp_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/kesp_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single kesp_*.deb"
deb=${debs[0]}
echo "   $deb"

echo "-- dpkg-deb -c and -f"
listing=$(dpkg-deb -c "$deb")
packaged=$(printf '%s\n' "$listing" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$packaged" = "$expected_files" ] || fail "the package holds:
$listing"
printf '%s\n' "$listing" | grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/kesp$' ||
  fail "usr/bin/kesp in the package is not root-owned mode 0755"
[ "$(dpkg-deb -f "$deb" Package)" = kesp ] || fail "Package is not kesp"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "Section is not utils"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "KESP developers <kesp@localhost>" ] ||
  fail "Maintainer is $(dpkg-deb -f "$deb" Maintainer)"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends, from dpkg-shlibdeps, lacks libc6"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
dpkg-deb -x "$deb" "$work/unpacked"
file -b "$work/unpacked/usr/bin/kesp" | grep -q ', stripped' || fail "the packaged kesp is not stripped"

echo "-- dpkg -i"
was_installed=0
if dpkg-query -W -f='${db:Status-Status}' kesp 2>/dev/null | grep -qx installed; then
  was_installed=1
  echo "   kesp was installed before this check; it is upgraded and left installed"
elif [ -e /usr/bin/kesp ]; then
  fail "/usr/bin/kesp exists and belongs to no package; not overwriting it"
fi
[ "$was_installed" = 1 ] || installed_here=1
$sudo dpkg -i "$deb" >/dev/null
[ "$(command -v kesp)" = /usr/bin/kesp ] || fail "kesp from PATH is $(command -v kesp), not /usr/bin/kesp"
if [ -e /usr/share/man/man1/kesp.1.gz ]; then
  gzip -dc /usr/share/man/man1/kesp.1.gz | cmp -s - docs/kesp.1 ||
    fail "the manual page installed by dpkg differs from docs/kesp.1"
elif ! grep -rqs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d; then
  fail "dpkg did not install /usr/share/man/man1/kesp.1.gz"
fi

echo "-- kesp from PATH"
mkdir "$work/run"
status=0
run_kesp "$work/run" kesp || status=$?
[ "$status" -eq 1 ] || fail "kesp without arguments gave status $status"
mv "$work/run/out" "$work/run/usage.out"
mv "$work/run/err" "$work/run/usage.err"
check_usage "$work/run"
[ ! -e "$work/run/KESP.LOG" ] || fail "the usage path wrote KESP.LOG"

stamp_now() {
  printf '%s%s%d' "$(date +%d)" "$(date +%m)" $(($(date +%Y) - 1900))
}
stamp_before=$(stamp_now)
status=0
run_kesp "$work/run" kesp 1 || status=$?
stamp_after=$(stamp_now)
[ "$status" -eq 0 ] || fail "kesp 1 gave status $status: $(cat "$work/run/out")"
grep -q '00:00:01' "$work/run/out" || fail "kesp 1 showed no 00:00:01: $(cat "$work/run/out")"
[ ! -s "$work/run/err" ] || fail "kesp 1 wrote to standard error: $(cat "$work/run/err")"
logged=$(cat "$work/run/KESP.LOG")
[ "$logged" = "$stamp_before" ] || [ "$logged" = "$stamp_after" ] ||
  fail "KESP.LOG holds '$logged', not today's '$stamp_before'"

echo "-- dpkg -r"
if [ "$was_installed" = 0 ]; then
  $sudo dpkg -r kesp >/dev/null
  installed_here=0
  state=$(dpkg-query -W -f='${db:Status-Status}' kesp 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = not-installed ] || fail "after dpkg -r kesp is '$state'"
  [ ! -e /usr/bin/kesp ] || fail "/usr/bin/kesp is still there after dpkg -r"
  [ ! -e /usr/share/man/man1/kesp.1.gz ] || fail "the manual page is still there after dpkg -r"
fi

echo "-- package checks passed"
