#!/usr/bin/env bash
# End-to-end tests of kesp.exe under Wine.
#
#   tests/windows/e2e.sh path/to/kesp.exe [path/to/ctrl_c_parent.exe]
#
# Each case runs kesp.exe in a tmux pane of its own (80x25, on a private tmux
# server). tmux is a real terminal, so Wine gives kesp a real console there:
# fills, cursor moves and key events go through Wine's console host. The
# screen is read back with capture-pane, keys are typed with send-keys, and
# every wait polls for a condition within a deadline. Command lines that must
# reach kesp exactly as typed go through a batch file run by Wine's cmd, as
# they would on Windows.
#
# Needs wine64 and tmux; WINEPREFIX must name a prefix that wineboot has set
# up (scripts/windows-check.sh makes one). Wine's temporary files and this
# script's go to tmp/ beside the prefix, and Wine's HOME and XDG folders are
# beside it too (wine-env.sh), so that nothing lands in /tmp or the real
# HOME and another Wine user's default prefix plays no part; wine-run.sh
# keeps Wine's menu builder off. The cases that look at the console from a
# parent process need ctrl_c_parent.exe (built with the tests), and those
# with a program that holds the name of kesp's console lock name_holder.exe
# beside it; they are skipped without them. Prints one line per case and
# ends with status 0 when every case passed.
#
# Every wait has a time bound; past it the case fails and says what it
# waited for. Whatever a case started (its pane's shell, Wine's programs and
# console host on the pane's terminal) is killed when the case ends.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: $0 path/to/kesp.exe [path/to/ctrl_c_parent.exe]" >&2
  exit 2
fi
exe=$(readlink -f "$1")
parent=""
if [ $# -eq 2 ] && [ -f "$2" ]; then parent=$(readlink -f "$2"); fi
holder=""
if [ -n "$parent" ] && [ -f "$(dirname "$parent")/name_holder.exe" ]; then
  holder=$(dirname "$parent")/name_holder.exe
fi
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/wine-run.sh"
. "$here/wine-env.sh"
wine_e2e_env || exit 2

work=$(mktemp -d "$TMPDIR/kesp-wine-e2e.XXXXXX")
socket="kesp-wine-e2e-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The Windows path of kesp.exe, for batch files: Wine maps / to drive Z:.
win_exe="Z:${exe//\//\\}"
win_holder="Z:${holder//\//\\}"
# Text outside ASCII reaches kesp.exe through Wine as UTF-8 arguments.
export LANG=C.UTF-8

banner_line="KESP   Countdown Hold Utility   v1.0.0.0"
# The date stamp of today, from one reading of the clock.
stamp_now() {
  local date
  date=$(date +%d%m%Y)
  echo "${date:0:4}$((${date:4} - 1900))"
}
today_stamp=$(stamp_now)
today_name=$(LC_ALL=C date +%a)
other_name=$(LC_ALL=C date -d tomorrow +%a)

passed=0
failed=0
skipped=0
failures=()
case_failed=0

pass() { echo "PASS  $1"; passed=$((passed + 1)); }
skip() { echo "SKIP  $1: $2"; skipped=$((skipped + 1)); }
fail_check() {
  echo "      $1"
  case_failed=1
}
finish() {
  if [ "$case_failed" -eq 0 ]; then
    pass "$1"
  else
    echo "FAIL  $1"
    echo "      screen of the pane:"
    screen "$1" 2>/dev/null | sed 's/^/      | /'
    failed=$((failed + 1))
    failures+=("$1")
  fi
  kill_case "$1"
  case_failed=0
}

# kill_case CASE: ends the pane of CASE and every process left on its
# terminal, Wine's console host among them. They are listed while the pane
# still holds its terminal: once the session is gone, the terminal may be
# given to another test at once, and its processes are not this case's.
# Each is known by its number and its start time, so that a number given to
# a new process meanwhile is left alone.
kill_case() {
  local tty listed="" signal pid started
  tty=$(tmux_ display-message -p -t "$1" '#{pane_tty}' 2>/dev/null)
  if [ -n "$tty" ]; then
    for pid in $(ps -t "${tty#/dev/}" -o pid= 2>/dev/null); do
      started=$(process_start "$pid") && listed+="$pid $started"$'\n'
    done
  fi
  tmux_ kill-session -t "$1" 2>/dev/null
  for signal in TERM KILL; do
    [ -n "$listed" ] || return 0
    while read -r pid started; do
      [ -n "$pid" ] && [ "$(process_start "$pid")" = "$started" ] &&
        kill -s "$signal" "$pid" 2>/dev/null
    done <<<"$listed"
    [ "$signal" = KILL ] || sleep 0.2
  done
}

# process_start PID: when PID started, in clock ticks since boot (the 22nd
# field of its stat, counted after the name, which may hold blanks).
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086 # split into the fields on purpose
  set -- $stat
  echo "${20}"
}

dir_of() { echo "$work/$1"; }

# The pane's shell, once COMMAND has ended and its status is kept, waits up
# to 10 s for the rest of Wine on its terminal (the console host, which gives
# the terminal its modes back after the program has ended) to be gone,
# before it reads the modes after; console.alive says that it was not.
# Anything on the terminal but the shell and its own children is Wine's,
# except processes that have ended (zombies) and Wine's desktop process
# (explorer.exe /desktop): the whole server shares that one, and it stays
# while other cases' programs have windows. The modes at the moment the
# command ended are kept too (stty.at-status), to tell a console host that
# gave them back late from one that never did.
console_gone='tty=$(tty); for _ in $(seq 100); do ps -t "${tty#/dev/}" -o pid=,ppid=,stat=,args= > procs; awk -v me=$$ '"'"'$1 != me && $2 != me && $3 !~ /^Z/ && !/explorer\.exe/'"'"' procs | grep -q . || break; sleep 0.1; done; awk -v me=$$ '"'"'$1 != me && $2 != me && $3 !~ /^Z/ && !/explorer\.exe/'"'"' procs | grep -q . && touch console.alive'

# start CASE COMMAND [COLUMNS ROWS]: runs the shell COMMAND in the directory
# of CASE in a new pane, 80x25 unless told. The terminal modes before and
# after, and the status of COMMAND, are kept in the directory; the pane stays
# open for capture-pane.
start() {
  local name=$1 command=$2 dir
  dir=$(dir_of "$name")
  mkdir -p "$dir"
  tmux_ new-session -d -s "$name" -x "${3:-80}" -y "${4:-25}" -c "$dir" \
    "stty -g > stty.before; $command; echo \$? > status.tmp; stty -g > stty.at-status; mv status.tmp status; $console_gone; stty -g > stty.tmp; mv stty.tmp stty.after; sleep 600"
}

