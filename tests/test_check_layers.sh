#!/usr/bin/env bash
# Runs scripts/check-layers over copies of the sources: it passes the sources
# as they are, and fails, naming the file and line, on an include that climbs
# from format to cli, on one from gzip to text, which the map does not allow,
# and on a cycle between two headers of one folder.
# Usage: test_check_layers.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# copy_sources NAME: a copy of src/ (the map, src/README.md, with it) and include/.
copy_sources() {
    mkdir "$scratch/$1"
    cp -R "$source_dir/src" "$source_dir/include" "$scratch/$1/"
    echo "$scratch/$1"
}

# expect_refusal TITLE ROOT LINE...: the check fails over ROOT and prints each LINE, and nothing else but its count.
expect_refusal() {
    local title=$1 root=$2
    shift 2
    local printed status=0
    printed=$("$source_dir/scripts/check-layers" "$root") || status=$?
    local expected
    expected=$(printf '%s\n' "$@" "$# layering problem(s); the map is src/README.md")
    if [ "$status" -ne 1 ] || [ "$printed" != "$expected" ]; then
        echo "$title: status $status, printed:" >&2
        echo "$printed" >&2
        echo "expected status 1 and:" >&2
        echo "$expected" >&2
        failures=$((failures + 1))
    fi
}

sound=$(copy_sources sound)
"$source_dir/scripts/check-layers" "$sound" || { echo "the sources as they are: refused" >&2; failures=$((failures + 1)); }

# A source of format, layer 1, includes a header of cli, layer 9: refused at that line.
climbing=$(copy_sources climbing)
echo '#include "cli/modes.h"' >> "$climbing/src/format/fletcher16.cpp"
line=$(wc -l < "$climbing/src/format/fletcher16.cpp")
expect_refusal "format including cli" "$climbing" \
    "src/format/fletcher16.cpp:$line: format (layer 1) includes \"cli/modes.h\" of cli (layer 9), which is not below it"

# gzip, layer 5, includes a header of text, layer 3, which is below it but not beside it in the map.
sideways=$(copy_sources sideways)
echo '#include "text/linereader.h"' >> "$sideways/src/gzip/gzipinflate.cpp"
line=$(wc -l < "$sideways/src/gzip/gzipinflate.cpp")
expect_refusal "gzip including text" "$sideways" \
    "src/gzip/gzipinflate.cpp:$line: gzip may not include \"text/linereader.h\" (text is not beside it in the map)"

# Two headers of format that include each other: a cycle, with the include that closes each step.
cycle=$(copy_sources cycle)
printf '#pragma once\n#include "format/cycleb.h"\n' > "$cycle/include/format/cyclea.h"
printf '#pragma once\n\n#include "format/cyclea.h"\n' > "$cycle/include/format/cycleb.h"
expect_refusal "a cycle in format" "$cycle" \
    "cycle: format/cyclea -> format/cycleb (include/format/cyclea.h:2); format/cycleb -> format/cyclea (include/format/cycleb.h:3)"

[ "$failures" -eq 0 ] || exit 1
echo "check-layers takes the sources and refuses a climbing include, one the map does not allow and a cycle, at their lines."
