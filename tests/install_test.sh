#!/bin/sh
# Installs the build into a fresh prefix, checks that both programs, their
# manual pages and the licence are there, and converts the example slice
# with the installed programs: the output must equal that of the built
# denwin.
#
#   install_test.sh CMAKE BUILD_DIR EXAMPLE_SLICE BUILT_DENWIN PROGRAM MANUAL LICENCE
#
# PROGRAM, MANUAL and LICENCE are where the install should put them, under
# the prefix.
# DENWIN_TEST_WRAPPER, if set, runs before each program (an emulator).
set -eu
cmake=$1 build=$2 slice=$3 built=$4 program=$5 manual=$6 licence=$7
wrapper=${DENWIN_TEST_WRAPPER:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/$program"
test -s "$prefix/$manual"
test -s "$prefix/$licence"
cd "$prefix"
cp "$slice" phantom.raw
# shellcheck disable=SC2086  # the wrapper is a command and its words
$wrapper "$prefix/$program" phantom.raw installed.tga -l-160 -u240 -s >installed.txt
# shellcheck disable=SC2086
$wrapper "$built" phantom.raw built.tga -l-160 -u240 -s >built.txt
cmp installed.tga built.tga
cmp installed.txt built.txt
test "$(wc -c <installed.tga)" -eq 65554

# denwin-series beside it, with its manual page, writing the same image.
series_program=${program%denwin*}denwin-series${program##*denwin}
series_manual=${manual%denwin*}denwin-series${manual##*denwin}
test -x "$prefix/$series_program"
test -s "$prefix/$series_manual"
mkdir series
# shellcheck disable=SC2086
$wrapper "$prefix/$series_program" -l -160 -u 240 -o series phantom.raw
cmp series/phantom.tga built.tga
