#!/bin/sh
# Static checks of the shipped programs' sources: clang-tidy's bug-prone and analyzer checks,
# and cppcheck's warnings. Any finding fails.
# Usage: .ci/lint.sh [build-dir]   (default: build-lint)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-lint}
sources="duskctl/*.cpp ftpnames/*.cpp common/*.cpp"

cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DDUSK_TESTS=OFF >/dev/null
# With the formatting the static builds do themselves (DUSK_OWN_FORMAT); else it is glibc's.
# shellcheck disable=SC2086
clang-tidy -p "$build" --quiet --warnings-as-errors='*' --extra-arg=-DDUSK_OWN_FORMAT \
    --checks='-*,bugprone-*,clang-analyzer-*,cert-*,-bugprone-easily-swappable-parameters,-cert-err33-c' \
    $sources
# shellcheck disable=SC2086
cppcheck --enable=warning,performance,portability --std=c++20 --error-exitcode=1 --quiet -DDUSK_OWN_FORMAT \
    -I duskctl -I common -I ftpnames $sources
echo "lint: no findings"
