# SPDX-License-Identifier: MIT
# Sourced by the scripts: makes sure the Debian packages they need are
# installed, installing them when run as root.
# What building ziplark needs.
ziplark_build_packages="cmake ninja-build g++ pkg-config libzip-dev zlib1g-dev libdeflate-dev libbz2-dev"
# What the tests need besides: GoogleTest, the ZIP readers (Python's zipfile among them), a terminal,
# strace, which counts the directory readings of a run, and what cpack's .deb takes its
# dependencies from (dpkg-shlibdeps, and file to find the programs).
ziplark_test_packages="libgtest-dev unzip zip p7zip-full libarchive-tools python3 tmux strace dpkg-dev file"
# What the fuzz targets need besides: clang and its libFuzzer runtime.
ziplark_fuzz_packages="clang libclang-rt-14-dev"
# What holds the sources to .clang-format and .clang-tidy.
ziplark_lint_packages="clang-format clang-tidy"

# ensure_packages [package...]: the packages named, or without any all of the above.
ensure_packages() {
  local wanted="$*" missing=""
  [ -n "$wanted" ] ||
    wanted="$ziplark_build_packages $ziplark_test_packages $ziplark_fuzz_packages $ziplark_lint_packages"
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
}
