#!/bin/sh
# The demo leg of CI: tools/demo.sh in a build folder of its own, configured without the tests,
# with a scratch TMPDIR that must be empty afterwards. Run from the top of the source tree, as
# root.
set -eu
. "$(dirname "$0")/leg.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf build-demo
TMPDIR=$tmp tools/demo.sh build-demo
if [ -n "$(ls -A "$tmp")" ]; then
    echo "the demo left behind in TMPDIR:" >&2
    ls -lA "$tmp" >&2
    exit 1
fi
grep -qx 'DUSK_TESTS:BOOL=OFF' build-demo/CMakeCache.txt ||
    { echo "the demo's build folder has the tests" >&2; exit 1; }
echo "demo leg took $(elapsed "$start")"
