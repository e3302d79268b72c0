#!/bin/sh
# Fails unless every program given needs libc.so.6 and no other shared library.
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ "$needed" != "libc.so.6" ]; then
        echo "$program needs: $(echo $needed)" >&2
        status=1
    fi
done
exit $status
