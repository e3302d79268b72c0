#!/bin/sh
# Usage: check_linkage.sh dynamic|static PROGRAM...
# dynamic: fails unless every program needs libc.so.6 and no other shared library but its own
# interpreter, glibc's dynamic linker (on ARM it holds the stack protector's guard value).
# static: fails unless every program has no interpreter and needs no shared library at all, and
# was linked against musl: glibc's start files give every program they start an ABI note
# (.note.ABI-tag), musl's give none.
mode=$1
shift
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    interpreter=$(readelf -lW "$program" | sed -n 's/.*program interpreter: \(.*\)\]/\1/p')
    case $mode in
        dynamic)
            needed=$(printf '%s\n' $needed | grep -vxF "$(basename "${interpreter:-none}")")
            if [ "$needed" != "libc.so.6" ]; then
                echo "$program needs: $(echo $needed)" >&2
                status=1
            fi
            ;;
        static)
            if [ -n "$interpreter$needed" ]; then
                echo "$program is not static: interpreter $interpreter, needs: $(echo $needed)" >&2
                status=1
            fi
            if readelf -SW "$program" | grep -q '\.note\.ABI-tag'; then
                echo "$program is linked against glibc, not musl" >&2
                status=1
            fi
            ;;
        *)
            echo "usage: check_linkage.sh dynamic|static PROGRAM..." >&2
            exit 2
            ;;
    esac
done
exit $status
