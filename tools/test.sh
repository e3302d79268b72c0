#!/bin/sh
# Builds everything and runs the whole test suite, unit and end-to-end. Prints what did not
# pass, with its output, each skipped test with its reason, and CTest's summary; a passed test
# only counts towards a progress line every 50 tests. CTest's whole log stays in
# <build-dir>/Testing/Temporary/LastTest.log.
# Usage: tools/test.sh [build-dir [cmake options...]]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S "$source_dir" -B "$build_dir" "$@"
cmake --build "$build_dir" -j2

# CTest's own lines, less those of each test's start and pass; then, for each test that CTest's
# summary lists as skipped, the output it left in CTest's log, less GoogleTest's own lines.
show() {
    awk -v ctest_log="$build_dir/Testing/Temporary/LastTest.log" '
        /^ +Start +[0-9]+: / || /^Internal ctest changing into directory: / { next }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$/ {
            split($1, count, "/")
            if (count[1] % 50 == 0) printf "%d of %d tests run\n", count[1], count[2]
            next
        }
        { print }
        /^[ \t]*[0-9]+ - .* \(Skipped\)$/ {
            name = $0
            sub(/^[ \t]*[0-9]+ - /, "", name)
            sub(/ \(Skipped\)$/, "", name)
            skipped[name] = 1
            any = 1
        }
        END {
            if (!any) exit
            print "\nWhy they were skipped:"
            while ((getline line < ctest_log) > 0) {
                if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
                    name = line
                    sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
                    keep = name in skipped
                    inside = 0
                } else if (keep && line == "Output:") {
                    inside = 1
                    getline line < ctest_log
                    print name ":"
                } else if (keep && line == "<end of output>") {
                    keep = 0
                } else if (keep && inside && line !~ /^(\[|Running main\(\)|Note: Google Test)/ &&
                           line !~ /^$/) {
                    print "  " line
                }
            }
        }'
}
# CTest's exit status, past the filter (and past set -e, which would end the group at a failure).
exec 4>&1
status=$({ { code=0; ctest --test-dir "$build_dir" -j2 --output-on-failure || code=$?
             echo $code >&3; } | show >&4; } 3>&1)
exec 4>&-
exit "$status"
