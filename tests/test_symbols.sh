#!/usr/bin/env bash
# Installs the library into a scratch prefix and reads the symbols of what
# was installed: every global name the archive defines is in namespace
# wpxconv, besides the standard library's own template instances, and nothing
# of the front end (src/cli) is in it; the shared library exports the names
# of include/wpxconv/wpxconv.h that it defines, all of them, and nothing else,
# the very symbols src/library/libwpxconv.symbols lists, under the SONAME of
# the major version, so that a program built against 0.1 does not start.
# Usage: test_symbols.sh [--update] BUILD_DIR SOURCE_DIR
#   --update: rewrite the list of src/library/libwpxconv.symbols (below its
#   comments) from the built library instead of comparing them
#   (scripts/update-symbols builds and runs this).
set -euo pipefail
update=no
if [ "${1:-}" = "--update" ]; then
    update=yes
    shift
fi
build=$1
source_dir=$2
prefix=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$prefix" "$scratch"' EXIT

cmake --install "$build" --prefix "$prefix" --component development > /dev/null
archive=$(find "$prefix" -name libwpxconv.a | head -n 1)
shared=$(find "$prefix" -name libwpxconv.so | head -n 1)
[ -n "$archive" ] && [ -n "$shared" ] || { echo "libwpxconv.a or libwpxconv.so not installed below $prefix" >&2; exit 1; }
failures=0

# The kinds nm gives a symbol that another object can link to: the upper-case
# ones (text, data, bss, read-only, weak, common, absolute...), "u" for a
# unique global and "i" for an indirect function. Not "U", which is
# undefined, nor "N", a debugging symbol; the other lower-case kinds are local.
global_kinds='^([A-MO-TV-Z]|u|i)$'

# Defined global symbols, mangled, as "KIND NAME" lines.
defined_globals() {
    nm "$@" --defined-only --format=posix | awk -v kinds="$global_kinds" 'NF >= 2 && $2 ~ kinds { print $2, $1 }'
}

