#!/bin/sh
# Fails unless every compressed manual page given renders without a single groff warning and
# was compressed without a name or time stamp (gzip -n), as Debian packages need.
# Exits 77 (skipped) when groff is missing outside CI.
. "$(dirname "$0")/require_tools.sh"
require_tools groff
status=0
for page in "$@"; do
    if ! warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings" >&2
        status=1
    fi
    # Header bytes 3 to 7: the flags (0x08 when a name is stored) and the time stamp.
    if [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')" != 0000000000 ]; then
        echo "$page: compressed with a name or time stamp" >&2
        status=1
    fi
done
exit $status
