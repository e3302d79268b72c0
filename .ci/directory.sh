#!/bin/sh
# The directory leg of CI: ftpnames as installed against a real directory service (OpenLDAP's
# slapd with nslcd and libnss-ldapd, and sssd's name service module), each run inside a private
# mount, network and PID namespace that the tests make. Installing the packages changes nothing
# on the host: debconf is preseeded to leave /etc/nsswitch.conf alone, no daemon is started,
# and sssd's packages, whose scripts would add sss to nsswitch.conf and PAM, are unpacked aside
# for the tests to lay over /usr in their namespace. Then the bench on the same directory.
# Run from the top of the source tree, as root.
set -eu
. "$(dirname "$0")/leg.sh"
export DUSK_SSSD_ROOT="${DUSK_SSSD_ROOT:-${HOME:-/root}/.cache/dusk-sssd}"

step "install"
nsswitch_before=$(sha256sum /etc/nsswitch.conf)
debconf-set-selections <<'SEEDS'
slapd slapd/no_configuration boolean true
nslcd nslcd/ldap-uris string ldap://127.0.0.1/
nslcd nslcd/ldap-base string dc=dusk,dc=test
nslcd nslcd/ldap-auth-type select none
libnss-ldapd libnss-ldapd/nsswitch multiselect
libnss-ldapd libnss-ldapd/clean_nsswitch boolean false
SEEDS
# No daemon of these packages starts on the host: a policy that refuses every start, unless the
# host already has a policy of its own, which is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ! -e $policy ]; then
    # Gone however the leg ends, or the host could start no daemon afterwards.
    trap 'rm -f $policy' EXIT
    trap 'rm -f $policy; exit 1' INT TERM
    printf '#!/bin/sh\nexit 101\n' > $policy
    chmod 755 $policy
    own_policy=yes
fi
# Not in a condition, where the shell would ignore a failure inside it.
apt_install slapd ldap-utils nslcd libnss-ldapd cmake g++ googletest time
[ -z "$own_policy" ] || { rm -f $policy; trap - EXIT INT TERM; }
[ "$(sha256sum /etc/nsswitch.conf)" = "$nsswitch_before" ] ||
    { echo "installing changed /etc/nsswitch.conf" >&2; exit 1; }
for daemon in slapd nslcd sssd; do
    ! pgrep -x $daemon >/dev/null || { echo "$daemon runs on the host" >&2; exit 1; }
done

step "sssd unpacked into $DUSK_SSSD_ROOT"
tools/unpack-sssd.sh "$DUSK_SSSD_ROOT"

# The native build's folder, when the native leg made it: only the directory tests are new.
step "build"
cmake -S . -B build -DDUSK_DIRECTORY_TESTS=ON >/dev/null
cmake --build build -j2
step "directory tests"
ctest --test-dir build -L directory --no-tests=error --output-on-failure -j2
step "bench on the directory"
bench/ftpnames_directory.sh build
for daemon in slapd nslcd sssd; do
    ! pgrep -x $daemon >/dev/null || { echo "$daemon was left running" >&2; exit 1; }
done
echo "directory leg took $(elapsed "$start")"
