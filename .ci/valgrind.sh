#!/bin/sh
# Runs the end-to-end tests with every run of an installed program under valgrind's memcheck.
# A memory error or a definite leak makes valgrind exit with 99, which fails the test; a clean
# run prints nothing more, so the tests' exact expected outputs still hold.
# Usage: .ci/valgrind.sh [build-dir]   (a build without sanitizers; default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v valgrind >/dev/null; then
    echo "valgrind.sh: valgrind is not installed (apt-get install valgrind)" >&2
    exit 1
fi
cmake -S . -B "$build" -DDUSK_SANITIZE=OFF -DDUSK_FUZZ=OFF
cmake --build "$build" -j2
DUSK_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite" \
    ctest --test-dir "$build" -L e2e --no-tests=error -j2 --output-on-failure
