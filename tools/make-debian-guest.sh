#!/bin/sh
# Makes the Debian guest that the package tests boot: a bookworm amd64 minbase root with
# systemd, udev and Debian's kernel, built by mmdebstrap, as an ext4 image (root.img) with the
# kernel (vmlinuz) and its initrd (initrd.img) beside it. The image holds two test-only pieces:
# a udev rule that names the second serial port /dev/ttyTS0, and a unit that runs the script
# a test puts at /usr/local/lib/dusk-guest/script once the system is up, then powers it off.
# A folder that holds a guest that this script made is left as it is: delete it to make a new one.
# Usage: tools/make-debian-guest.sh [DIR]   (default: $DUSK_DEBIAN_GUEST_DIR, else
#        ~/.cache/dusk-debian-guest). Needs root, mmdebstrap, e2fsprogs and Debian's archive.
set -eu
dir=${1:-${DUSK_DEBIAN_GUEST_DIR:-$HOME/.cache/dusk-debian-guest}}
# The image is made again when this script changes.
made_by=$(sha256sum <"$0" | cut -d' ' -f1)
if [ -f "$dir/root.img" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ] &&
    [ "$(cat "$dir/made-by" 2>/dev/null)" = "$made_by" ]; then
    echo "make-debian-guest.sh: $dir holds a guest already"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/debian-guest.XXXXXX")
# Never into what a cut-short mmdebstrap may have left mounted in the root.
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
# A stalled mirror is retried; the whole of it is given up after 30 minutes (about 3 normally).
timeout -k 60 1800 mmdebstrap --mode=root --variant=minbase \
    --aptopt='Acquire::Retries "3"' --aptopt='Acquire::http::Timeout "30"' \
    --aptopt='Acquire::https::Timeout "30"' \
    --include=systemd-sysv,linux-image-amd64,udev,kmod bookworm "$root"

# The controller's line: the second serial port, when the machine has one.
cat >"$root/etc/udev/rules.d/70-dusk-test-ttyTS0.rules" <<'EOF'
# Test-only: the board's controller line, played by the guest's second serial port.
KERNEL=="ttyS1", SYMLINK+="ttyTS0"
EOF

# The test's own step: after everything else has started, run the test's script with its output
# on the console (after the line "@@guest script") and in /var/tmp/dusk-guest/log, its exit
# status in /var/tmp/dusk-guest/status; then power off.
mkdir -p "$root/usr/local/lib/dusk-guest" "$root/etc/systemd/system/multi-user.target.wants"
cat >"$root/etc/systemd/system/dusk-guest-script.service" <<'EOF'
[Unit]
Description=Test-only: run the test's script, then power off
After=multi-user.target
ConditionPathExists=/usr/local/lib/dusk-guest/script

[Service]
Type=oneshot
ExecStartPre=/bin/rm -rf /var/tmp/dusk-guest
ExecStartPre=/bin/mkdir -p /var/tmp/dusk-guest
ExecStart=/bin/sh -c 'echo "@@guest script"; { sh /usr/local/lib/dusk-guest/script; echo $$? >/var/tmp/dusk-guest/status; } 2>&1 | tee /var/tmp/dusk-guest/log'
StandardOutput=tty
TTYPath=/dev/ttyS0
ExecStopPost=/bin/systemctl poweroff --no-block

[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/dusk-guest-script.service \
    "$root/etc/systemd/system/multi-user.target.wants/dusk-guest-script.service"
# No console login: nothing waits at a prompt. Nor a getty on the serial console, which the
# kernel's console=ttyS0 would start beside the test's script: its hang-up of ttyS0 (vhangup)
# cuts off the script's output there, and the script unit with it, when it comes late.
rm -f "$root/etc/systemd/system/getty.target.wants/getty@tty1.service"
ln -s /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"

mkdir -p "$dir"
cp "$root"/boot/vmlinuz-* "$dir/vmlinuz.new"
cp "$root"/boot/initrd.img-* "$dir/initrd.img.new"
mkfs.ext4 -q -F -L dusk-guest -d "$root" "$dir/root.img.new" 2G
mv "$dir/vmlinuz.new" "$dir/vmlinuz"
mv "$dir/initrd.img.new" "$dir/initrd.img"
mv "$dir/root.img.new" "$dir/root.img"
echo "$made_by" >"$dir/made-by"
echo "make-debian-guest.sh: guest made in $dir"
