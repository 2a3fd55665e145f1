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

# release_version COMMIT: the version of every build of COMMIT, as
# cmake/Version.cmake gives it: the release's number for a release commit
# (its CHANGELOG.md opens with that release), <number>+git<time>.<commit>
# for a snapshot after the release <number>, and <number>~git<time>.<commit>
# for one before it.
release_version() {
  cmake -DKESP_SOURCE_DIR="$PWD" -DKESP_COMMIT="$1" -P cmake/Version.cmake
}

# is_release VERSION: whether VERSION is a release rather than a build
# between releases.
is_release() { [[ $1 != *[+~]* ]]; }

# rpm_version VERSION: VERSION as the RPM's Version spells it: a snapshot
# after a release with Fedora's "^" for "+".
rpm_version() { printf '%s\n' "${1/+/^}"; }

# release_epoch COMMIT: the time of every file that COMMIT's builds hold
# (SOURCE_DATE_EPOCH): a release's date in debian/changelog, or the commit's
# own time for a build between releases, which is the date of the Debian
# changelog entry that make_source_tarball adds for it.
release_epoch() {
  if is_release "$(release_version "$1")"; then
    git show "$1:debian/changelog" | dpkg-parsechangelog -l - -S Timestamp
  else
    git show -s --format=%ct "$1"
  fi
}

# man_page_date COMMIT: the date in the title line of the manual page that
# builds of COMMIT install: that of docs/kesp.1 for a release, none for a
# build between releases, whose version holds its time.
man_page_date() {
  if is_release "$(release_version "$1")"; then
    git show "$1:docs/kesp.1" | sed -n 's/^\.TH KESP 1 \([0-9-]*\) .*/\1/p'
  fi
}

# man_page_header COMMIT: the title line of the manual page that builds of
# COMMIT install, with their version and man_page_date.
man_page_header() {
  local date
  date=$(man_page_date "$1")
  printf '.TH KESP 1 %s "kesp %s" "User Commands"\n' "${date:-\"\"}" "$(release_version "$1")"
}

