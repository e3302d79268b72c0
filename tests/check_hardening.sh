#!/bin/sh
# Usage: check_hardening.sh glibc|uclibc PROGRAM...  |  check_hardening.sh musl|uclibc-static
# OBJDUMP PROGRAM...
# glibc: fails when hardening-check (devscripts) finds any protection missing: PIE, stack
# protector, checked libc calls, RELRO, BIND_NOW. Control-flow protection is not asked for: the
# start files of Debian 12 carry no CET or BTI marking, so no program linked with them has it.
# uclibc: the same but for checked libc calls, which uClibc-ng has none of (its headers drop
# _FORTIFY_SOURCE).
# musl: hardening-check reads the dynamic section a static program lacks, so readelf shows
# the same: a position-independent program (type DYN) without an interpreter, a read-only
# relocation segment, immediate binding; and the target's OBJDUMP shows a function of the
# program's own (C++, so its name is mangled; or main) calling __stack_chk_fail (from Thumb code
# through a veneer). musl's libc.a is itself built with the stack protector, so that function
# being there proves nothing.
# uclibc-static: a program at a fixed address (type EXEC: uClibc-ng as Buildroot builds it has no
# static PIE), so with no relocations to make read-only or bind, no dynamic section at all;
# and the stack protector as for musl.
# Exits 77 (skipped) when hardening-check is missing outside CI.
mode=$1
shift
. "$(dirname "$0")/require_tools.sh"
status=0
fail() { echo "$program: $*" >&2; status=1; }
case $mode in
    glibc | uclibc)
        require_tools hardening-check
        ignored=
        [ "$mode" = uclibc ] && ignored=--nofortify
        for program in "$@"; do
            out=$(hardening-check --nocfprotection $ignored "$program")
            printf '%s\n' "$out"
            # A "no" that is not ignored; the exit status alone would miss a check it cannot make.
            printf '%s\n' "$out" | grep ': no' | grep -v '(ignored)' >&2 && fail "not hardened"
        done
        ;;
    musl | uclibc-static)
        objdump=$1
        shift
        for program in "$@"; do
            headers=$(readelf -hlW "$program")
            printf '%s\n' "$headers" | grep -q 'program interpreter' && fail "has an interpreter"
            if [ "$mode" = musl ]; then
                printf '%s\n' "$headers" | grep -q 'Type: *DYN' || fail "not position-independent"
                printf '%s\n' "$headers" | grep -q 'GNU_RELRO' || fail "no read-only relocations"
                readelf -dW "$program" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
                    fail "no immediate binding"
            else
                printf '%s\n' "$headers" | grep -q 'Type: *EXEC' || fail "not at a fixed address"
                printf '%s\n' "$headers" | grep -q ' DYNAMIC ' && fail "has a dynamic section"
            fi
            "$objdump" -d "$program" |
                awk '/^[0-9a-f]+ <.*>:$/ { f = $2 } /<_*__stack_chk_fail(_from_thumb)?>/ && f ~ /^<(_Z|main>)/' |
                grep -q . || fail "no stack protector in its own functions"
        done
        ;;
    *)
        echo "usage: check_hardening.sh glibc|uclibc PROGRAM... | musl|uclibc-static OBJDUMP PROGRAM..." >&2
        exit 2
        ;;
esac
[ $status -eq 0 ] && echo "$mode programs hardened: $*"
exit $status
