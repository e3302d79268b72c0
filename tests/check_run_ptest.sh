#!/bin/sh
# Fails unless the layer's run-ptest (RUN_PTEST), run beside TESTS as its e2e_tests, prints
# exactly one PASS:, FAIL: or SKIP: line for each test, a crashed and a parameterised one
# included, and exits non-zero when one fails and zero when all pass.
# Usage: check_run_ptest.sh RUN_PTEST TESTS
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/run-ptest" && cp "$2" "$dir/e2e_tests" || exit 1
status=0

# check LABEL EXPECTED-EXIT EXPECTED-LINES: runs run-ptest; EXPECTED-EXIT 0 is zero, 1 non-zero.
check() {
    output=$(sh "$dir/run-ptest")
    exit_status=$?
    results=$(printf '%s\n' "$output" | grep -E '^(PASS|FAIL|SKIP):')
    if [ "$results" != "$3" ]; then
        printf '%s: result lines\n%s\nexpected\n%s\n' "$1" "$results" "$3" >&2
        status=1
    fi
    if { [ "$2" = 0 ] && [ $exit_status -ne 0 ]; } || { [ "$2" != 0 ] && [ $exit_status -eq 0 ]; }; then
        echo "$1: exit status $exit_status, expected $([ "$2" = 0 ] && echo zero || echo non-zero)" >&2
        status=1
    fi
}

unset GTEST_FILTER
check "every outcome" 1 "PASS: Fake.Passes
FAIL: Fake.Fails
FAIL: Fake.Crashes
SKIP: Fake.Skips
PASS: Values/Param.Holds/0
FAIL: Values/Param.Holds/1"

export GTEST_FILTER='Fake.Passes:Fake.Skips:Values/Param.Holds/0'
check "nothing failing" 0 "PASS: Fake.Passes
SKIP: Fake.Skips
PASS: Values/Param.Holds/0"
exit $status