screen() { tmux_ capture-pane -p -t "$1"; }
row() { screen "$1" | sed -n "${2}p"; }

# wait_screen CASE TEXT SECONDS: until TEXT shows on the screen.
wait_screen() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -le "$deadline" ]; do
    screen "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  fail_check "\"$2\" did not show within $3 s"
  return 1
}

# wait_status CASE SECONDS: until the command of CASE has ended; prints its
# status.
wait_status() {
  local file deadline=$((SECONDS + $2))
  file="$(dir_of "$1")/status"
  while [ $SECONDS -le "$deadline" ]; do
    if [ -f "$file" ]; then
      cat "$file"
      return 0
    fi
    sleep 0.1
  done
  echo "none"
}

running() { [ ! -f "$(dir_of "$1")/status" ]; }

expect_status() {
  local got
  got=$(wait_status "$1" "$3")
  [ "$got" = "$2" ] || fail_check "exit status $got, expected $2"
}

# expect_bytes FILE EXPECTED: the file holds exactly the bytes of EXPECTED.
expect_bytes() {
  local expected_file="$1.expected"
  printf '%s' "$2" > "$expected_file"
  if ! cmp -s "$1" "$expected_file"; then
    fail_check "$(basename "$1") differs from what was expected:"
    diff <(od -c "$expected_file") <(od -c "$1") | head -20 | sed 's/^/        /'
  fi
}

expect_no_log() {
  [ ! -e "$(dir_of "$1")/KESP.LOG" ] || fail_check "KESP.LOG was written"
}

# kesp.exe reads the date once, so after midnight the stamp it wrote is
# that of the day this script began or that of today.
expect_log() {
  local log now
  log="$(dir_of "$1")/KESP.LOG"
  now=$(stamp_now)
  if [ ! -f "$log" ]; then
    fail_check "no KESP.LOG"
  elif [ "$now" != "$today_stamp" ] && printf '%s' "${2/#"$today_stamp"/$now}" | cmp -s - "$log"; then
    :
  else
    expect_bytes "$log" "$2"
  fi
}

expect_modes_restored() {
  local dir
  dir=$(dir_of "$1")
  local deadline=$((SECONDS + 15))
  while [ ! -f "$dir/stty.after" ] && [ $SECONDS -le "$deadline" ]; do sleep 0.1; done
  if [ ! -f "$dir/stty.after" ]; then
    fail_check "no terminal modes after: the command had not ended within 15 s"
  elif [ -e "$dir/console.alive" ]; then
    fail_check "Wine's console was still there 10 s after the program had ended"
  else
    cmp -s "$dir/stty.before" "$dir/stty.after" ||
      fail_check "terminal modes changed: $(cat "$dir/stty.before") to $(cat "$dir/stty.after")"
    cmp -s "$dir/stty.before" "$dir/stty.at-status" ||
      echo "      the modes came back only after kesp.exe had ended: Wine's console host was still there"
  fi
}

# batch CASE ARGUMENTS: writes a batch file run.bat, with CRLF line ends, in
# the directory of CASE, that runs kesp.exe by its quoted path with the
# ARGUMENTS exactly as given.
batch() {
  local dir
  dir=$(dir_of "$1")
  mkdir -p "$dir"
  printf '@echo off\r\n"%s" %s\r\nexit /b %%errorlevel%%\r\n' "$win_exe" "$2" > "$dir/run.bat"
}
run_batch="\"$wine_run\" cmd /c run.bat"
kesp="\"$wine_run\" \"$exe\""

usage_text=$'\r\n'"$banner_line"$'\r\n\r\n'
usage_text+=$'Usage: KESP [-]hours:minutes:seconds | seconds  [day] ["string"]\r\n\r\n'
usage_text+=$'    KESP 10:00:00 will hold for 10 hours\r\n'
usage_text+=$'    KESP 00:10:00 will hold for 10 minutes\r\n'
usage_text+=$'    KESP 00:00:10 will hold for 10 seconds\r\n'
usage_text+=$'    No colon: seconds assumed\r\n'
usage_text+=$'    Prepending a minus to time will run it in small mode\r\n'
usage_text+=$'    Optional string will be printed on countdown screen\r\n'
usage_text+=$'    Optional string must be in quotes\r\n\r\n'
usage_text+=$'KESP 00:10:10 SAT\r\n'
usage_text+=$'    Will hold for 10 minutes and 10 seconds on a Saturday only\r\n'
usage_text+=$'KESP 300 wed "This Is A Test"\r\n'
usage_text+=$'    Will hold for 5 minutes on a Wednesday only\r\n'
usage_text+=$'    and print This Is A Test above the countdown\r\n'
banner=$'\r\n'"$banner_line"$'\r\n'

# --- The usage text, byte for byte, with the line ends Windows writes.
name=usage
start "$name" "$kesp > out.txt"
expect_status "$name" 1 10
expect_bytes "$(dir_of "$name")/out.txt" "$usage_text"
expect_no_log "$name"
finish "$name"

# --- Another weekday: "Not today", whatever the duration.
name=not-today
start "$name" "$kesp abc $other_name 'a caption' > out.txt"
expect_status "$name" 1 10
expect_bytes "$(dir_of "$name")/out.txt" "Not today"$'\r\n'"$banner"
expect_no_log "$name"
finish "$name"

# --- Without any console (no terminal, standard output a file): kesp still
# runs, with nothing on a screen and no key.
name=no-console
mkdir -p "$(dir_of "$name")"
(cd "$(dir_of "$name")" &&
  timeout -k 5 20 setsid -w "$wine_run" "$exe" -2 unattended < /dev/null > out.txt 2> err.txt
  echo $? > status)
[ "$(cat "$(dir_of "$name")/status")" != 124 ] ||
  fail_check "kesp.exe without a console had not ended 20 s after its start, and was killed"
expect_status "$name" 0 1
expect_bytes "$(dir_of "$name")/out.txt" \
  "Holding for 00:00:02 unattended"$'\r'"Holding for 00:00:01 unattended"$'\r'"$banner"
expect_log "$name" "$today_stamp"
finish "$name"

