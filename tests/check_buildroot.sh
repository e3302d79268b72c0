#!/bin/sh
# Fails unless Buildroot's check-package (CHECKER) finds nothing in the BR2_EXTERNAL tree under
# packaging/buildroot and in the start scripts it installs, run as its README says, and unless
# the package's hash file holds the licence file's hash (make legal-info checks it).
# Usage: check_buildroot.sh CHECKER SOURCE-DIR
# Exits 77 (skipped) when the checker or what it needs is missing outside CI.
. "$(dirname "$0")/require_tools.sh"
checker=$1
top=$2
require_tools shellcheck python3
if [ ! -f "$checker" ] || ! /usr/bin/python3 -c 'import magic, flake8' 2>/dev/null; then
    [ -n "${CI:-}" ] && { echo "no $checker, or no python3-magic and python3-flake8" >&2; exit 1; }
    echo "skipped: no $checker, or no python3-magic and python3-flake8"
    exit 77
fi
cd "$top/packaging/buildroot" || exit 1
report=$(/usr/bin/python3 "$checker" -b Config.in external.mk external.desc package/*/* \
    ../../sysv/S[0-9][0-9]* ../../sysv/duskctl-sleep ../../sysv/*.sh ../../duskctl/sleep-seconds.sh \
    2>&1)
echo "$report"
status=0
echo "$report" | tail -n 1 | grep -qx '0 warnings generated' || status=1
license=$(sha256sum ../../LICENSE | cut -d ' ' -f 1)
grep -qx "sha256  $license  LICENSE" package/duskctl/duskctl.hash || {
    echo "package/duskctl/duskctl.hash lacks LICENSE's sha256 $license" >&2
    status=1
}
exit $status
