#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed program on the example job.
# Usage: test_install.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail
build=$1
examples=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
for file in bin/wpxconv bin/wpxcheck share/man/man1/wpxconv.1.gz share/man/man1/wpxcheck.1.gz \
    share/bash-completion/completions/wpxconv; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

program="$prefix/bin/wpxconv"
out="$prefix/out"
mkdir "$out"
"$program" -m wpx -c "$out/job.wpx" "$examples/job.gcode" "$examples/job.meta" "$examples/p64x48.png" \
    "$examples/p220x165.png" "$examples/p640x480.png" "$examples/p800x600.png" > /dev/null
"$program" -m gcode -e "$out/shot.png" "$out/job.gcode" "$out/job.wpx" > /dev/null
cmp "$out/shot.png" "$examples/p800x600.png"
[ "$(grep -c . "$out/job.gcode")" -gt 3000 ]
zcat "$prefix/share/man/man1/wpxconv.1.gz" | grep -q '^\.TH WPXCONV 1'