# --- A Small countdown on the console: one line rewritten in place, the
# banner directly under it, the log written.
name=small
start "$name" "$kesp -2 'Small one'"
wait_screen "$name" "Holding for 00:00:02 Small one" 10
wait_screen "$name" "Holding for 00:00:01 Small one" 3
expect_status "$name" 0 5
[ "$(row "$name" 1)" = "Holding for 00:00:01 Small one" ] || fail_check "row 1: $(row "$name" 1)"
[ "$(row "$name" 2)" = "$banner_line" ] || fail_check "row 2: $(row "$name" 2)"
[ "$(screen "$name" | grep -c 'Holding for')" = 1 ] || fail_check "the line was not rewritten in place"
expect_log "$name" "$today_stamp"
expect_modes_restored "$name"
finish "$name"

# --- FullScreen: caption on row 14 and time on row 15, centred on column 40;
# typed keys are not echoed; cleared at the end, banner on row 2.
name=full-screen
start "$name" "$kesp 3 'This Is A Test'"
if wait_screen "$name" "00:00:03" 10; then
  [ "$(row "$name" 14)" = "$(printf '%32s' '')This Is A Test" ] ||
    fail_check "row 14: '$(row "$name" 14)'"
  [ "$(row "$name" 15)" = "$(printf '%35s' '')00:00:03" ] || fail_check "row 15: '$(row "$name" 15)'"
  [ "$(screen "$name" | grep -cv '^$')" = 2 ] || fail_check "more than the two rows drawn"
  tmux_ send-keys -t "$name" z q x
  wait_screen "$name" "00:00:02" 3
  screen "$name" | grep -q '[zqx]' && fail_check "typed keys were echoed"
  [ "$(row "$name" 15)" = "$(printf '%35s' '')00:00:02" ] || fail_check "row 15: '$(row "$name" 15)'"
fi
expect_status "$name" 0 5
[ "$(row "$name" 1)" = "" ] || fail_check "row 1 after the end: '$(row "$name" 1)'"
[ "$(row "$name" 2)" = "$banner_line" ] || fail_check "row 2 after the end: '$(row "$name" 2)'"
[ "$(screen "$name" | grep -cv '^$')" = 1 ] || fail_check "the screen was not cleared at the end"
expect_log "$name" "$today_stamp"
expect_modes_restored "$name"
finish "$name"

# --- An arrow key is two codes, neither of them Escape; Escape itself cuts
# the wait short with status 1 and is logged.
name=escape-against-arrows
start "$name" "$kesp -6"
if wait_screen "$name" "Holding for 00:00:06" 10; then
  tmux_ send-keys -t "$name" Up
  wait_screen "$name" "Holding for 00:00:04" 4
  sleep 0.5
  running "$name" || fail_check "an arrow key ended the countdown"
  tmux_ send-keys -t "$name" Escape
fi
expect_status "$name" 1 3
screen "$name" | grep -q "Holding for 00:00:0[1-2]" && fail_check "Escape took effect late"
[ "$(row "$name" 2)" = "$banner_line" ] || fail_check "row 2: '$(row "$name" 2)'"
expect_log "$name" "$today_stamp"
expect_modes_restored "$name"
finish "$name"

# --- The once-a-day question: n declines at once and leaves the log alone.
name=once-a-day-no
mkdir -p "$(dir_of "$name")"
printf '%s\r\n' "$today_stamp" > "$(dir_of "$name")/KESP.LOG"
start "$name" "$kesp -3 $today_name"
if wait_screen "$name" " (Defaults to 'no' in five seconds)" 10; then
  [ "$(row "$name" 1)" = "Kesp has run today already.  Run again?" ] || fail_check "row 1: $(row "$name" 1)"
  [ "$(row "$name" 2)" = "    Press 'y' for yes, 'n' for no" ] || fail_check "row 2: $(row "$name" 2)"
  tmux_ send-keys -t "$name" n
fi
expect_status "$name" 1 3
[ "$(row "$name" 4)" = "" ] || fail_check "row 4: '$(row "$name" 4)' (an echo?)"
[ "$(row "$name" 5)" = "$banner_line" ] || fail_check "row 5: '$(row "$name" 5)'"
screen "$name" | grep -q "Holding" && fail_check "counted down after n"
expect_log "$name" "$today_stamp"$'\r\n'
finish "$name"

# --- y runs again, and the countdown rewrites the log with the stamp alone.
name=once-a-day-yes
mkdir -p "$(dir_of "$name")"
printf '%s\r\n' "$today_stamp" > "$(dir_of "$name")/KESP.LOG"
start "$name" "$kesp -1 $today_name"
wait_screen "$name" " (Defaults to 'no' in five seconds)" 10 && tmux_ send-keys -t "$name" Y
expect_status "$name" 0 4
row "$name" 4 | grep -q "^Holding for 00:00:01 *$" || fail_check "row 4: '$(row "$name" 4)'"
expect_log "$name" "$today_stamp"
finish "$name"

# --- Ctrl+C ends kesp at once with STATUS_CONTROL_C_EXIT, of which Wine
# gives the shell the low byte (58): no banner, no log. Wine's own default
# handling would give 0.
name=ctrl-c
start "$name" "$kesp 30"
if wait_screen "$name" "00:00:30" 10; then
  tmux_ send-keys -t "$name" C-c
  expect_status "$name" 58 3
  screen "$name" | grep -qF "$banner_line" && fail_check "the banner was printed"
fi
expect_no_log "$name"
expect_modes_restored "$name"
finish "$name"

