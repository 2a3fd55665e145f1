#!/usr/bin/env bash
# End-to-end tests of several kesps on one Wine console: who holds it, whose
# modes come back last, and whom one Escape ends.
#
#   tests/windows/lock_e2e.sh KESP.EXE CONSOLE_PEERS.EXE RELEASED_KESP.EXE [ROUNDS]
#
# RELEASED_KESP.EXE is the last release (tests/windows/released-kesp.sh),
# run beside this build in both orders. ROUNDS (20 unless told) is how often
# the claim race is run: two kesps let go at the same moment. Each case runs
# in a tmux pane of its own on a private tmux server, under console_peers.exe,
# which writes the console's window, its input mode before and after, and the
# exit statuses to a report file; keys are typed with send-keys. Every wait
# polls for a state within a deadline.
#
# Needs wine64 and tmux, and WINEPREFIX naming a prefix that wineboot has set
# up (scripts/windows-check.sh makes one); Wine's and this script's
# temporary files go beside it (wine-env.sh). Prints one line per case and
# ends with status 0 when every case passed. A case named in KESP_LOCK_KNOWN
# (blank-separated) is a fault known and not yet fixed: it is reported as
# KNOWN when it fails, and fails the run only when it passes, so that its
# name is taken off the list.
set -uo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ] || [ ! -f "$1" ] || [ ! -f "$2" ] || [ ! -f "$3" ]; then
  echo "usage: $0 KESP.EXE CONSOLE_PEERS.EXE RELEASED_KESP.EXE [ROUNDS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/wine-run.sh"
. "$here/wine-env.sh"
wine_e2e_env || exit 2
rounds=${4:-20}
known=" ${KESP_LOCK_KNOWN:-} "

work=$(mktemp -d "$TMPDIR/kesp-lock-e2e.XXXXXX")
socket="kesp-lock-e2e-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null; rm -rf "$work"' EXIT

# Wine maps / to drive Z:. The two builds go in each case's folder under
# names of their own, so that taskkill can tell them apart.
windows_path() { local path; path=$(readlink -f "$1"); echo "Z:${path//\//\\}"; }
kesp_exe=$(readlink -f "$1")
old_exe=$(readlink -f "$3")
peers="\"$wine_run\" \"$(readlink -f "$2")\""
peers_win=$(windows_path "$2")

passed=0
failed=0
known_failed=0
failures=()
case_failed=0
fail_check() {
  echo "      $1"
  case_failed=1
}

dir_of() { echo "$work/$1"; }
screen() { tmux_ capture-pane -p -t "$1"; }

# new_case CASE: a folder for CASE, with this build as kesp.exe and the
# release as kesp-old.exe, and batch lines written by line (CRLF ends).
new_case() {
  mkdir -p "$(dir_of "$1")"
  cp "$kesp_exe" "$(dir_of "$1")/kesp.exe"
  cp "$old_exe" "$(dir_of "$1")/kesp-old.exe"
}
batch_file() {
  local file=$1
  shift
  printf '@echo off\r\n' > "$file"
  printf '%s\r\n' "$@" >> "$file"
}

# start CASE PEERS_ARGUMENTS: runs console_peers.exe with the report
# report.txt in the folder of CASE, in a pane of its own.
start() {
  tmux_ new-session -d -s "$1" -x 80 -y 25 -c "$(dir_of "$1")" \
    "$peers report.txt $2; touch peers.ended; sleep 600"
}

# value CASE LABEL: the value after LABEL in the report of CASE.
value() { sed -n "s/^$2 \(.*\)\.\r\{0,1\}$/\1/p" "$(dir_of "$1")/report.txt" 2> /dev/null | tail -1; }

