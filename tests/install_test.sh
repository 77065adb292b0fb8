#!/bin/sh
# Installs the build into a fresh prefix, checks that the program, its
# manual page and the licence are there, and converts the example slice with
# the installed program: the output must equal that of the built one.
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
