# Shared by the project's scripts: the source root and installing what is missing.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# ensure_packages PKG...: installs, with apt-get, the packages that are not installed yet.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

ensure_build_tools() {
  ensure_packages g++ cmake make zlib1g-dev libisal-dev "$@"
}

# The Python module is built for, and tested with, Debian's own interpreter,
# whatever python3 comes first on the PATH, and its stubs with Debian's mypy;
# the consumer test needs pkg-config.
python_for_module=/usr/bin/python3
library_packages=(pybind11-dev python3-dev python3-pytest mypy pkg-config)

# configure_and_build BUILD_DIR [CMAKE_ARGS...]
configure_and_build() {
  local build_dir=$1
  shift
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$build_dir" -j "$jobs"
}

# Debian's chromium, node and npm, and the browser tests' npm packages, as
# tests/web/package-lock.json pins them, in tests/web/node_modules (again
# whenever the lock file differs from the one installed).
ensure_browser_tools() {
  ensure_packages chromium
  command -v npm >/dev/null || ensure_packages nodejs npm
  local tests="$root/tests/web"
  if ! cmp -s "$tests/package-lock.json" "$tests/node_modules/.installed-lock.json"; then
    (cd "$tests" && npm ci --no-audit --no-fund)
    cp "$tests/package-lock.json" "$tests/node_modules/.installed-lock.json"
  fi
}