# within SECONDS COMMAND...: polls COMMAND until it succeeds, for up to
# SECONDS.
within() {
  local deadline=$((SECONDS + $1))
  shift
  while [ $SECONDS -le "$deadline" ]; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
has_file() { [ -e "$(dir_of "$1")/$2" ]; }
shows() { screen "$1" | grep -qF -- "$2"; }

# expect_as_found CASE SECONDS: console_peers.exe ended within SECONDS and
# the console's input mode after is the one before.
expect_as_found() {
  if ! within "$2" has_file "$1" peers.ended; then
    fail_check "the kesps had not ended within $2 s"
    return
  fi
  local before after
  before=$(value "$1" "mode before:")
  after=$(value "$1" "mode after:")
  if [ -z "$before" ] || [ "$before" != "$after" ]; then
    fail_check "mode before $before, after $after"
  fi
}

expect_statuses() {
  local got
  got=$(value "$1" "statuses:")
  [ "$got" = "$2" ] || fail_check "statuses $got, expected $2"
}

# is_known CASE: CASE, or CASE without its round number, is a known fault.
is_known() { [ "${known/ $1 /}" != "$known" ] || [ "${known/ ${1%-[0-9]*} /}" != "$known" ]; }

# finish CASE: reports the case, then ends its pane and whatever Wine left
# on the pane's terminal, listed (with start times, so that a number given
# to another process meanwhile is spared) while the pane still holds it.
finish() {
  local tty pid listed=""
  tty=$(tmux_ display-message -p -t "$1" '#{pane_tty}' 2> /dev/null)
  [ -n "$tty" ] && listed=$(ps -t "${tty#/dev/}" -o pid=,lstart= 2> /dev/null)
  if [ "$case_failed" -eq 0 ] && ! is_known "$1"; then
    echo "PASS  $1"
    passed=$((passed + 1))
  elif [ "$case_failed" -eq 0 ]; then
    echo "FAIL  $1: passes, but is listed as a known fault"
    failed=$((failed + 1))
    failures+=("$1")
  elif is_known "$1"; then
    echo "KNOWN $1"
    known_failed=$((known_failed + 1))
  else
    echo "FAIL  $1"
    screen "$1" 2> /dev/null | grep -v '^$' | sed 's/^/      | /'
    failed=$((failed + 1))
    failures+=("$1")
  fi
  tmux_ kill-session -t "$1" 2> /dev/null
  while read -r pid started; do
    [ -n "$pid" ] && [ "$(ps -p "$pid" -o lstart= 2> /dev/null)" = "$started" ] &&
      kill -KILL "$pid" 2> /dev/null
  done <<< "$listed"
  case_failed=0
}

# --- One Escape, two kesps waiting on the console: one started with start
# /b, one in front. Both end with status 1, within 4.5 s of the start of
# their 6 s wait. Their Small lines share one row, which neither erases:
# the longer caption of the one in front stays once it has been drawn, and
# the other's shows over it ("Afront"). A third kesp, started just after the
# Escape (once escape.sent is there), is not ended by it: it runs its 3 s
# out.
name=one-escape-start-b
new_case "$name"
batch_file "$(dir_of "$name")/a.bat" 'kesp.exe -6 A' '> a.status echo %errorlevel%'
batch_file "$(dir_of "$name")/later.bat" ':wait' \
  'if not exist escape.sent (ping -n 1 127.0.0.1 > nul & goto wait)' 'kesp.exe -3 later' \
  '> later.status echo %errorlevel%'
batch_file "$(dir_of "$name")/run.bat" 'start /b "" cmd /c a.bat' 'start /b "" cmd /c later.bat' \
  'kesp.exe -6 Bfront' '> b.status echo %errorlevel%'
start "$name" "run cmd /c run.bat"
seen_a="" seen_b=""
deadline=$((SECONDS + 10))
while [ $SECONDS -le $deadline ] && { [ -z "$seen_a" ] || [ -z "$seen_b" ]; }; do
  shown=$(screen "$name")
  [ -z "$seen_a" ] && grep -qE "Holding for 00:00:0[0-6] A(front)? *$" <<< "$shown" &&
    seen_a=$(date +%s%N)
  [ -z "$seen_b" ] && grep -qE "Holding for 00:00:0[0-6] [AB]front *$" <<< "$shown" &&
    seen_b=$(date +%s%N)
  sleep 0.02
done
if [ -z "$seen_a" ] || [ -z "$seen_b" ]; then
  fail_check "the two countdowns did not both show within 10 s"
else
  began=$((seen_a < seen_b ? seen_a : seen_b))
  tmux_ send-keys -t "$name" Escape
  touch "$(dir_of "$name")/escape.sent"
  within 8 has_file "$name" a.status
  within 8 has_file "$name" b.status
  ended=$(date +%s%N)
  within 10 has_file "$name" later.status
  for kesp in a:1 b:1 later:0; do
    got=$(tr -d '\r\n ' < "$(dir_of "$name")/${kesp%:*}.status" 2> /dev/null)
    [ "$got" = "${kesp#*:}" ] ||
      fail_check "kesp ${kesp%:*} ended with status '$got', expected ${kesp#*:}"
  done
  took=$(((ended - began) / 1000000))
  echo "      both ended $took ms after the first countdown showed"
  [ "$took" -le 4500 ] || fail_check "the second kesp ended $took ms after the start"
fi
expect_as_found "$name" 15
finish "$name"

# --- The last release and this build on one console, in both orders: the
# one started first holds it, the other waits as its guest, and the mode
# found comes back at the end.
for order in old-first new-first; do
  name="released-beside-this-$order"
  new_case "$name"
  first=kesp-old.exe second=kesp.exe
  [ "$order" = new-first ] && first=kesp.exe second=kesp-old.exe
  batch_file "$(dir_of "$name")/run.bat" "start /b \"\" $first -3 first" \
    'ping -n 2 127.0.0.1 > nul' "$second -6 second" 'exit /b %errorlevel%'
  start "$name" "run cmd /c run.bat"
  expect_as_found "$name" 20
  expect_statuses "$name" 0x0
  finish "$name"
done

# --- The holder killed (taskkill /f), so that it gave nothing back: the
# kesp that waited as its guest takes the console within a second, so that
# an Escape typed just after the kill ends it, and gives back at its end the
# mode that the killed holder had found.
name=holder-killed
new_case "$name"
cp "$kesp_exe" "$(dir_of "$name")/kesp-first.exe"
batch_file "$(dir_of "$name")/run.bat" 'start /b "" kesp-first.exe -30 first' \
  'ping -n 2 127.0.0.1 > nul' 'kesp.exe -8 second' 'exit /b %errorlevel%'
start "$name" "run cmd /c run.bat"
if within 10 shows "$name" "second"; then
  "$wine_run" taskkill /f /im kesp-first.exe > /dev/null 2>&1 < /dev/null ||
    fail_check "taskkill could not end the first kesp"
  killed=$(date +%s%N)
  # Wine's console host hands what is typed first after the kill to the read
  # that the killed kesp left pending.
  tmux_ send-keys -t "$name" z
  tmux_ send-keys -t "$name" Escape
  within 8 has_file "$name" peers.ended
  took=$((($(date +%s%N) - killed) / 1000000))
  echo "      the guest ended $took ms after the kill"
  [ "$took" -le 2500 ] || fail_check "the guest ended $took ms after the kill"
else
  fail_check "the second countdown did not show within 10 s"
fi
expect_as_found "$name" 10
expect_statuses "$name" 0x1
finish "$name"

# --- The lock's names held by a program that is no kesp: as a mapping made
# with SEC_RESERVE, whose pages were never committed; as a record naming a
# process whose id came round again; as a record naming a program that runs
# and is no kesp. No kesp faults or is deaf: Escape ends it with 1.
for kind in reserve reused running; do
  name="squatter-$kind"
  new_case "$name"
  start "$name" "hold $kind kesp.exe 8 Squatted"
  if ! within 10 shows "$name" "00:00:07"; then
    fail_check "the countdown did not show within 10 s"
  else
    tmux_ send-keys -t "$name" Escape
    within 3 has_file "$name" peers.ended || fail_check "Escape did not end kesp"
  fi
  expect_as_found "$name" 10
  expect_statuses "$name" 0x1
  finish "$name"
done

# --- No lock at all: every name held by something else, or a console
# without a window (console_peers.exe inside a console of its own made with
# CREATE_NO_WINDOW). Two kesps, one beside the other, still leave the mode
# as found.
two_kesps=('start /b "" kesp.exe -3 bg' 'ping -n 2 127.0.0.1 > nul' 'kesp.exe -4 fg'
  'exit /b %errorlevel%')
for place in names-held no-window; do
  name="no-lock-$place"
  new_case "$name"
  batch_file "$(dir_of "$name")/run.bat" "${two_kesps[@]}"
  if [ "$place" = names-held ]; then
    start "$name" "hold mutex cmd /c run.bat"
  else
    start "$name" "no-window \"$peers_win\" report.txt run cmd /c run.bat"
  fi
  expect_as_found "$name" 20
  if [ "$place" = no-window ] && [ "$(value "$name" "window:")" != 0x0 ]; then
    fail_check "the console made with CREATE_NO_WINDOW has the window $(value "$name" "window:")"
  fi
  finish "$name"
done

# --- The claim race: two kesps let go at the same moment, many times, a
# few panes at once. Each time the console is left as found.
race_failed=0
for ((round = 1; round <= rounds; round += 5)); do
  names=()
  for ((i = round; i < round + 5 && i <= rounds; ++i)); do
    name="claim-race-$i"
    names+=("$name")
    new_case "$name"
    start "$name" "together 2 kesp.exe -2 race"
  done
  for name in "${names[@]}"; do
    expect_as_found "$name" 20
    expect_statuses "$name" "0x0 0x0"
    [ "$case_failed" -eq 0 ] || race_failed=$((race_failed + 1))
    finish "$name"
  done
done
echo "      the claim race: $race_failed of $rounds rounds left the console changed"

echo "Windows lock end-to-end: $passed passed, $failed failed, $known_failed known faults"
if [ "$failed" -gt 0 ]; then
  echo "failed: ${failures[*]}"
  exit 1
fi
exit 0
