#!/bin/sh
# tools/setup against stand-ins for dpkg-query, apt-get, sudo and id, on a
# PATH that holds nothing else but the few tools the script reads with:
# what it installs, how, and what it says, in each case.
#
#   setup_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A bin folder: the stand-ins, and links to the real tools the script uses.
# $1: the folder; $2: yes when it has apt-get and dpkg-query; $3: yes when
# it has sudo.
make_bin() {
  mkdir -p "$1"
  for tool in awk cut dirname env sh cat; do ln -s "$(command -v "$tool")" "$1/$tool"; done
  cat >"$1/id" <<'EOF'
#!/bin/sh
echo "$FAKE_UID"
EOF
  if [ "$2" = yes ]; then
    cat >"$1/dpkg-query" <<'EOF'
#!/bin/sh
for package in $FAKE_INSTALLED; do
  [ "$package" = "$4" ] && { printf installed; exit 0; }
done
exit 1
EOF
    cat >"$1/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get as $FAKE_AS ($DEBIAN_FRONTEND): $*" >>"$FAKE_LOG"
EOF
  fi
  if [ "$3" = yes ]; then
    cat >"$1/sudo" <<'EOF'
#!/bin/sh
FAKE_AS=sudo exec "$@"
EOF
  fi
  chmod 755 "$1"/*
}
make_bin "$work/apt" yes no
make_bin "$work/apt-sudo" yes yes
make_bin "$work/bare" no no

build_packages=$(awk '$1 == "build" { printf "%s ", $2 }' "$source_dir/tools/packages")
test_packages=$(awk '$1 == "test" { printf "%s ", $2 }' "$source_dir/tools/packages")
# Every build package but cmake and g++, which are missing.
present=$(echo "$build_packages" | tr ' ' '\n' | grep -v -x -e cmake -e g++ | tr '\n' ' ')

# Runs one case: its name, its bin folder, the uid, the packages present,
# the arguments, then the status, the output and the apt-get calls expected.
check() {
  name=$1 bin=$2 uid=$3 installed=$4 arguments=$5 status=$6 output=$7 calls=$8
  : >"$work/log"
  got=0
  # shellcheck disable=SC2086  # the arguments are words
  FAKE_UID=$uid FAKE_INSTALLED=$installed FAKE_LOG=$work/log FAKE_AS=root PATH=$bin \
    sh "$source_dir/tools/setup" $arguments >"$work/out" 2>&1 || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$work/out")" != "$output" ] ||
     [ "$(cat "$work/log")" != "$calls" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name"
    echo "  status $got, expected $status"
    echo "  output:"; sed 's/^/    /' "$work/out"
    echo "  expected:"; echo "$output" | sed 's/^/    /'
    echo "  apt-get calls:"; sed 's/^/    /' "$work/log"
    echo "  expected:"; echo "$calls" | sed 's/^/    /'
  fi
}

q='-y -qq --no-install-recommends'
check "everything present: nothing done, nothing said" "$work/apt" 0 "$build_packages" "" 0 "" ""
check "two missing, as root: installed directly" "$work/apt" 0 "$present" "" 0 \
  "tools/setup: installing cmake g++" \
  "apt-get as root (noninteractive): update -qq
apt-get as root (noninteractive): install $q cmake g++"
check "two missing, as a user: installed through sudo" "$work/apt-sudo" 1000 "$present" "" 0 \
  "tools/setup: installing cmake g++" \
  "apt-get as sudo (noninteractive): update -qq
apt-get as sudo (noninteractive): install $q cmake g++"
check "two missing, as a user without sudo: refused, naming them" "$work/apt" 1000 "$present" "" 1 \
  "tools/setup: these packages are missing, and installing them needs root
(run as root, or install sudo): cmake g++" ""
check "--tests asks for the test packages too" "$work/apt" 0 "$build_packages" "--tests" 0 \
  "tools/setup: installing $(echo "$test_packages" | sed 's/ $//')" \
  "apt-get as root (noninteractive): update -qq
apt-get as root (noninteractive): install $q $(echo "$test_packages" | sed 's/ $//')"
check "no apt-get: the packages named, nothing installed" "$work/bare" 0 "" "" 1 \
  "tools/setup: this system has no apt-get; install these packages, or
your system's own packages of them, and run the command again:
  $(echo "$build_packages" | sed 's/ $//')" ""
check "an unknown argument: a usage error" "$work/apt" 0 "" "--everything" 2 \
  "usage: tools/setup [--tests | --ci | --bench]" ""

[ "$failures" -eq 0 ] || exit 1
echo "tools/setup: every case as expected"