# --- Command lines as a batch file passes them. Each row: the arguments
# after the program, and the Small line kesp must write.
quoting_cases=(
  '-1 "two  words"|two  words'
  $'-1\ttabs\t\tbetween|between'
  '-1 x ""|'
  '-1 "say \"hi\""|say "hi"'
  '-1 *.txt|*.txt'
  '-1 C:\dir\|C:\dir\'
  '-1 a\\"b c"|c'
  '-1 first "second one" third|first'
  '-1 "no closing quote|no closing quote'
)
index=0
for row in "${quoting_cases[@]}"; do
  index=$((index + 1))
  name="quoting-$index"
  args=${row%%|*}
  caption=${row#*|}
  batch "$name" "$args"
  # A file that a wildcard would match.
  touch "$(dir_of "$name")/a.txt"
  start "$name" "$run_batch > out.txt"
  wait_status "$name" 10 > /dev/null
  # Under heavy load Wine's cmd has been seen to fail to start a program
  # now and then; that is Wine's fault, not kesp's, and earns one more try.
  if grep -q "could not be started" "$(dir_of "$name")/out.txt" 2> /dev/null; then
    echo "      Wine's cmd could not start kesp.exe; trying once more"
    tmux_ kill-session -t "$name"
    rm -f "$(dir_of "$name")/status" "$(dir_of "$name")/KESP.LOG"
    start "$name" "$run_batch > out.txt"
  fi
  expect_status "$name" 0 10
  expect_bytes "$(dir_of "$name")/out.txt" "Holding for 00:00:01 $caption"$'\r'"$banner"
  [ "$case_failed" -eq 0 ] || echo "      command line: kesp $args"
  finish "$name"
done

# --- The usage text's own example. On a Wednesday it counts down five
# minutes with the caption (cut short here with Escape); on any other day it
# says "Not today".
name=usage-example
batch "$name" '300 wed "This Is A Test"'
start "$name" "$run_batch"
if [ "$today_name" = Wed ]; then
  if wait_screen "$name" "00:05:00" 10; then
    [ "$(row "$name" 14)" = "$(printf '%32s' '')This Is A Test" ] ||
      fail_check "row 14: '$(row "$name" 14)'"
    tmux_ send-keys -t "$name" Escape
  fi
  expect_status "$name" 1 4
  expect_log "$name" "$today_stamp"
else
  expect_status "$name" 1 10
  [ "$(row "$name" 1)" = "Not today" ] || fail_check "row 1: '$(row "$name" 1)'"
  [ "$(row "$name" 3)" = "$banner_line" ] || fail_check "row 3: '$(row "$name" 3)'"
  expect_no_log "$name"
fi
finish "$name"

# --- The same command line with today's weekday: the caption above the
# countdown, through the batch file's quoting.
name=usage-example-today
batch "$name" "300 $today_name \"This Is A Test\""
start "$name" "$run_batch"
if wait_screen "$name" "00:05:00" 10; then
  [ "$(row "$name" 14)" = "$(printf '%32s' '')This Is A Test" ] ||
    fail_check "row 14: '$(row "$name" 14)'"
  [ "$(row "$name" 15)" = "$(printf '%35s' '')00:05:00" ] || fail_check "row 15: '$(row "$name" 15)'"
  tmux_ send-keys -t "$name" Escape
fi
expect_status "$name" 1 4
expect_log "$name" "$today_stamp"
finish "$name"

# --- An Escape, then another key 150 ms later: the Escape still counts, at
# the next second's key test.
for key in q Enter Space '['; do
  name="escape-then-$key"
  [ "$key" = '[' ] && name=escape-then-bracket
  start "$name" "$kesp -8 x"
  if wait_screen "$name" "Holding for 00:00:07 x" 10; then
    sleep 0.2
    pressed=$(date +%s%N)
    tmux_ send-keys -t "$name" Escape
    sleep 0.15
    tmux_ send-keys -t "$name" "$key"
    status=$(wait_status "$name" 4)
    ended=$(date +%s%N)
    if [ "$status" != 1 ]; then
      fail_check "exit status $status, expected 1"
    elif [ $(((ended - pressed) / 1000000)) -gt 1500 ]; then
      fail_check "Escape took effect $(((ended - pressed) / 1000000)) ms after it was pressed"
    fi
  fi
  expect_modes_restored "$name"
  finish "$name"
done

# --- An Escape and a control key in one read, as tmux or screen in front of
# the console hand them over: Wine's console host makes ESC CR Alt+Enter, and
# that is still an Escape. ESC y stays Alt+Y and cuts nothing short.
for pair in enter:$'\e\r' space:$'\e ' backspace:$'\e\x7f' alt-y:$'\ey'; do
  name="escape-with-${pair%%:*}"
  expected=1
  [ "${pair%%:*}" = alt-y ] && expected=0
  start "$name" "$kesp -3 x"
  if wait_screen "$name" "Holding for 00:00:0" 10; then
    tmux_ send-keys -t "$name" -l "${pair#*:}"
    status=$(wait_status "$name" 6)
    [ "$status" = "$expected" ] || fail_check "exit status $status, expected $expected"
  fi
  expect_modes_restored "$name"
  finish "$name"
done

# --- At the question, an introducer cut off (Alt+Shift+O sends ESC O, Alt+[
# sends ESC [) swallows nothing: the y typed a second later answers.
for introducer in O '['; do
  name="question-after-esc-$introducer"
  [ "$introducer" = '[' ] && name=question-after-esc-bracket
  mkdir -p "$(dir_of "$name")"
  printf '%s\r\n' "$today_stamp" > "$(dir_of "$name")/KESP.LOG"
  start "$name" "$kesp -1 $today_name"
  if wait_screen "$name" " (Defaults to 'no' in five seconds)" 10; then
    tmux_ send-keys -t "$name" -l $'\e'"$introducer"
    sleep 1
    tmux_ send-keys -t "$name" y
  fi
  expect_status "$name" 0 5
  screen "$name" | grep -q "^Holding for 00:00:01" || fail_check "y did not run the countdown"
  finish "$name"
done

# --- Latin, Cyrillic and the euro sign in the caption: on the console as
# typed, in both modes, and in a redirected file as the UTF-8 bytes typed.
caption="Café Привет €5"
name=utf8-caption-small
start "$name" "$kesp -3 '$caption'"
wait_screen "$name" "Holding for 00:00:02 $caption" 10
expect_status "$name" 0 5
[ "$(row "$name" 1)" = "Holding for 00:00:01 $caption" ] || fail_check "row 1: '$(row "$name" 1)'"
finish "$name"

name=utf8-caption-full-screen
start "$name" "$kesp 2 '$caption'"
# Centred by its length in bytes: 22 bytes of UTF-8 start at column 29.
if wait_screen "$name" "00:00:02" 10; then
  [ "$(row "$name" 14)" = "$(printf '%28s' '')$caption" ] || fail_check "row 14: '$(row "$name" 14)'"
fi
expect_status "$name" 0 5
finish "$name"

name=utf8-caption-redirected
start "$name" "$kesp -2 '$caption' > out.txt"
expect_status "$name" 0 6
expect_bytes "$(dir_of "$name")/out.txt" \
  "Holding for 00:00:02 $caption"$'\r'"Holding for 00:00:01 $caption"$'\r'"$banner"
finish "$name"

# --- A time text that loses a digit leaves no stray character behind, in
# both modes; nor does the log's failure message over the Small line.
# Each row: the arguments, the text to wait for, the row it is on and how the
# row must read.
shorter_time_cases=(
  "100:00:01 x|99:59:59|15|$(printf '%35s' '')99:59:59"
  "-100:00:01 hundred|Holding for 99:59:59|1|Holding for 99:59:59 hundred"
)
index=0
for case_row in "${shorter_time_cases[@]}"; do
  index=$((index + 1))
  IFS='|' read -r args text number expected <<< "$case_row"
  name="shorter-time-$index"
  start "$name" "$kesp $args"
  if wait_screen "$name" "$text" 10; then
    [ "$(row "$name" "$number")" = "$expected" ] ||
      fail_check "row $number: '$(row "$name" "$number")'"
    tmux_ send-keys -t "$name" Escape
  fi
  expect_status "$name" 1 4
  finish "$name"
done

name=log-failure-small
mkdir -p "$(dir_of "$name")/KESP.LOG"
start "$name" "$kesp -2 'Tea is ready'"
expect_status "$name" 0 10
[ "$(row "$name" 1)" = "error writing log file" ] || fail_check "row 1: '$(row "$name" 1)'"
finish "$name"

# --- The moves to the last column and the last row: in a console 40
# columns wide a caption of one character is on column 40; in one of 15
# rows the time is drawn on row 15 (the line end after it then scrolls it to
# row 14; on 40 columns the time, from column 36, wraps after 00:00). Each
# row: columns, rows, the text to wait for, the row to look at and how it
# must read.
edge_cases=(
  "40|25|:02|14|$(printf '%39s' '')x"
  "80|15|00:00:02|14|$(printf '%35s' '')00:00:02"
)
for case_row in "${edge_cases[@]}"; do
  IFS='|' read -r columns rows text number expected <<< "$case_row"
  name="last-column-and-row-${columns}x$rows"
  start "$name" "$kesp 3 x" "$columns" "$rows"
  if wait_screen "$name" "$text" 10; then
    [ "$(row "$name" "$number")" = "$expected" ] || fail_check "row $number: '$(row "$name" "$number")'"
  fi
  expect_status "$name" 0 5
  finish "$name"
done

# --- A Small line reaching the last column, then one a cell shorter: the
# erase reaches the row's last cell.
name=small-line-to-the-last-column
long_caption=$(printf 'c%.0s' $(seq 58))
start "$name" "$kesp -100:00:01 $long_caption"
if wait_screen "$name" "Holding for 99:59:59" 10; then
  [ "$(row "$name" 1)" = "Holding for 99:59:59 $long_caption" ] || fail_check "row 1: '$(row "$name" 1)'"
  tmux_ send-keys -t "$name" Escape
fi
expect_status "$name" 1 4
finish "$name"

# --- A line typed after kesp in a batch file reaches the next program,
# whether the wait ran out or Escape ended it, and nothing typed during the
# wait is left for it. Each row: the case's name, kesp's arguments, what
# shows once it counts, the keys typed then (Escape last, if any), and
# kesp's status, which the batch file ends with.
after_kesp_cases=(
  'line-after-kesp-reaches-set-p|-1 x|00:00:01||0'
  'line-after-escape-reaches-set-p|-30 x|00:00:29|zz Escape|1'
  'line-after-full-screen-reaches-set-p|30 x|00:00:29|zz Escape|1'
)
for case_row in "${after_kesp_cases[@]}"; do
  IFS='|' read -r name args shown keys status <<<"$case_row"
  mkdir -p "$(dir_of "$name")"
  printf '@echo off\r\n"%s" %s\r\nset /p line=Line?\r\necho [%%line%%]> got.txt\r\n' \
    "$win_exe" "$args" > "$(dir_of "$name")/run.bat"
  start "$name" "$run_batch"
  if wait_screen "$name" "$shown" 10; then
    for key in $keys; do tmux_ send-keys -t "$name" "$key"; done
  fi
  if wait_screen "$name" "Line?" 10; then
    tmux_ send-keys -t "$name" -l "hello"
    tmux_ send-keys -t "$name" Enter
  fi
  expect_status "$name" "$status" 5
  [ "$(tr -d '\r\n ' < "$(dir_of "$name")/got.txt" 2> /dev/null)" = "[hello]" ] ||
    fail_check "set /p after kesp got '$(cat "$(dir_of "$name")/got.txt" 2> /dev/null)'"
  finish "$name"
done

if [ -z "$parent" ]; then
  skip "console-seen-by-parent" "no ctrl_c_parent.exe"
else
  run_parent="\"$wine_run\" \"$parent\""
  # parent_value CASE LABEL: the value the parent printed after LABEL.
  parent_value() { screen "$1" | sed -n "s/^$2 \([0-9a-fx]*\)\..*/\1/p" | head -1; }
  # wait_value CASE LABEL SECONDS: until the parent's line after LABEL is
  # there whole, with its full stop: a line can be seen half drawn.
  wait_value() {
    local deadline=$((SECONDS + $3))
    while [ $SECONDS -le "$deadline" ]; do
      [ -n "$(parent_value "$1" "$2")" ] && return 0
      sleep 0.1
    done
    fail_check "\"$2\" did not show whole within $3 s"
    return 1
  }

  # --- Ctrl+C puts back the console input mode that kesp found, also one
  # that a parent left in virtual terminal input mode, and leaves nothing
  # typed for the parent. While kesp runs, echo, line input and virtual
  # terminal input are off and Ctrl+C is still processed.
  for vt in "" --vt-input; do
    name="ctrl-c-console-mode${vt:+-vt}"
    start "$name" "$run_parent $vt --mode-within 5000 \"$win_exe\" -30"
    if wait_screen "$name" "Holding for 00:00:29" 10; then
      tmux_ send-keys -t "$name" -l "abc"
      sleep 0.3
      tmux_ send-keys -t "$name" C-c
      wait_value "$name" "mode after:" 5
    fi
    before=$(parent_value "$name" "mode before:")
    during=$(parent_value "$name" "mode during:")
    after=$(parent_value "$name" "mode after:")
    left=$(parent_value "$name" "events left:")
    echo "      console input mode: before $before, during $during, after $after"
    if [ -z "$before" ] || [ "$before" != "$after" ]; then
      fail_check "mode before $before, after $after"
    fi
    if [ -z "$during" ] || [ $((during & 0x206)) -ne 0 ] || [ $((during & 1)) -ne 1 ]; then
      fail_check "mode during the countdown: $during"
    fi
    [ -n "$vt" ] && [ $((before & 0x200)) -eq 0 ] && fail_check "the parent could not set VT input"
    [ "$left" = 0 ] || fail_check "$left input events left for the parent"
    screen "$name" | grep -qF "$banner_line" && fail_check "the banner was printed"
    expect_no_log "$name"
    expect_modes_restored "$name"
    finish "$name"
  done

  # --- A line and cursor keys typed during the wait belong to kesp: neither
  # the parent's console nor the shell after it gets any of them.
  name=typed-input-discarded
  start "$name" "$run_parent \"$win_exe\" -3; read -t 1 line; printf '[%s]' \"\$line\" > read.txt"
  if wait_screen "$name" "Holding for 00:00:03" 10; then
    sleep 0.3
    tmux_ send-keys -t "$name" -l "echo hi"
    tmux_ send-keys -t "$name" Enter Up Up Down
  fi
  wait_screen "$name" "events left:" 8
  [ "$(parent_value "$name" "events left:")" = 0 ] ||
    fail_check "$(parent_value "$name" "events left:") input events left for the parent"
  wait_status "$name" 3 > /dev/null
  [ "$(cat "$(dir_of "$name")/read.txt" 2> /dev/null)" = "[]" ] ||
    fail_check "the shell read '$(cat "$(dir_of "$name")/read.txt" 2> /dev/null)'"
  screen "$name" | grep -q "hi" && fail_check "typed keys were echoed"
  expect_modes_restored "$name"
  finish "$name"
fi

# --- A held key, then Escape: only a few keys wait ahead of the Escape, so
# it ends the countdown within five key tests, one a second, where sixty
# queued presses would take a minute. Held arrow keys are two codes each.
for held in x Down; do
  name="held-$held-then-escape"
  start "$name" "$kesp -30 x"
  if wait_screen "$name" "Holding for 00:00:29 x" 10; then
    presses=()
    for _ in $(seq 60); do presses+=("$held"); done
    tmux_ send-keys -t "$name" "${presses[@]}"
    pressed=$(date +%s%N)
    tmux_ send-keys -t "$name" Escape
    status=$(wait_status "$name" 10)
    delay=$((($(date +%s%N) - pressed) / 1000000))
    echo "      Escape after 60 presses of $held took effect $delay ms after it was pressed"
    if [ "$status" != 1 ]; then
      fail_check "exit status $status, expected 1"
    elif [ "$delay" -gt 6000 ]; then
      fail_check "Escape took effect $delay ms after it was pressed"
    fi
  fi
  expect_modes_restored "$name"
  finish "$name"
done

# --- Alt with a cursor or function key: a key like any other, never Escape.
# Wine's console makes key events of the xterm forms (ESC [ 1 ; 3 A); the
# form with an Escape before the key's own sequence (ESC ESC [ A) it makes
# Alt+Escape and two more keys, so that form is left to the unit tests.
name=alt-cursor-keys-are-not-escape
start "$name" "$kesp -9 x"
if wait_screen "$name" "Holding for 00:00:08 x" 10; then
  tmux_ send-keys -t "$name" M-Up
  tmux_ send-keys -t "$name" M-F1
  tmux_ send-keys -t "$name" -l $'\e[1;3B'
  wait_screen "$name" "Holding for 00:00:03 x" 7
  running "$name" || fail_check "Alt with a cursor or function key ended the countdown"
  tmux_ send-keys -t "$name" Escape
fi
expect_status "$name" 1 3
expect_modes_restored "$name"
finish "$name"

if [ -z "$parent" ]; then
  skip "ctrl-c-during-start" "no ctrl_c_parent.exe"
  skip "input-shared-with-parent" "no ctrl_c_parent.exe"
else
  # --- Ctrl+C at moments of kesp's start, while it sets its mode: whichever
  # moment it lands in, the mode found is the mode left, and no read of
  # kesp's takes a key written after it ended. One that comes before kesp
  # has a console is the parent's alone, and another follows once kesp
  # counts down.
  for hundredths in 00 02 05 10 20; do
    delay=0.$hundredths
    name="ctrl-c-during-start-$hundredths"
    start "$name" "$run_parent --write-after \"$win_exe\" -30"
    if wait_screen "$name" "mode before:" 10; then
      sleep "$delay"
      tmux_ send-keys -t "$name" C-c
      landed="ended kesp"
      for _ in $(seq 20); do
        [ -n "$(parent_value "$name" "mode after:")" ] && break
        sleep 0.1
      done
      if [ -z "$(parent_value "$name" "mode after:")" ]; then
        landed="came before kesp had a console"
        wait_screen "$name" "Holding for" 5 && tmux_ send-keys -t "$name" C-c
        wait_value "$name" "mode after:" 5
      fi
      echo "      Ctrl+C $delay s after the parent's start $landed"
    fi
    before=$(parent_value "$name" "mode before:")
    after=$(parent_value "$name" "mode after:")
    if [ -z "$before" ] || [ "$before" != "$after" ]; then
      fail_check "mode before $before, after $after"
    fi
    wait_screen "$name" " of 2." 3 && ! screen "$name" | grep -q "^written back: 2 of 2\.$" &&
      fail_check "of the key's records written after kesp ended, the parent got: $(screen "$name" | grep "written back:")"
    expect_modes_restored "$name"
    finish "$name"
  done

  # --- Another reader of the same console takes input records as soon as
  # they come, often the ones kesp has just been told of: kesp still ends on
  # time, and Escape, whichever reader it reaches, leaves the console as kesp
  # found it.
  name=input-shared-with-parent
  start "$name" "$run_parent --read-input \"$win_exe\" -3"
  if wait_screen "$name" "Holding for 00:00:03" 10; then
    started=$(date +%s%N)
    for _ in $(seq 15); do
      tmux_ send-keys -t "$name" z
      sleep 0.05
    done
    wait_screen "$name" "status:" 5
    took=$((($(date +%s%N) - started) / 1000000))
    echo "      a three-second countdown ended $took ms after it began," \
      "$(parent_value "$name" "records taken:") records taken by the other reader"
    [ "$took" -le 4500 ] || fail_check "a three-second countdown took $took ms"
  fi
  wait_value "$name" "mode after:" 3
  [ "$(parent_value "$name" "mode before:")" = "$(parent_value "$name" "mode after:")" ] ||
    fail_check "mode before $(parent_value "$name" "mode before:"), after $(parent_value "$name" "mode after:")"
  expect_modes_restored "$name"
  finish "$name"
fi

if [ -z "$parent" ]; then
  for skipped_case in resized-redrawn ctrl-c-after-processed-input-off \
    keys-after-kesp-reach-the-next-program two-kesps-start-b two-kesps-piped \
    question-typed-ahead; do
    skip "$skipped_case" "no ctrl_c_parent.exe"
  done
else
  # --- A change of the buffer's size: the next draw starts from a cleared
  # screen, so that nothing the console moved about stays.
  name=resized-redrawn
  start "$name" "$run_parent --resize-after 1500 \"$win_exe\" 6 'This Is A Test'"
  if wait_screen "$name" "moved text" 10 && wait_screen "$name" "00:00:03" 4; then
    running "$name" || fail_check "kesp had ended"
    screen "$name" | grep -q "moved text" && fail_check "the screen was not cleared after the resize"
    [ "$(row "$name" 15)" = "$(printf '%35s' '')00:00:03" ] || fail_check "row 15: '$(row "$name" 15)'"
    [ "$(screen "$name" | grep -cv '^$')" = 2 ] || fail_check "more than the two rows drawn"
  fi
  wait_value "$name" "mode after:" 8
  finish "$name"

  # --- A parent that cleared processed input, so that Ctrl+C would be a key:
  # kesp sets it again while it runs (Wine's console ends the process at a
  # Ctrl+C typed on its terminal either way, so the mode is what shows it),
  # Ctrl+C ends kesp, and the parent's mode comes back.
  name=ctrl-c-after-processed-input-off
  start "$name" "$run_parent --no-processed-input --mode-within 5000 \"$win_exe\" -30"
  if wait_screen "$name" "mode during:" 10; then
    tmux_ send-keys -t "$name" C-c
    wait_value "$name" "mode after:" 4 || fail_check "Ctrl+C did not end kesp"
  fi
  before=$(parent_value "$name" "mode before:")
  during=$(parent_value "$name" "mode during:")
  [ -n "$before" ] && [ $((before & 1)) -eq 0 ] || fail_check "the parent could not clear processed input"
  [ -n "$during" ] && [ $((during & 1)) -eq 1 ] || fail_check "mode during the countdown: $during"
  [ "$before" = "$(parent_value "$name" "mode after:")" ] ||
    fail_check "mode before $before, after $(parent_value "$name" "mode after:")"
  finish "$name"

  # --- No read of kesp's outlives it: a key press written to the console
  # after kesp ended is there for the parent.
  name=keys-after-kesp-reach-the-next-program
  start "$name" "$run_parent --write-after \"$win_exe\" -1 x"
  wait_screen "$name" " of 2." 10
  screen "$name" | grep -q "^written back: 2 of 2\.$" ||
    fail_check "of the key's records written after kesp ended, the parent got: $(screen "$name" | grep "written back:")"
  finish "$name"

  # --- Two kesps on one console, one beside the other (start /b) or both
  # ends of a pipe: the input mode is left as found, and the batch file ends
  # with the status of the last kesp's full wait; so too while a program that
  # is no kesp holds the name of the console's lock, which the two then lock
  # under another. Each row: the case's name and the batch file's lines, KESP
  # standing for kesp.exe's path and \r\n for a line end.
  two_kesp_cases=(
    'two-kesps-start-b|start /b "" KESP -3 bg\r\nping -n 2 127.0.0.1 > nul\r\nKESP -4 fg'
    'two-kesps-piped|KESP -2 first | KESP -3 second'
  )
  for case_row in "${two_kesp_cases[@]}" "${two_kesp_cases[@]/|/-name-held|}"; do
    name=${case_row%%|*}
    line=${case_row#*|}
    holding=""
    if [ "${name%-name-held}" != "$name" ]; then
      if [ -z "$holder" ]; then
        skip "$name" "no name_holder.exe"
        continue
      fi
      holding="\"$win_holder\" mutex"
    fi
    mkdir -p "$(dir_of "$name")"
    line=${line//'\r\n'/$'\r\n'}
    printf '@echo off\r\n%s\r\n' "${line//KESP/\"$win_exe\"}" > "$(dir_of "$name")/run.bat"
    start "$name" "$run_parent $holding cmd /c run.bat"
    wait_value "$name" "mode after:" 15
    [ "$(parent_value "$name" "status:")" = 0x0 ] ||
      fail_check "the batch file's status: $(parent_value "$name" "status:")"
    [ "$(parent_value "$name" "mode before:")" = "$(parent_value "$name" "mode after:")" ] ||
      fail_check "mode before $(parent_value "$name" "mode before:"), after $(parent_value "$name" "mode after:")"
    expect_modes_restored "$name"
    finish "$name"
  done

  # --- A y typed ahead of the once-a-day question answers at the question's
  # first look, not a second later.
  name=question-typed-ahead
  mkdir -p "$(dir_of "$name")"
  printf '%s\r\n' "$today_stamp" > "$(dir_of "$name")/KESP.LOG"
  start "$name" "$run_parent --type-ahead y \"$win_exe\" -1 $today_name"
  asked=""
  deadline=$((SECONDS + 10))
  while [ $SECONDS -le $deadline ]; do
    shown=$(screen "$name")
    [ -z "$asked" ] && grep -q "Run again?" <<< "$shown" && asked=$(date +%s%N)
    grep -q "Holding for" <<< "$shown" && break
    sleep 0.05
  done
  counted=$(date +%s%N)
  if [ -z "$asked" ] || ! screen "$name" | grep -q "Holding for"; then
    fail_check "the y typed ahead did not answer the question"
  else
    echo "      the countdown began $(((counted - asked) / 1000000)) ms after the question showed"
    [ $(((counted - asked) / 1000000)) -lt 700 ] || fail_check "the y typed ahead was taken late"
  fi
  finish "$name"
fi

if [ -z "$parent" ]; then
  skip "ctrl-c-status" "no ctrl_c_parent.exe"
  skip "ctrl-break-status" "no ctrl_c_parent.exe"
  skip "ctrl-c-in-new-process-group" "no ctrl_c_parent.exe"
else
  # --- Ctrl+C and Ctrl+Break end kesp with STATUS_CONTROL_C_EXIT, also
  # where the console's default handling would give 0 (Wine's); the mode
  # found comes back, and a key written after kesp has ended is the parent's.
  for key in c break; do
    name="ctrl-$key-status"
    extra=""
    [ "$key" = break ] && extra=--ctrl-break
    start "$name" "$run_parent --write-after --mode-within 5000 $extra \"$win_exe\" -30"
    if [ "$key" = c ] && wait_screen "$name" "Holding for 00:00:29" 10; then
      tmux_ send-keys -t "$name" C-c
    fi
    if wait_screen "$name" " of 2." 8 && screen "$name" | grep -q "^ctrl break not sent\.$"; then
      kill_case "$name"
      skip "$name" "the console sends no Ctrl+Break (Wine's sends only Ctrl+C)"
      continue
    elif [ "$case_failed" -eq 0 ]; then
      [ "$(parent_value "$name" "status:")" = 0xc000013a ] ||
        fail_check "exit status $(parent_value "$name" "status:") after Ctrl+$key"
      screen "$name" | grep -q "^written back: 2 of 2\.$" ||
        fail_check "of the key's records written after kesp ended, the parent got: $(screen "$name" | grep "written back:")"
      [ "$(parent_value "$name" "mode before:")" = "$(parent_value "$name" "mode after:")" ] ||
        fail_check "mode before $(parent_value "$name" "mode before:"), after $(parent_value "$name" "mode after:")"
    fi
    screen "$name" | grep -qF "$banner_line" && fail_check "the banner was printed"
    expect_no_log "$name"
    expect_modes_restored "$name"
    finish "$name"
  done

  # --- A process group of its own starts with Ctrl+C ignored (start /b and
  # many launchers start one): kesp takes Ctrl+C all the same, sent to its
  # group, and ends with STATUS_CONTROL_C_EXIT instead of waiting on.
  name=ctrl-c-in-new-process-group
  start "$name" "$run_parent --ctrl-c-group --mode-within 5000 \"$win_exe\" -30"
  if wait_value "$name" "mode after:" 6; then
    [ "$(parent_value "$name" "status:")" = 0xc000013a ] ||
      fail_check "exit status $(parent_value "$name" "status:") after Ctrl+C"
    [ "$(parent_value "$name" "mode before:")" = "$(parent_value "$name" "mode after:")" ] ||
      fail_check "mode before $(parent_value "$name" "mode before:"), after $(parent_value "$name" "mode after:")"
  fi
  screen "$name" | grep -q "^ctrl c not sent\.$" && fail_check "the parent could not send Ctrl+C"
  expect_no_log "$name"
  expect_modes_restored "$name"
  finish "$name"
fi

if [ -z "$holder" ]; then
  for skipped_case in lock-name-held-as-event lock-name-held-as-mutex lock-name-held-question; do
    skip "$skipped_case" "no name_holder.exe"
  done
else
  # --- A program that is no kesp holds the name of the console's lock, as
  # an event or as a mutex: kesp takes the console all the same. Escape ends
  # the FullScreen countdown with status 1, and the screen is cleared at its
  # end (the parent's first line with it).
  for kind in event mutex; do
    name="lock-name-held-as-$kind"
    start "$name" "$run_parent \"$win_holder\" $kind \"$win_exe\" 30 'Held name'"
    if wait_screen "$name" "00:00:29" 10; then
      tmux_ send-keys -t "$name" Escape
      wait_value "$name" "mode after:" 4 || fail_check "Escape did not end kesp"
    fi
    [ "$(parent_value "$name" "status:")" = 0x1 ] ||
      fail_check "exit status $(parent_value "$name" "status:") after Escape"
    screen "$name" | grep -qE "Held name|00:00:|mode before:" &&
      fail_check "the screen was not cleared at the end"
    screen "$name" | grep -qF "$banner_line" || fail_check "no banner"
    expect_log "$name" "$today_stamp"
    expect_modes_restored "$name"
    finish "$name"
  done

  # --- The same at the once-a-day question: y answers, the mode found comes
  # back, and no record of the key is left for the program after kesp.
  name=lock-name-held-question
  mkdir -p "$(dir_of "$name")"
  printf '%s\r\n' "$today_stamp" > "$(dir_of "$name")/KESP.LOG"
  start "$name" "$run_parent --write-after \"$win_holder\" event \"$win_exe\" -1 $today_name"
  wait_screen "$name" " (Defaults to 'no' in five seconds)" 10 && tmux_ send-keys -t "$name" y
  if wait_screen "$name" " of 2." 8; then
    [ "$(parent_value "$name" "status:")" = 0x0 ] ||
      fail_check "exit status $(parent_value "$name" "status:"): y did not answer"
    [ "$(parent_value "$name" "mode before:")" = "$(parent_value "$name" "mode after:")" ] ||
      fail_check "mode before $(parent_value "$name" "mode before:"), after $(parent_value "$name" "mode after:")"
    [ "$(parent_value "$name" "events left:")" = 0 ] ||
      fail_check "$(parent_value "$name" "events left:") input events left for the parent"
    screen "$name" | grep -q "^written back: 2 of 2\.$" ||
      fail_check "of the key's records written after kesp ended, the parent got: $(screen "$name" | grep "written back:")"
  fi
  screen "$name" | grep -q "Holding for 00:00:01" || fail_check "y did not run the countdown"
  expect_log "$name" "$today_stamp"
  finish "$name"
fi

# --- A kesp that held the console and was killed, so that it never gave
# the lock back, holds it no more: the kesp that waited as its guest takes
# the console within a second, and an Escape typed after the kill ends it.
name=lock-holder-killed
mkdir -p "$(dir_of "$name")"
cp "$exe" "$(dir_of "$name")/kesp-first.exe"
printf '@echo off\r\nstart /b "" kesp-first.exe -30 first\r\nping -n 2 127.0.0.1 > nul\r\n"%s" -30 second\r\n' \
  "$win_exe" > "$(dir_of "$name")/run.bat"
start "$name" "$run_batch"
if wait_screen "$name" "second" 10; then
  "$wine_run" taskkill /f /im kesp-first.exe > /dev/null 2>&1 < /dev/null ||
    fail_check "taskkill could not end the first kesp"
  # Wine's console host hands what is typed first after the kill to the read
  # that the killed kesp left pending.
  tmux_ send-keys -t "$name" z
  tmux_ send-keys -t "$name" Escape
fi
expect_status "$name" 1 4
finish "$name"

echo "Windows end-to-end: $passed passed, $failed failed, $skipped skipped"
if [ "$failed" -gt 0 ]; then
  echo "failed: ${failures[*]}"
  exit 1
fi
exit 0
