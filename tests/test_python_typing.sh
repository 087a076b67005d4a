#!/usr/bin/env bash
# The Python module's type stubs as a program sees them once the module is
# installed: mypy --strict accepts tests/python/typing_check.py, which uses
# the whole interface, and refuses a program that misuses it; stubtest finds
# nothing in the stubs that the module lacks, or the reverse; and the
# program runs.
# Usage: test_python_typing.sh PYTHON BUILD_DIR SOURCE_DIR
set -euo pipefail
python=$1
build=$2
source=$3
program=$source/tests/python/typing_check.py
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" --component python > /dev/null
installed=$(find "$scratch/prefix" -name 'wpxconv.*.so' -printf '%h\n')
# The install's module folder as the interpreter's user site: mypy looks
# there as into any place where packages are installed, where it takes a
# stub-only package and leaves a lone stub beside a module alone.
export PYTHONUSERBASE=$scratch/user PYTHONDONTWRITEBYTECODE=1
"$python" -c 'import site, sys; sys.exit(not site.ENABLE_USER_SITE)' ||
    { echo "$python does not read a user site (PYTHONNOUSERSITE, -s or a virtual environment)" >&2; exit 1; }
site=$("$python" -m site --user-site)
mkdir -p "$(dirname "$site")"
ln -s "$installed" "$site"
cd "$scratch"
mypy=("$python" -m mypy --strict --no-error-summary --cache-dir "$scratch/cache")

"${mypy[@]}" "$program"

cat > misuse.py << 'EOF'
import wpxconv

text: str = wpxconv.decode(b"")
wpxconv.encode(b"", threads="2")
EOF
if "${mypy[@]}" misuse.py > misuse.out; then
    echo "mypy accepted a misuse of the module" >&2
    exit 1
fi
for expected in 'misuse.py:3: error: Incompatible types in assignment (expression has type "bytes", variable has type "str")' \
                'misuse.py:4: error: Argument "threads" to "encode" has incompatible type "str"; expected "int"'; do
    grep -qF "$expected" misuse.out || { echo "mypy did not say: $expected" >&2; cat misuse.out >&2; exit 1; }
done

"$python" -m mypy.stubtest --concise --allowlist "$source/tests/python/stubtest_allowlist.txt" wpxconv
"$python" "$program"
