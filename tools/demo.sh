#!/bin/sh
# Builds and installs the programs into <build-dir>/stage, then runs duskctl against the
# emulated controller: a traced status read, then a sleep request, which "powers the board off".
# Usage: tools/demo.sh [build-dir]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
cmake -S "$source_dir" -B "$build_dir" >/dev/null
# What is installed and the emulator alone: the test suite is not needed here.
cmake --build "$build_dir" -j2 --target programs avr-emu >/dev/null
cmake --install "$build_dir" --prefix "$build_dir/stage" >/dev/null

var=$(mktemp -d /tmp/duskctl-demo.XXXXXX)
mkdir -p "$var/lib"
emulator="$build_dir/tools/avr-emu"
duskctl="$build_dir/stage/sbin/duskctl"

run() {
    echo "### duskctl $*"
    "$emulator" --status 258 --var "$var" --log "$var/report" -- "$duskctl" "$@"
    echo "### what the controller saw"
    cat "$var/report"
}

run -d
echo "### $var/lib/avr/status"
cat "$var/lib/avr/status"
run -d 300
