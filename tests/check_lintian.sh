#!/bin/sh
# Usage: check_lintian.sh DIR [unhardened]
# Fails unless lintian finds no error and no warning in the Debian package in DIR (made by
# build_package.sh), and no hardening tag at any level (Debian's own builds have none) unless
# the build is marked unhardened (a Debug or sanitizer build, made for its tests alone); what
# it has to say besides is shown. Exits 77 (skipped) when lintian is missing outside CI.
. "$(dirname "$0")/require_tools.sh"
require_tools lintian
hardening=${2:-hardened}
set -- "$1"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "expected one package, got: $*" >&2; exit 1; }
out=$(lintian --fail-on error,warning --display-info "$1" 2>&1)
status=$?
# Root is warned against, not refused: CI runs as root.
printf '%s\n' "$out" | grep -v '^running with root privileges is not recommended!$'
[ $status -eq 0 ] || echo "lintian found errors or warnings (exit status $status)" >&2
if [ "$hardening" != unhardened ] && printf '%s\n' "$out" | grep -q ': hardening-'; then
    echo "lintian finds the programs less hardened than Debian's own" >&2
    status=1
fi
exit $status
