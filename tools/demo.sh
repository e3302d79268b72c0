#!/bin/sh
# Shows both programs as installed: builds them and the controller emulator (no tests, so no
# GoogleTest), installs them into <build-dir>/stage, runs duskctl against the emulated
# controller and ftpnames on a few scratch accounts, each in a private mount namespace with /var
# on a scratch folder, and says what each line means. The scratch folder goes however the
# demo ends. Run as root (or where unprivileged user namespaces are allowed).
# Usage: tools/demo.sh [build-dir]   (default: build-demo)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build-demo}
shown=${build_dir%/}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/duskctl-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
log=$scratch/build.log

# step TEXT COMMAND...: one progress line, the seconds once it is done; the output to the log,
# shown when the command fails.
step() {
    printf '  %-58s' "$1"
    shift
    begin=$(date +%s)
    if ! "$@" >"$log" 2>&1; then
        echo "failed:"
        cat "$log"
        exit 1
    fi
    echo "$(($(date +%s) - begin)) s"
}

echo "Building the programs and the emulator into $build_dir (about 30 s on 2 cores):"
# A new folder is configured without the tests; an existing one keeps its options.
if [ -f "$build_dir/CMakeCache.txt" ]; then
    step "configure (the folder's own options)" cmake -S "$source_dir" -B "$build_dir"
else
    step "configure, without the tests" cmake -S "$source_dir" -B "$build_dir" -DDUSK_TESTS=OFF
fi
step "duskctl" cmake --build "$build_dir" -j2 --target duskctl
step "ftpnames and ftpnames-watch" cmake --build "$build_dir" -j2 --target ftpnames ftpnames-watch
step "their manual pages and start files" cmake --build "$build_dir" -j2 --target programs
step "avr-emu (the controller) and sandbox-run (the namespace)" \
    cmake --build "$build_dir" -j2 --target avr-emu sandbox-run
build_dir=$(cd "$build_dir" && pwd -P)
stage=$build_dir/stage
step "install into $stage" cmake --install "$build_dir" --prefix "$stage"
# The runs see the scratch folder as /var: what lies under /var is out of their sight.
case $stage/ in
    /var/*) echo "tools/demo.sh: the runs cannot see $stage, under /var: give a build folder" \
                 "elsewhere" >&2
            exit 2 ;;
esac

mkdir -p "$scratch/var/lib" "$scratch/var/adm/ftp"
failed=0
emulator=$build_dir/tools/avr-emu
# duskctl ARGUMENT...: a run against the controller, then what the controller saw.
duskctl() {
    echo
    echo "# duskctl $*"
    status=0
    "$emulator" --status 258 --var "$scratch/var" --log "$scratch/report" -- \
        "$stage/sbin/duskctl" "$@" || status=$?
    [ "$status" -eq 0 ] || { echo "(avr-emu: exit status $status)"; failed=1; }
    echo
    echo "What the controller saw (the emulator's report):"
    sed 's/^/  /' "$scratch/report"
}

cat <<EOF

== duskctl, against an emulated power controller
There is no board here: avr-emu plays the controller on a pseudo-terminal that duskctl sees as
/dev/ttyTS0, in a private mount namespace with /var on the scratch folder. This controller
answers every status query with the status word 258.
EOF
duskctl -d
cat <<'EOF'

AVR->TX     the status query duskctl sent: 7F starts a frame, FF is the command (status),
            00 00 00 00 its value 0, least significant byte first, and 7C ends the frame.
AVR->RX     the reply: 7F, the data bytes 00 00 01 02, 7C. duskctl reads them most
            significant first: 0x00000102, that is 258 (bits 8 and 1 set).
AVR status  that status word as a signed decimal number. What its bits stand for is up to
            the controller: duskctl stores and prints the word, never takes it apart.
tty ...     the line as duskctl set it for the run (raw, 115200 baud, 8 data bits, no
            parity, 1 stop bit), and that it was put back as it was at the end.
EOF
echo
echo "# cat /var/lib/avr/status"
cat "$scratch/var/lib/avr/status"
cat <<'EOF'

version:1   the controller answered the status query (0: it did not, and gets the version-0
            sleep frame)
status:258  its status word, as printed

== duskctl -d 300: a sleep request
The controller is asked to sleep for 300 seconds, after which the board is expected to stop
within one second. The emulator stops it at once, as the board losing power: duskctl is
killed, so it prints no status and leaves the state file as it was.
EOF
duskctl -d 300
cat <<'EOF'

Every run reads the status first. Then 55 is the sleep command, with 2C 01 00 00: 300 is
0x0000012C, least significant byte first. Had the board still been running a second after
the request, duskctl would have said "duskctl error: sleep mode failure" and gone on.

== ftpnames, on scratch accounts
A private mount namespace again: /etc/passwd and /etc/group of a few accounts bound over
the real ones, nsswitch.conf naming the files alone, /var on the scratch folder.
EOF
cat >"$scratch/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin
ftp:x:4:4:ftp daemon:/srv/ftp:/usr/sbin/nologin
webmaster:x:5:5:web pages:/srv/www:/bin/sh
alice:x:7:7:Alice:/home/alice:/bin/sh
EOF
cat >"$scratch/group" <<'EOF'
root:x:0:
daemon:x:1:
ftp:x:4:
www-data:x:5:webmaster
alice:x:7:
EOF
printf 'passwd: files\ngroup: files\n' >"$scratch/nsswitch.conf"
echo
echo "# cat /etc/passwd"
cat "$scratch/passwd"
echo
echo "# ftpnames; echo \"exit status \$?\""
status=0
"$build_dir/tools/sandbox-run" --var "$scratch/var" --bind "$scratch/passwd:/etc/passwd" \
    --bind "$scratch/group:/etc/group" --bind "$scratch/nsswitch.conf:/etc/nsswitch.conf" \
    -- "$stage/sbin/ftpnames" || status=$?
echo "exit status $status"
[ "$status" -eq 0 ] || failed=1
cat <<'EOF'

ftpnames prints nothing: its exit status says how it went (0: both tables rebuilt). In each
table the name for id N sits at byte 9 x N: 8 bytes, padded with spaces or cut, then a zero
byte; a slot with no account is all zeros. Below, one row of od's dump is one slot.
EOF
# table NAME: the dump, with each row's id.
table() {
    echo
    echo "# od -A d -w9 -v -c /var/adm/ftp/$1   ($(wc -c <"$scratch/var/adm/ftp/$1") bytes)"
    od -A d -w9 -v -c "$scratch/var/adm/ftp/$1" | awk 'NF > 1 { printf "id %d  %s\n", $1 / 9, $0 }'
}
table users
table groups
cat <<'EOF'

webmaster has 9 letters: its slot holds the first 8. www-data has 8: no space follows it.
Ids 2, 3 and 6 have no account, so their slots are zeros. The last slot has no zero byte:
a table is 9 x largest id + 8 bytes long, 71 here.

== Where the programs are
EOF
echo "$shown/stage/sbin/: duskctl, ftpnames, ftpnames-watch, as \`cmake --install\` lays them out"
echo "$shown/stage/share/man/man8/: their manual pages (man -l $shown/stage/share/man/man8/*)"
echo "$shown/tools/: avr-emu and sandbox-run, which ran them here"
echo "The scratch folder $scratch is removed now. tools/test.sh runs the test suite."
[ "$failed" = 0 ] || { echo "tools/demo.sh: a run did not end as shown above" >&2; exit 1; }
