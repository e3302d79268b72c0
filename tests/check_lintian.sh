#!/bin/sh
# Usage: check_lintian.sh FILE...   (.changes, .deb or .dsc)
# Fails unless lintian, pedantic, finds nothing at all: no error, warning, info or pedantic tag
# but those overridden in debian/*.lintian-overrides, each with its reason beside it. So no
# hardening tag either: the programs are built as hardened as Debian's own.
out=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$@" 2>&1)
status=$?
# Root is warned against, not refused: CI runs as root.
printf '%s\n' "$out" | grep -v '^running with root privileges is not recommended!$'
[ $status -eq 0 ] || echo "lintian found something (exit status $status)" >&2
exit $status
