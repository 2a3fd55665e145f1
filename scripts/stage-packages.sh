# The Debian packages each stage of the test command needs, in one place.
# Sourced by scripts/test-all.sh, which installs the union of them all, and
# by each stage script, so that a stage started alone installs what it needs
# too. With KESP_NO_INSTALL=1 nothing is installed: the missing packages are
# named, with the commands that install them, and the stage fails.
#
#   stage_packages STAGE      prints the packages STAGE needs, one a line
#   ensure_stage_packages STAGE...
#                             installs (or names) what those stages miss

stage_packages() {
  case "$1" in
    build) echo cmake g++ make pkgconf ;;
    tests) echo libgtest-dev googletest libvterm-dev tmux bash dash file ;;
    sanitize) echo clang libclang-rt-14-dev ;;
    sweep) echo strace python3 ;;
    # Not a stage of the test command: scripts/midnight-check.sh.
    midnight) echo faketime libfaketime ;;
    fuzz) echo clang libclang-rt-14-dev ;;
    windows) echo g++-mingw-w64-x86-64 wine64 tmux googletest icoutils file ;;
    package) echo groff man-db dpkg-dev debhelper lintian diffoscope-minimal autopkgtest file ;;
    cross) echo crossbuild-essential-arm64 crossbuild-essential-s390x qemu-user googletest dpkg-dev ;;
    zip) echo zip unzip file ;;
    static) echo musl-dev g++-aarch64-linux-gnu qemu-user file ;;
    # npm comes with nodejs from some sources, and is a package of its own
    # in Debian; the two must not both be installed.
    macos) echo nodejs llvm-14 file && { command -v npm >/dev/null || echo npm; } ;;
    source) echo cmake g++ make libgtest-dev libvterm-dev pkgconf dpkg-dev ;;
    # elfutils gives eu-strip, with which find-debuginfo strips the program.
    rpm) echo rpm rpmlint rpm2cpio cpio elfutils libgtest-dev pkgconf dpkg-dev file ;;
    completion) echo bash-completion zsh fish tmux cmake g++ make pkgconf ;;
    # debhelper's bash-completion sequence is a build dependency of the
    # package, whose tests the release stage leaves out.
    release) echo dpkg-dev debhelper bash-completion lintian rpm man-db unzip file ;;
    downloads) echo coreutils ;;
    *)
      echo "stage_packages: no stage named $1" >&2
      return 1
      ;;
  esac
}

ensure_stage_packages() {
  local stage package need=() sudo=""
  for stage in "$@"; do
    for package in $(stage_packages "$stage"); do
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        need+=("$package")
    done
  done
  [ ${#need[@]} -gt 0 ] || return 0
  # One package named by several stages is installed once.
  mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ "${KESP_NO_INSTALL:-0}" = 1 ]; then
    echo "== missing: ${need[*]}"
    echo "   KESP_NO_INSTALL=1, so nothing is installed. To install them:"
    echo "     ${sudo:+sudo }apt-get update"
    echo "     ${sudo:+sudo }apt-get install --no-install-recommends ${need[*]}"
    return 1
  fi
  echo "== installing: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
}

# Every stage the test command runs, in its order.
all_stages=(build tests sanitize sweep fuzz windows package cross zip static macos source rpm completion
  release downloads)
