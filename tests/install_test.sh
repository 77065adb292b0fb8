#!/bin/sh
# Installs the build into a fresh prefix, checks that both programs and
# their manual pages are there, and converts the example slice with the
# installed programs: the output must equal that of the built denwin.
#
#   install_test.sh BUILD_DIR EXAMPLE_SLICE BUILT_DENWIN
set -eu
build=$1 slice=$2 built=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/denwin"
test -f "$prefix/share/man/man1/denwin.1"
cd "$prefix"
cp "$slice" phantom.raw
"$prefix/bin/denwin" phantom.raw installed.tga -l-160 -u240 -s >installed.txt
"$built" phantom.raw built.tga -l-160 -u240 -s >built.txt
cmp installed.tga built.tga
cmp installed.txt built.txt
test "$(wc -c <installed.tga)" -eq 65554

# denwin-series beside it, with its manual page, writing the same image.
test -x "$prefix/bin/denwin-series"
test -f "$prefix/share/man/man1/denwin-series.1"
mkdir series
"$prefix/bin/denwin-series" -l -160 -u 240 -o series phantom.raw
cmp series/phantom.tga built.tga