# check_man_footer PAGE VERSION [DATE]: man shows the footer of the manual
# page PAGE (gzipped or not) whole at 80 columns: "kesp VERSION", DATE when
# given, and KESP(1), none of them written over another.
check_man_footer() {
  local page=$1 version=$2 date=${3:-} footer
  footer=$(MANWIDTH=80 man -l "$page" 2>/dev/null | grep -v '^ *$' | tail -n 1)
  [ ${#footer} -le 80 ] && [ "$(tr -s ' ' <<<"$footer")" = "kesp $version${date:+ $date} KESP(1)" ] ||
    fail "at 80 columns man ends $page with '$footer', not kesp $version${date:+, $date} and KESP(1)"
  echo "   man at 80 columns: $footer"
}

# check_what_string PROGRAM VERSION: PROGRAM carries its version as the one
# string "@(#)kesp VERSION", for strings(1) and what(1).
check_what_string() {
  local found
  found=$(strings -a "$1" | grep -F '@(#)' || true)
  [ "$found" = "@(#)kesp $2" ] || fail "$1 carries '$found', not '@(#)kesp $2'"
  echo "   strings $1: $found"
}

# check_release_files: the files of the tree in the working directory that
# name releases agree. CHANGELOG.md lists the releases of debian/changelog,
# in the same order and with the same dates ("## Unreleased" above them,
# when there is one, has no Debian release); the last of them is the
# version of the RPM recipe and of docs/kesp.1's title line, with its date;
# project() names it too, or, below "## Unreleased", a later release,
# raised ahead of it (cmake/Version.cmake).
check_release_files() {
  local from_debian from_changelog release date project line
  # Each release of debian/changelog, newest first, as "## VERSION (YYYY-MM-DD)".
  from_debian=$(dpkg-parsechangelog -l debian/changelog --format rfc822 --all |
    while IFS= read -r line; do
      case $line in
        Version:*) release=${line#Version: } release=${release%-*} ;;
        Date:*) echo "## $release ($(date -u -d "${line#Date: }" +%F))" ;;
      esac
    done)
  from_changelog=$(grep '^## ' CHANGELOG.md | grep -vx '## Unreleased')
  [ "$from_debian" = "$from_changelog" ] || fail "CHANGELOG.md is not in step with debian/changelog:
debian/changelog:
$from_debian
CHANGELOG.md:
$from_changelog"
  release=$(dpkg-parsechangelog -l debian/changelog -S Version)
  release=${release%-*}
  date=$(sed -n "s/^## $release (\([0-9-]*\))\$/\1/p" CHANGELOG.md)
  grep -qxF ".TH KESP 1 $date \"kesp $release\" \"User Commands\"" docs/kesp.1 ||
    fail "docs/kesp.1's title line does not name kesp $release of $date"
  [ "$(sed -n 's/^Version:[[:space:]]*//p' packaging/rpm/kesp.spec)" = "$release" ] ||
    fail "the RPM recipe's Version is not $release"
  project=$(sed -n 's/^project(kesp VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
  if [ "$project" != "$release" ]; then
    [ "$(grep -m1 '^## ' CHANGELOG.md)" = "## Unreleased" ] && dpkg --compare-versions "$project" gt "$release" ||
      fail "project() names $project: neither the last release, $release, nor one after it below '## Unreleased'"
  fi
  echo "   the last release: $release of $date; project(): $project"
}

# The commit that is built: what is committed is what is released, and two
# builds of the same commit must agree even while the work tree changes.
release_commit() { git rev-parse --verify "${KESP_RELEASE_COMMIT:-HEAD}^{commit}"; }

# clone_commit COMMIT DIR: a fresh clone of this repository at COMMIT in DIR,
# which must not exist yet.
clone_commit() {
  git clone --quiet --no-checkout "$PWD" "$2"
  git -C "$2" -c advice.detachedHead=false checkout --quiet "$1"
}

# fill_readme TEMPLATE VERSION [ARCH]: the README of a download, from
# TEMPLATE (packaging/linux/README, packaging/windows/README.txt) with
# @VERSION@ and @ARCH@ filled in and the rule of "=" under its title made as
# long as the title then is.
fill_readme() {
  sed -e "s/@VERSION@/$2/" -e "s/@ARCH@/${3:-}/" "$1" |
    awk 'NR == 1 { title = $0 }
      NR == 2 && /^=+$/ { rule = title; gsub(/./, "=", rule); print rule; next }
      { print }'
}

# make_source_tarball COMMIT DIR: the source release of COMMIT,
# DIR/kesp-<version>.tar.gz, made from a fresh clone at DIR/kesp (DIR is
# emptied first); prints the tarball's path. One folder, kesp-<version>/,
# holds the commit's tree but debian/, which the Debian source package
# carries beside it (debian_source_tree), and .tarball-version, the
# version, which the build reads in place of git. A build between releases
# also has its version in the RPM recipe, with a %changelog entry naming
# the commit, so that rpmbuild -ta builds it as what it is. Every entry
# carries the time of release_epoch, owner 0, its mode from git whatever the
# umask, in name order, and gzip -n leaves out the name and time it would
# record: the same commit always gives the same bytes, and so does any
# commit of the same release tree. cmake/archive-commit.txt is left as
# committed: .tarball-version names the build.
make_source_tarball() {
  local commit=$1 dir=$2 version folder epoch
  version=$(release_version "$commit")
  folder=kesp-$version
  epoch=$(release_epoch "$commit")
  rm -rf "$dir"
  mkdir -p "$dir/tree"
  clone_commit "$commit" "$dir/kesp"
  echo 'cmake/archive-commit.txt -export-subst' >"$dir/kesp/.git/info/attributes"
  (cd "$dir/kesp" && git archive --format=tar --prefix="$folder/" "$commit" -- . ':!debian') |
    tar -x -C "$dir/tree"
  printf '%s\n' "$version" >"$dir/tree/$folder/.tarball-version"
  if ! is_release "$version"; then
    add_rpm_development_entry "$dir/tree/$folder" "$version" "$commit"
  fi
  chmod -R u=rwX,go=rX "$dir/tree/$folder"
  (cd "$dir/tree" && LC_ALL=C tar --create --format=gnu --sort=name --owner=0 --group=0 \
    --numeric-owner --mtime="@$epoch" "$folder") | gzip -n -9 >"$dir/$folder.tar.gz"
  rm -rf "$dir/tree"
  echo "$dir/$folder.tar.gz"
}

# debian_source_tree COMMIT DIR: the Debian source package's tree of
# COMMIT, as dpkg-buildpackage builds it: the source release made in
# DIR/source (with its clone of the commit), beside it in DIR as
# kesp_<version>.orig.tar.gz, unpacked into DIR/kesp-<version>, whose path
# it prints, with the commit's debian/ added. A build between releases
# gets a first entry in debian/changelog that names its version and
# commit, dated at the commit's time.
debian_source_tree() {
  local commit=$1 dir=$2 tarball version tree
  tarball=$(make_source_tarball "$commit" "$dir/source")
  version=$(release_version "$commit")
  tree=$dir/kesp-$version
  cp "$tarball" "$dir/kesp_${version}.orig.tar.gz"
  tar -xzf "$tarball" -C "$dir"
  git -C "$dir/source/kesp" archive --format=tar "$commit" debian | tar -x -C "$tree"
  if ! is_release "$version"; then
    add_debian_entry "$tree/debian/changelog" "$version-1" "$(git show -s --format=%ct "$commit")" \
      "Development build of commit $(git rev-parse "$commit")."
  fi
  # git's modes, whatever the umask: the source package records them.
  chmod -R u=rwX,go=rX "$tree"
  echo "$tree"
}

# add_rpm_development_entry TREE VERSION COMMIT: VERSION, a build between
# releases, made the version of the RPM recipe in TREE (in the RPM's
# spelling, rpm_version), with a first %changelog entry for it dated at
# COMMIT's time.
add_rpm_development_entry() {
  add_rpm_entry "$1/packaging/rpm/kesp.spec" "$(rpm_version "$2")" \
    "$(git show -s --format=%ct "$3")" "Development build of commit $(git rev-parse "$3")"
}

# add_rpm_entry RECIPE VERSION EPOCH TEXT: VERSION made the Version of the
# RPM recipe RECIPE, under a new first %changelog entry VERSION-1 of the
# day of EPOCH, saying TEXT, by whoever made the entry below it.
add_rpm_entry() {
  local recipe=$1 version=$2 epoch=$3 text=$4 maintainer
  maintainer=$(sed -n '/^%changelog$/{n;s/^\* [A-Za-z]* [A-Za-z]* [0-9]* [0-9]* \(.*\) - [^ ]*$/\1/p;q}' "$recipe")
  awk -v version="$version" -v text="$text" -v maintainer="$maintainer" \
    -v day="$(LC_ALL=C date -u -d "@$epoch" '+%a %b %d %Y')" '
    /^Version:/ { sub(/[^ \t]+$/, version) }
    { print }
    /^%changelog$/ {
      print "* " day " " maintainer " - " version "-1"
      print "- " text
      print ""
    }' "$recipe" >"$recipe.new"
  mv "$recipe.new" "$recipe"
}

# add_debian_entry CHANGELOG VERSION EPOCH TEXT: a new first entry in the
# Debian changelog CHANGELOG, version VERSION, at EPOCH, saying TEXT, by
# the maintainer of the entry below it.
add_debian_entry() {
  local changelog=$1 version=$2 epoch=$3 text=$4 maintainer
  maintainer=$(dpkg-parsechangelog -l "$changelog" -S Maintainer)
  {
    printf 'kesp (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * %s\n\n' "$text"
    printf ' -- %s  %s\n\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$epoch")"
    cat "$changelog"
  } >"$changelog.new"
  mv "$changelog.new" "$changelog"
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

# check_login_shell_completion WORK [ZSH_DIRECTORY]: in a fresh login
# shell of bash, zsh and fish each, in a pseudo-terminal of a tmux server of
# its own, typing kesp 10 W and Tab gives kesp 10 WED, from the completion
# files where the installation put them. Each shell starts as a new user's
# does, with a home of its own in WORK: bash with Debian's skeleton
# ~/.bashrc, which loads bash-completion; zsh with a ~/.zshrc that turns
# completion on as Debian's recommended one for new users does (Debian's
# own zshrc leaves it off); fish with nothing. ZSH_DIRECTORY
# is put first on zsh's fpath, for a package built for a distribution whose
# zsh searches that directory and Debian's does not. Run as root where
# installing leaves no trace.
check_login_shell_completion() {
  local work=$1 zsh_directory=${2:-} shell home socket screen deadline
  mkdir -p "$work"
  socket=$work/tmux.socket
  for shell in bash zsh fish; do
    home=$work/home-$shell
    mkdir -p "$home"
    cp -r /etc/skel/. "$home/"
    printf 'autoload -Uz compinit\ncompinit\n' >"$home/.zshrc"
    [ -z "$zsh_directory" ] || echo "fpath=($zsh_directory \$fpath)" >"$home/.zshenv"
    tmux -S "$socket" -f /dev/null new-session -d -x 100 -y 24 -s "$shell" \
      env -i HOME="$home" USER=root LOGNAME=root TERM=xterm-256color LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin SHELL="/bin/$shell" \
      "$shell" -l
    # The prompt, root's, ends in #: the shell has read its start-up files.
    deadline=$((SECONDS + 30))
    until tmux -S "$socket" capture-pane -p -t "$shell" | grep -q '#$'; do
      [ $SECONDS -lt $deadline ] || fail "no $shell prompt: $(tmux -S "$socket" capture-pane -p -t "$shell")"
      sleep 0.1
    done
    tmux -S "$socket" send-keys -t "$shell" -l 'kesp 10 W'
    tmux -S "$socket" send-keys -t "$shell" Tab
    deadline=$((SECONDS + 30))
    until screen=$(tmux -S "$socket" capture-pane -p -t "$shell") && grep -q 'kesp 10 WED' <<<"$screen"; do
      [ $SECONDS -lt $deadline ] || fail "$shell completes 'kesp 10 W' to no WED:
$screen"
      sleep 0.1
    done
    tmux -S "$socket" kill-session -t "$shell"
    echo "   $shell -l: kesp 10 W, Tab: kesp 10 WED"
  done
  tmux -S "$socket" kill-server 2>/dev/null || true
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
