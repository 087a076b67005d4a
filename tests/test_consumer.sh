#!/usr/bin/env bash
# Builds a small program against an installed library, through its CMake
# package (shared and static) and through pkg-config, and runs each build.
# Usage: test_consumer.sh --build-dir BUILD   (installs BUILD into a scratch prefix first)
#        test_consumer.sh --prefix PREFIX     (the library is installed there already)
set -euo pipefail
consumer=$(cd "$(dirname "$0")/consumer" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case "${1:-}" in
  --build-dir)
    prefix=$scratch/prefix
    cmake --install "$2" --prefix "$prefix" --component development > /dev/null
    ;;
  --prefix) prefix=$2 ;;
  *) echo "usage: test_consumer.sh --build-dir BUILD | --prefix PREFIX" >&2; exit 2 ;;
esac

pc=$(find "$prefix/lib" -name wpxconv.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || { echo "no wpxconv.pc below $prefix/lib" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
export LD_LIBRARY_PATH=$(pkg-config --variable=libdir wpxconv)
version=$(pkg-config --modversion wpxconv)

expected="$version
G1 X10.500000
; move
1 PLA 4 G28
Error occured during processing file. Bad sign in g-code detected."

check_run() {
  local program=$1
  local printed
  printed=$("$program")
  if [ "$printed" != "$expected" ]; then
    echo "$program printed:" >&2
    echo "$printed" >&2
    exit 1
  fi
}

links_shared_library() {
  readelf -d "$1" | grep -q "NEEDED.*libwpxconv\.so"
}

cmake -S "$consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$scratch/build" -j 2 > /dev/null
check_run "$scratch/build/consumer-shared"
check_run "$scratch/build/consumer-static"
links_shared_library "$scratch/build/consumer-shared" || { echo "consumer-shared: not linked to libwpxconv.so" >&2; exit 1; }
if links_shared_library "$scratch/build/consumer-static"; then echo "consumer-static: linked to libwpxconv.so" >&2; exit 1; fi

# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$scratch/consumer-pkgconfig" "$consumer/consumer.cpp" $(pkg-config --cflags --libs wpxconv)
check_run "$scratch/consumer-pkgconfig"
echo "The consumer builds and runs through the CMake package (shared and static) and through pkg-config."
