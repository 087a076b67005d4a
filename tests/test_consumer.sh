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
IFS=. read -r major minor patch <<< "$version"

# What the header promises for each call: its version as major * 10000 +
# minor * 100 + patch, the progress of each conversion ending at 100, the
# texts as `wpxconv -m gcode` writes them, and for a failure the code of its
# kind (Errc: lineNotStorable 1, truncatedStream 8, cancelled 16), the line
# of the text it is at (0 for none) and the program's message.
expected="version $version $((major * 10000 + minor * 100 + patch)), the header's: 1
encode: in order up to 100, the same on every core: 1
G1 X10.500000
; move
decode: in order up to 100
pack: in order up to 100
unpack: in order up to 100
container: 0 1 18 PLA 4 4
G28
error 1 at line 2: Error occured during processing file. Bad sign in g-code detected.
error 16 at line 0: Cancelled.
encoder: 1
G1 X10.500000
; move
error 8 at line 0: Binary G-code data is truncated.
convert: in order up to 100
G28
G1 X10.500000
; move
screenshot: 1
bgcode file: 1"

check_run() {
  local program=$1
  local printed
  local files
  files=$(mktemp -d -p "$scratch")
  printed=$("$program" "$files")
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
