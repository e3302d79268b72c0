#!/bin/sh
# Usage: check_linkage.sh glibc|musl|uclibc|uclibc-static PROGRAM...
# glibc: fails unless every program needs libc.so.6 and no other shared library but its own
# interpreter, glibc's dynamic linker (on ARM it holds the stack protector's guard value).
# uclibc: the same with uClibc-ng's libc.so.0 and its interpreter /lib/ld-uClibc.so.1, which holds
# the guard value too.
# musl, uclibc-static: fails unless every program has no interpreter and needs no shared
# library at all, and was linked against that libc: glibc's start files give every program
# they start an ABI note (.note.ABI-tag), musl's give none; uClibc-ng's start files call
# __uClibc_main.
libc=$1
shift
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    interpreter=$(readelf -lW "$program" | sed -n 's/.*program interpreter: \(.*\)\]/\1/p')
    case $libc in
        glibc | uclibc)
            library=libc.so.6
            if [ "$libc" = uclibc ]; then
                library=libc.so.0
                [ "$interpreter" = /lib/ld-uClibc.so.1 ] ||
                    { echo "$program has the interpreter $interpreter" >&2; status=1; }
            fi
            needed=$(printf '%s\n' $needed | grep -vxF "$(basename "${interpreter:-none}")")
            if [ "$needed" != "$library" ]; then
                echo "$program needs: $(echo $needed)" >&2
                status=1
            fi
            ;;
        musl | uclibc-static)
            if [ -n "$interpreter$needed" ]; then
                echo "$program is not static: interpreter $interpreter, needs: $(echo $needed)" >&2
                status=1
            fi
            if readelf -SW "$program" | grep -q '\.note\.ABI-tag'; then
                echo "$program is linked against glibc, not $libc" >&2
                status=1
            fi
            if [ "$libc" = uclibc-static ] && ! readelf -sW "$program" | grep -q ' __uClibc_main$'; then
                echo "$program is not linked against uClibc-ng" >&2
                status=1
            fi
            ;;
        *)
            echo "usage: check_linkage.sh glibc|musl|uclibc|uclibc-static PROGRAM..." >&2
            exit 2
            ;;
    esac
done
exit $status
