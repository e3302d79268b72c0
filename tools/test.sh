#!/bin/sh
# Builds everything and runs the whole test suite, unit and end-to-end.
# Usage: tools/test.sh [build-dir [cmake options...]]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S "$source_dir" -B "$build_dir" "$@"
cmake --build "$build_dir" -j2
ctest --test-dir "$build_dir" -j2 --output-on-failure