# --- The archive: nothing of the front end ------------------------------------
# CMake names an object after its source, "modes.cpp.o" for src/cli/modes.cpp.
for source in "$source_dir"/src/cli/*.cpp; do
    object="$(basename "$source").o"
    if ar t "$archive" | grep -qxF "$object"; then
        echo "libwpxconv.a holds $object, of the front end (src/cli)" >&2
        failures=$((failures + 1))
    fi
done

# --- The archive: every global name in namespace wpxconv ----------------------
# Where the core is built with the link-time optimiser, nm reads its objects'
# symbols from the optimiser's own table; the sanitizer build, which has
# none, gives those of their machine code.
# Told apart by the mangled name, whose start gives the scope even where the
# demangled one starts with a return type ("void std::vector<...>::..."):
# after "_Z", an optional special name (TV vtable, TI typeinfo, TS typeinfo
# name, TT VTT, TH and TW thread-local init and wrapper, GV guard variable,
# Th and Tv thunks), an optional "F" or "PF" for a function type or a pointer
# to one (std::function's target_type() names the type of what it holds, so
# a std::function of our own signature brings the typeinfo of that function
# type; its return type then gives the scope), an optional "Z" for an
# entity local to a function (the function's name follows), an optional "N"
# for a nested name with its
# qualifiers, then the first scope: 7wpxconv ours, St Sa Sb Ss Si So Sd or
# 9__gnu_cxx the standard library's.
scope_prefix='^_Z(T[VISTHW]|GV|Thn?[0-9]+_|Tvn?[0-9]+_n?[0-9]+_)?(P?F)?Z?(N[rVK]*[RO]?)?'
own_scope="${scope_prefix}7wpxconv"
library_scope="${scope_prefix}(S[tabsiod]|9__gnu_cxx)"
# Allowed outside wpxconv:
# - the standard library's templates instantiated for our types (and their
#   vtables, typeinfo and local statics), weak ("W", "V") or unique ("u")
#   as every such instance is, and merged by the linker with the same
#   instance of any other object; a strong definition in std is ours and fails;
# - "DW.ref." and a name, a pointer that GCC writes, weak and hidden, into an
#   object with unwinding tables when it makes position-independent code:
#   DW.ref.__gxx_personality_v0 to libstdc++'s exception personality
#   routine, and DW.ref._ZTI... to the typeinfo of a type a catch clause
#   names.
# The archive defines no __cxa_* functions and no _GLOBAL__ initialisers as
# globals (those are local), so neither is let through.
outside=$(defined_globals "$archive" | awk -v own="$own_scope" -v library="$library_scope" '
    $2 ~ own { next }
    $2 ~ library && $1 ~ /^[WVu]$/ { next }
    $2 ~ /^DW\.ref\.(__gxx_personality_v0|_ZTI.+)$/ && $1 ~ /^[WV]$/ { next }
    { print }' | sort -u)
if [ -n "$outside" ]; then
    echo "libwpxconv.a defines global symbols outside namespace wpxconv:" >&2
    echo "$outside" | c++filt >&2
    failures=$((failures + 1))
fi

# --- The shared library: the header's names and no others ---------------------
# The names the public header gives, qualified, one a line after what the
# library owes for it: "defined" for a function the header declares without
# its body, which the library must export; "allowed" for what it may export,
# an inline function or variable, and the constructors, destructor and
# assignment of each class, which the compiler makes where the header does
# not declare them. A class with a base (Error, of std::runtime_error) is one
# a program catches: its typeinfo and vtable, which the class's own name stands
# for here, are "defined", so that a catch clause in a program and a throw in
# the library share one typeinfo, as the C++ ABI has it, rather than fall back
# on comparing the names of two. The reading follows the header's own layout:
# one namespace wpxconv, classes directly in it, one declaration per
# statement.
header_names=$(awk '
    function trimmed(text) { gsub(/^[ \t]+|[ \t]+$/, "", text); return text }
    function innermost() { return depth > 0 ? scope[depth] : "" }
    function qualified(name) { return innermost() == "namespace" ? "wpxconv::" name : "wpxconv::" innermost() "::" name }
    # The name a declaration before its "(" ends with: "version", "~Encoder", "operator=".
    function functionName(text) {
        text = substr(text, 1, index(text, "(") - 1)
        match(text, /(operator[^ \t]*|~?[A-Za-z_][A-Za-z0-9_]*)[ \t]*$/)
        return trimmed(substr(text, RSTART, RLENGTH))
    }
    # A template argument list can hold parentheses ("std::function<bool(int)>
    # progress" declares a variable), so it goes before a "(" is looked for.
    function withoutTemplateArguments(text) {
        while (gsub(/<[^<>]*>/, "", text) > 0) {}
        return text
    }
    function open(statement) {
        statement = withoutTemplateArguments(trimmed(statement))
        kind = "other"  # a function body, an enumeration, a nested class: nothing inside counts
        if (depth == 0 && statement ~ /^namespace[ \t]+wpxconv$/) {
            kind = "namespace"
        } else if (innermost() == "namespace" && statement ~ /^(class|struct)[ \t]+[A-Za-z_]/) {
            split(statement, words, /[ \t]+/)
            kind = words[2]
            print "allowed", "wpxconv::" kind
            print "allowed", "wpxconv::" kind "::" kind
            print "allowed", "wpxconv::" kind "::~" kind
            print "allowed", "wpxconv::" kind "::operator="
            if (statement ~ /^(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*([ \t]+final)?[ \t]*:[^:]/) print "defined", "wpxconv::" kind
        } else if (innermost() != "other" && index(statement, "(") > 0) {
            print "allowed", qualified(functionName(statement))  # defined in the header
        }
        scope[++depth] = kind
    }
    function declaration(statement) {
        statement = trimmed(statement)
        sub(/^(public|protected|private)[ \t]*:[ \t]*/, "", statement)
        statement = withoutTemplateArguments(statement)
        if (statement == "" || innermost() == "other" || statement ~ /^(using|enum)[ \t]/) return
        if (statement ~ /^friend[ \t]/) {
            if (index(statement, "(") > 0) print "defined", "wpxconv::" functionName(statement)
        } else if (index(statement, "(") > 0) {
            if (statement ~ /=[ \t]*delete$/) return
            print (statement ~ /=[ \t]*default$/ ? "allowed" : "defined"), qualified(functionName(statement))
        } else if (innermost() == "namespace" || statement ~ /(^|[ \t])static[ \t]/) {
            sub(/[ \t]*=.*$/, "", statement)  # a variable: its name ends what comes before its value
            match(statement, /[A-Za-z_][A-Za-z0-9_]*$/)
            print "allowed", qualified(substr(statement, RSTART, RLENGTH))
        }
    }
    {
        sub(/\/\/.*/, "")
        if ($0 ~ /^[ \t]*#/) next
        for (i = 1; i <= length($0); ++i) {
            c = substr($0, i, 1)
            if (c == "(") ++parens
            if (c == ")") --parens
            if (parens > 0 || (c != "{" && c != "}" && c != ";")) { statement = statement c; continue }
            if (c == "{") open(statement)
            if (c == "}") --depth
            if (c == ";") declaration(statement)
            statement = ""
        }
        statement = statement " "
    }' "$source_dir/include/wpxconv/wpxconv.h" | sort -u)
declare -A allowed defined
while read -r owed name; do
    allowed[$name]=1
    [ "$owed" = defined ] && defined[$name]=1
done <<< "$header_names"
[ ${#defined[@]} -gt 0 ] || { echo "no function found in include/wpxconv/wpxconv.h" >&2; exit 1; }

# A demangled symbol's name: what an entity's special name is for, without
# GCC's ABI tags, up to its parameters.
name_of_symbol() {
    sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|non-virtual thunk to|virtual thunk to) //
            s/\[abi:[a-z0-9]+\]//g
            s/\(.*$//'
}
declare -A exported
exported_count=0
while read -r kind symbol; do
    name=$(name_of_symbol <<< "$symbol")
    exported[$name]=1
    exported_count=$((exported_count + 1))
    if [ -z "${allowed[$name]:-}" ]; then
        echo "libwpxconv.so exports $kind $symbol, which is not a name of the public header" >&2
        failures=$((failures + 1))
    fi
done < <(defined_globals -D "$shared" | c++filt)
for name in "${!defined[@]}"; do
    if [ -z "${exported[$name]:-}" ]; then
        echo "libwpxconv.so does not export $name, which the public header declares" >&2
        failures=$((failures + 1))
    fi
done

# --- The shared library: the symbols of its list ------------------------------
# What a program built against any 1.x may have been linked to. A symbol taken
# away breaks such a program, and is for a new major version only; a new one
# goes into the list with the change that brings it. The list is the same for
# every build: the map names each constructor it exports, so that a copy the
# compiler makes where it does not inline one stays inside.
symbols_file=$source_dir/src/library/libwpxconv.symbols
exported_symbols=$(defined_globals -D "$shared" | awk '{ print $2 }' | LC_ALL=C sort -u)
# One symbol a line, with its demangled name below it.
show_symbols() {
    local symbol
    while read -r symbol; do
        printf '  %s\n      %s\n' "$symbol" "$(c++filt <<< "$symbol")" >&2
    done <<< "$1"
}
if [ "$update" = yes ]; then
    { grep '^#' "$symbols_file"; echo "$exported_symbols"; } > "$symbols_file.new"
    mv "$symbols_file.new" "$symbols_file"
    echo "Wrote the $(wc -l <<< "$exported_symbols") symbols that $shared exports to $symbols_file."
else
    listed_symbols=$({ grep -v -e '^#' -e '^$' "$symbols_file" || true; } | LC_ALL=C sort -u)
    listed_only=$(LC_ALL=C comm -23 <(echo "$listed_symbols") <(echo "$exported_symbols"))
    exported_only=$(LC_ALL=C comm -13 <(echo "$listed_symbols") <(echo "$exported_symbols"))
    if [ -n "$listed_only" ]; then
        echo "libwpxconv.so no longer exports these symbols of src/library/libwpxconv.symbols;" \
            "a program built against an earlier 1.x that is linked to one of them fails to start:" >&2
        show_symbols "$listed_only"
    fi
    if [ -n "$exported_only" ]; then
        echo "libwpxconv.so exports these symbols, which src/library/libwpxconv.symbols does not list:" >&2
        show_symbols "$exported_only"
    fi
    if [ -n "$listed_only$exported_only" ]; then
        echo "Where the change is meant, rewrite the list from a build with" \
            "'scripts/update-symbols $build' and commit it with the change." >&2
        failures=$((failures + 1))
    fi
fi

# --- The shared library: the SONAME of its major version ----------------------
# A program built against any 1.x loads any later 1.y by the SONAME of the
# major version alone. Before 1.0 the minor version was part of it
# (libwpxconv.so.0.1), so a program built against 0.1 does not start with this
# library: it needs a file of that name, and given one, this library lacks
# 0.1's symbols (encode of a text alone, for one). A stand-in for 0.1 with
# that SONAME and that function shows both.
expected_soname=libwpxconv.so.1
soname=$(readelf -d "$shared" | sed -n 's/^.*(SONAME).*Library soname: \[\(.*\)\]$/\1/p')
if [ "$soname" != "$expected_soname" ]; then
    echo "libwpxconv.so has the SONAME '$soname', not $expected_soname" >&2
    failures=$((failures + 1))
elif [ ! -e "$(dirname "$shared")/$soname" ]; then
    echo "$soname is not installed beside libwpxconv.so" >&2
    failures=$((failures + 1))
fi

mkdir "$scratch/0.1" "$scratch/renamed"
cat > "$scratch/library.cpp" << 'END'
#include <cstdint>
#include <string_view>
#include <vector>
namespace wpxconv {
std::vector<std::uint8_t> encode(std::string_view gcode) { return {gcode.begin(), gcode.end()}; }
}
END
cat > "$scratch/program.cpp" << 'END'
#include <cstdint>
#include <string_view>
#include <vector>
namespace wpxconv {
std::vector<std::uint8_t> encode(std::string_view gcode);
}
int main() { return wpxconv::encode("G28\n").size() == 4 ? 0 : 1; }
END
c++ -std=c++20 -shared -fPIC -Wl,-soname,libwpxconv.so.0.1 -o "$scratch/0.1/libwpxconv.so.0.1" "$scratch/library.cpp"
ln -s libwpxconv.so.0.1 "$scratch/0.1/libwpxconv.so"
c++ -std=c++20 -o "$scratch/program" "$scratch/program.cpp" -L"$scratch/0.1" -lwpxconv
LD_LIBRARY_PATH="$scratch/0.1" "$scratch/program" ||
    { echo "the program built against the stand-in for 0.1 does not run with it" >&2; exit 1; }
ln -s "$(readlink -f "$shared")" "$scratch/renamed/libwpxconv.so.0.1"
old_encode=$(nm -D --undefined-only "$scratch/program" | awk '$NF ~ /^_ZN7wpxconv6encode/ { print $NF }')
[ -n "$old_encode" ] || { echo "the program built against the stand-in for 0.1 needs no encode" >&2; exit 1; }
# expects_no_start DIRECTORY MESSAGE: the program built against 0.1 does not
# start with the libraries of DIRECTORY, and the loader says MESSAGE.
expects_no_start() {
    local status=0
    local said
    said=$(LD_BIND_NOW=1 LD_LIBRARY_PATH="$1" "$scratch/program" 2>&1) || status=$?
    if [ "$status" -ne 127 ] || ! grep -qF "$2" <<< "$said"; then
        echo "a program built against 0.1, with the libraries of $1, ended with status $status and said: $said" >&2
        echo "(expected the loader's status 127 and '$2')" >&2
        failures=$((failures + 1))
    fi
}
expects_no_start "$(dirname "$shared")" "libwpxconv.so.0.1: cannot open shared object file"
expects_no_start "$scratch/renamed" "undefined symbol: $old_encode"

[ "$failures" -eq 0 ] || exit 1
echo "libwpxconv.a: every global symbol in namespace wpxconv or a standard template instance," \
    "nothing of src/cli; libwpxconv.so: $exported_count symbols for the ${#defined[@]} names" \
    "the header declares, those of src/library/libwpxconv.symbols and nothing else, as $soname;" \
    "a program built against 0.1 does not start with it."
