# shellcheck shell=bash
# Helpers shared by the release checks (packaging/check.sh,
# scripts/cross-check.sh, scripts/windows-zip.sh). Sourced, from the top of
# the source tree; the caller sets `set -euo pipefail` and names itself in
# `check_name`.

# shellcheck disable=SC2034 # for the scripts that source this file
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

# The banner that ends every run that gets that far, from the one copy the
# tests share.
expected_banner=$(cat tests/support/banner.txt)

fail() {
  echo "${check_name:-check}: $*" >&2
  exit 1
}

# release_version [COMMIT], release_epoch [COMMIT]: the release's version
# and time, from the top entry of debian/changelog in COMMIT (default: the
# work tree), as dpkg-buildpackage takes them (the time becomes
# SOURCE_DATE_EPOCH).
release_changelog() {
  if [ $# -eq 0 ]; then cat debian/changelog; else git show "$1:debian/changelog"; fi
}
release_version() { release_changelog "$@" | dpkg-parsechangelog -l - -S Version; }
release_epoch() { release_changelog "$@" | dpkg-parsechangelog -l - -S Timestamp; }

# The commit that is built: what is committed is what is released, and two
# builds of the same commit must agree even while the work tree changes.
release_commit() { git rev-parse --verify "${KESP_RELEASE_COMMIT:-HEAD}^{commit}"; }

# clone_commit COMMIT DIR: a fresh clone of this repository at COMMIT in DIR,
# which must not exist yet.
clone_commit() {
  git clone --quiet --no-checkout "$PWD" "$2"
  git -C "$2" -c advice.detachedHead=false checkout --quiet "$1"
}

# make_source_tarball COMMIT DIR: the source release of COMMIT,
# DIR/kesp-<version>.tar.gz, made from a fresh clone at DIR/kesp (DIR is
# emptied first); prints the tarball's path. One folder, kesp-<version>/,
# holds the commit's tree as `git archive` gives it: every entry carries the
# commit's time, and gzip -n leaves out the name and time it would record,
# so the same commit always gives the same bytes.
make_source_tarball() {
  local commit=$1 dir=$2 folder
  folder=kesp-$(release_version "$commit")
  rm -rf "$dir"
  mkdir -p "$dir"
  clone_commit "$commit" "$dir/kesp"
  (cd "$dir/kesp" && git archive --format=tar --prefix="$folder/" "$commit") |
    gzip -n -9 >"$dir/$folder.tar.gz"
  echo "$dir/$folder.tar.gz"
}

# check_lintian CHANGES [OPTION...]: lintian on a .changes file and all it
# names, shown indented ("no tags" when it has nothing to say); an error or
# a warning fails the check.
check_lintian() {
  local changes=$1 output status=0
  shift
  output=$(lintian --fail-on error,warning "$@" "$changes" 2>&1) || status=$?
  output=$(printf '%s\n' "$output" | grep -vxF 'running with root privileges is not recommended!' || true)
  [ "$status" -eq 0 ] || fail "lintian $changes:
$output"
  printf '%s\n' "${output:-no tags}" | sed 's/^/   /'
}

# run_without_terminal DIR PROGRAM ARGUMENT...: runs the program in DIR with
# no controlling terminal and standard input from /dev/null, as under cron,
# so that it neither draws on this terminal nor waits for keys. Standard
# output and error go to DIR/out and DIR/err; its KESP.LOG lands in DIR. The
# status is the program's.
run_without_terminal() {
  local dir=$1
  shift
  local status=0
  # A program that hangs fails the check instead of holding it for ever.
  (cd "$dir" && timeout -k 5 120 setsid -w "$@" </dev/null >"$dir/out" 2>"$dir/err") || status=$?
  return "$status"
}

# today_stamp: today's date as KESP.LOG holds it: day, month, years since 1900.
today_stamp() {
  printf '%s%s%d' "$(date +%d)" "$(date +%m)" $(($(date +%Y) - 1900))
}

# check_one_second_run DIR PROGRAM...: PROGRAM 1 x without a terminal, in
# the empty directory DIR: status 0, the caption, the one second and the
# banner on standard output (line ends of either platform), nothing on
# standard error, and today's stamp in DIR/KESP.LOG.
check_one_second_run() {
  local dir=$1
  shift
  local before after status=0 text logged
  before=$(today_stamp)
  run_without_terminal "$dir" "$@" 1 x || status=$?
  after=$(today_stamp)
  text=$(tr -d '\r' <"$dir/out")
  [ "$status" -eq 0 ] || fail "'$* 1 x' gave status $status: $text"
  [ "$text" = "x
00:00:01

$expected_banner" ] || fail "'$* 1 x' wrote: $text"
  [ ! -s "$dir/err" ] || fail "'$* 1 x' wrote to standard error: $(cat "$dir/err")"
  logged=$(cat "$dir/KESP.LOG" 2>/dev/null || true)
  [ "$logged" = "$before" ] || [ "$logged" = "$after" ] ||
    fail "after '$* 1 x' KESP.LOG holds '$logged', not today's '$before'"
}

# in_throwaway_root SCRATCH COMMAND...: runs COMMAND as root in a mount
# namespace of its own where /usr, /etc and /var are copy-on-write overlays
# of the host's, their changes held in a tmpfs on the empty directory
# SCRATCH. What COMMAND installs, removes or reconfigures there (packages,
# dpkg's architectures, apt's lists) is gone when it ends; everything else,
# the source tree and /tmp included, is the host's own. Mounts inside those
# three trees (a container's /etc/resolv.conf, say) are carried over.
in_throwaway_root() {
  # shellcheck disable=SC2016 # the script expands its own variables
  $sudo unshare --mount --propagation private -- bash -euc '
    scratch=$1
    shift
    mount -t tmpfs -o mode=0700 throwaway "$scratch"
    mkdir "$scratch/kept"
    kept=$(findmnt -rn -o TARGET | grep -E "^/(usr|etc|var)/" | sort || true)
    n=0
    for target in $kept; do
      n=$((n + 1))
      if [ -d "$target" ]; then mkdir "$scratch/kept/$n"; else touch "$scratch/kept/$n"; fi
      mount --bind "$target" "$scratch/kept/$n"
    done
    for tree in usr etc var; do
      mkdir "$scratch/$tree" "$scratch/$tree.work"
      mount -t overlay -o "lowerdir=/$tree,upperdir=$scratch/$tree,workdir=$scratch/$tree.work" \
        throwaway "/$tree"
    done
    n=0
    for target in $kept; do
      n=$((n + 1))
      mount --move "$scratch/kept/$n" "$target"
    done
    exec "$@"
  ' in_throwaway_root "$@"
}

# call_in_throwaway_root SCRATCH VARIABLES FUNCTIONS ARGUMENT...: calls the
# first of FUNCTIONS with the ARGUMENTs in a throwaway root, as root. The
# variables named in VARIABLES and all of FUNCTIONS (both lists of names
# separated by blanks) are defined there as here, with check_name and the
# helpers of this file that run a program.
call_in_throwaway_root() {
  local scratch=$1 variables=$2 functions=$3
  shift 3
  # shellcheck disable=SC2086 # the lists of names are split on purpose
  in_throwaway_root "$scratch" bash -c "$(declare -p check_name expected_banner $variables)
$(declare -f fail run_without_terminal today_stamp check_one_second_run $functions)
set -euo pipefail
${functions%% *} \"\$@\"" "${functions%% *}" "$@"
}
