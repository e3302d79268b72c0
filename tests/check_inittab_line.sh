#!/bin/sh
# The install's inittab step on sample inittabs: the send line goes right after the first real
# ::shutdown: line that runs umount -a, an inittab with it already is left alone, and one with
# no such line fails the install and is left alone.
# Usage: check_inittab_line.sh CMAKE INSTALLER-SCRIPT INITTAB LINE
cmake=$1
installer=$2
inittab=$3
line=$4
root=$(mktemp -d) || exit 1
trap 'rm -rf "$root"' EXIT
failed=0

rck='::shutdown:/etc/init.d/rcK'
swapoff='::shutdown:/sbin/swapoff -a'
umount='::shutdown:/bin/umount -a -r'

# check NAME WANT-STATUS BEFORE AFTER: BEFORE and AFTER are the inittab's lines, "|"-separated.
check() {
    mkdir -p "$root/${inittab%/*}"
    printf '%s\n' "$3" | tr '|' '\n' >"$root/$inittab"
    printf '%s\n' "$4" | tr '|' '\n' >"$root/expected"
    DESTDIR=$root "$cmake" -P "$installer" >"$root/said" 2>&1
    status=$?
    if [ "$status" -ne "$2" ] || ! cmp -s "$root/$inittab" "$root/expected"; then
        echo "InittabLine, $1: exit status $status where $2 was expected; the inittab:"
        cat "$root/$inittab"
        echo "--- where this was expected:"
        cat "$root/expected"
        echo "--- the installer said:"
        cat "$root/said"
        failed=1
    fi
}

check CommentedUmountBeforeRcK_LineAfterTheRealOne 0 \
    "#::shutdown:/bin/umount -a -r   (old)|$rck|$swapoff|$umount" \
    "#::shutdown:/bin/umount -a -r   (old)|$rck|$swapoff|$umount|$line"
check BuildrootDefault_LineAfterUmount 0 \
    "::sysinit:/etc/init.d/rcS|# Stuff to do before rebooting|$rck|$swapoff|$umount" \
    "::sysinit:/etc/init.d/rcS|# Stuff to do before rebooting|$rck|$swapoff|$umount|$line"
check LinesAfterUmount_LineRightAfterIt 0 \
    "$rck|$umount|::restart:/sbin/init|::shutdown:/bin/umount -a -r -f" \
    "$rck|$umount|$line|::restart:/sbin/init|::shutdown:/bin/umount -a -r -f"
check SysvinitStyle_FailsUnchanged 1 \
    "si::sysinit:/etc/init.d/rcS|shd2:06:wait:/bin/umount -a -r|#$umount" \
    "si::sysinit:/etc/init.d/rcS|shd2:06:wait:/bin/umount -a -r|#$umount"
check LineAlreadyThere_Unchanged 0 \
    "$rck|$umount|$line|::restart:/sbin/init" \
    "$rck|$umount|$line|::restart:/sbin/init"

# No final newline: the line still goes on a line of its own.
printf '%s\n%s' "$rck" "$umount" >"$root/$inittab"
DESTDIR=$root "$cmake" -P "$installer" >"$root/said" 2>&1
printf '%s\n%s\n%s\n' "$rck" "$umount" "$line" >"$root/expected"
if ! cmp -s "$root/$inittab" "$root/expected"; then
    echo "InittabLine, NoFinalNewline_LineOfItsOwn: the inittab:"
    cat "$root/$inittab"
    failed=1
fi
exit $failed
