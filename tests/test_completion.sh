#!/usr/bin/env bash
# Calls the bash completion of wpxconv on a few command lines and checks its answers.
set -euo pipefail
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch job.gcode job.meta other.txt

failures=0
expect() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _wpxconv
    local actual
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [ "$actual" != "$expected" ]; then
        echo "for '${COMP_WORDS[*]}': expected '$expected', got '$actual'" >&2
        failures=$((failures + 1))
    fi
}

expect "bgcode gcode wpx " wpxconv -m ""
expect "gcode " wpxconv --mode g
expect "--mode=wpx " wpxconv --mode=w
expect "--compress " wpxconv -m wpx --comp
expect "--compress --extract-screenshot --help --mode -c -e -h -m " wpxconv -m wpx -
expect "job.gcode job.meta " wpxconv -m wpx out.wpx job
expect "other.txt " wpxconv -m gcode -e oth
[ "$failures" -eq 0 ]
