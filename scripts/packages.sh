# Sourced by the scripts: makes sure the Debian packages the build needs are
# installed, installing them when run as root.
ziplark_packages="cmake ninja-build g++ pkg-config libzip-dev zlib1g-dev libdeflate-dev libgtest-dev unzip zip p7zip-full libarchive-tools tmux clang libclang-rt-14-dev"

ensure_packages() {
  local missing=""
  for package in $ziplark_packages "$@"; do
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
