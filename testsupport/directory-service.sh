#!/bin/sh
# A real directory service for one command, in a private mount, network and PID namespace:
# OpenLDAP's slapd on 127.0.0.1 of that namespace's own loopback, nslcd (libnss-ldapd) and/or
# sssd in front of it, and nsswitch.conf, passwd, group, /run and /var bound over from a
# scratch folder. The host's /etc, /run and /var never change; every daemon started here is
# stopped by its PID, and the PID namespace ends with the script in any case.
#
# Usage:
#   directory-service.sh load DB USERS GROUPS
#       makes the directory DB (slapadd, mdb): USERS posixAccounts uNNNNNNN with uids from
#       100000 and GROUPS posixGroups gNNNNNNN with gids from 200000, each user in one group.
#   directory-service.sh run DB SCRATCH [option...] -- command [argument...]
#       runs command with the directory DB and the files in SCRATCH (etc/passwd, etc/group,
#       var/adm/ftp/...; created when missing) in place. Options:
#       --passwd SOURCES, --group SOURCES   nsswitch.conf's lines (default "files ldap")
#       --no-slapd, --no-nslcd              that daemon is not started
#       --sssd                              sssd (LDAP provider, enumerate = true) started
#       --sssd-root DIR                     where sssd's packages are unpacked (laid over /usr)
#       --kill slapd|nslcd|sssd             that daemon killed (SIGKILL) once the command has
#                                           written directory entries to a temporary table
#       --signal NAME                       the signal --kill sends instead (STOP: a stall)
#       --stop                              slapd stopped (SIGSTOP) from the start: it stalls
#   The command's exit status is the script's; for --kill, SCRATCH/kill-report then says
#   "temp_size=BYTES alive=yes|no": the temporary table's size when the kill was sent and
#   whether the command was still running when it went.
set -eu

first_uid=100000
first_gid=200000
suffix=dc=dusk,dc=test

slapd_conf() {  # DB FOLDER: the configuration of a slapd serving DB, its pid file in FOLDER
    cat <<EOF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $2/slapd.pid
sizelimit unlimited
database mdb
maxsize 4294967296
suffix "$suffix"
rootdn "cn=admin,$suffix"
directory $1
index objectClass eq
index uid,cn,uidNumber,gidNumber,memberUid eq
EOF
}

if [ "${1:-}" = load ]; then
    [ $# -eq 4 ] || { echo "usage: $0 load DB USERS GROUPS" >&2; exit 125; }
    db=$2 users=$3 groups=$4
    rm -rf "$db" && mkdir -p "$db"
    slapd_conf "$db" "$db" > "$db.conf"
    awk -v users="$users" -v groups="$groups" -v uid="$first_uid" -v gid="$first_gid" \
        -v suffix="$suffix" 'BEGIN {
        printf "dn: %s\nobjectClass: top\nobjectClass: dcObject\nobjectClass: organization\n", suffix
        printf "o: dusk\ndc: dusk\n\n"
        printf "dn: ou=people,%s\nobjectClass: organizationalUnit\nou: people\n\n", suffix
        printf "dn: ou=groups,%s\nobjectClass: organizationalUnit\nou: groups\n\n", suffix
        for (i = 0; i < users; i++) {
            name = sprintf("u%07d", i)
            printf "dn: uid=%s,ou=people,%s\nobjectClass: account\nobjectClass: posixAccount\n", name, suffix
            printf "uid: %s\ncn: %s\nuidNumber: %d\ngidNumber: %d\n", name, name, uid + i, gid + i % groups
            printf "homeDirectory: /home/%s\nloginShell: /bin/sh\n\n", name
        }
        for (i = 0; i < groups; i++) {
            name = sprintf("g%07d", i)
            printf "dn: cn=%s,ou=groups,%s\nobjectClass: posixGroup\n", name, suffix
            printf "cn: %s\ngidNumber: %d\n\n", name, gid + i
        }
    }' | slapadd -q -f "$db.conf" -b "$suffix"
    exit 0
fi

if [ "${1:-}" != run ] || [ $# -lt 4 ]; then
    echo "usage: $0 run DB SCRATCH [option...] -- command" >&2
    exit 125
fi
if [ -z "${DUSK_DIRECTORY_INSIDE:-}" ]; then
    # --kill-child: whatever ends this script ends the namespace and every daemon in it.
    DUSK_DIRECTORY_INSIDE=1 exec unshare --mount --net --pid --fork --kill-child --mount-proc \
        --propagation private "$0" "$@"
fi
shift
db=$(cd "$1" && pwd) scratch=$(cd "$2" && pwd)
shift 2
passwd_sources="files ldap" group_sources="files ldap"
slapd=yes nslcd=yes sssd='' sssd_root='' kill_daemon='' kill_signal=KILL stop_slapd=''
while [ $# -gt 0 ]; do
    case $1 in
        --passwd) passwd_sources=$2; shift ;;
        --group) group_sources=$2; shift ;;
        --no-slapd) slapd= ;;
        --no-nslcd) nslcd= ;;
        --sssd) sssd=yes ;;
        --sssd-root) sssd_root=$2; shift ;;
        --kill) kill_daemon=$2; shift ;;
        --signal) kill_signal=$2; shift ;;
        --stop) stop_slapd=yes ;;
        --) shift; break ;;
        *) echo "directory-service.sh: unknown option $1" >&2; exit 125 ;;
    esac
    shift
done

# The namespace: its own loopback, and the scratch files over the host's.
ip link set lo up
etc=$scratch/etc
mkdir -p "$etc" "$scratch/run" "$scratch/var/adm/ftp" "$scratch/var/lib/sss/db" \
    "$scratch/var/lib/sss/pipes/private" "$scratch/var/lib/sss/mc" "$scratch/var/log/sssd" \
    "$scratch/daemons" "$scratch/var/tmp"
[ -e "$scratch/var/run" ] || ln -s /run "$scratch/var/run"
[ -e "$etc/passwd" ] || printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' > "$etc/passwd"
[ -e "$etc/group" ] || printf 'root:x:0:\nnogroup:x:65534:\n' > "$etc/group"
printf 'passwd: %s\ngroup: %s\nhosts: files\n' "$passwd_sources" "$group_sources" > "$etc/nsswitch.conf"
printf 'uri ldap://127.0.0.1/\nbase %s\n' "$suffix" > "$etc/nslcd.conf"
chmod 600 "$etc/nslcd.conf"
for file in passwd group nsswitch.conf nslcd.conf; do
    [ -e "/etc/$file" ] || { echo "directory-service.sh: no /etc/$file to bind over" >&2; exit 125; }
    mount --bind "$etc/$file" "/etc/$file"
done
mount --bind "$scratch/run" /run
mkdir -p /run/nslcd /run/sssd
mount --bind "$scratch/var" /var
if [ -n "$sssd_root" ]; then
    mount -t overlay overlay -o "lowerdir=$sssd_root/usr:/usr" /usr
fi

pids=
# shellcheck disable=SC2317  # run by the trap
stop_daemons() {
    for pid in $pids; do kill -CONT "$pid" 2>/dev/null || :; kill -TERM "$pid" 2>/dev/null || :; done
    for pid in $pids; do
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
        kill -KILL "$pid" 2>/dev/null || :
    done
}
trap stop_daemons EXIT

wait_for() {  # TEST...: waits up to 20 s for the test to hold
    tries=0
    until "$@" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -le 200 ] || { echo "directory-service.sh: timed out waiting for $*" >&2; exit 125; }
        sleep 0.1
    done
}

slapd_pid='' nslcd_pid='' sssd_pid=''
if [ -n "$slapd" ]; then
    slapd_conf "$db" "$scratch/daemons" > "$scratch/daemons/slapd.conf"
    slapd -d 0 -f "$scratch/daemons/slapd.conf" -h ldap://127.0.0.1/ &
    slapd_pid=$!
    pids="$pids $slapd_pid"
    wait_for ldapsearch -x -H ldap://127.0.0.1/ -b "$suffix" -s base -LLL dn >/dev/null
    [ -z "$stop_slapd" ] || kill -STOP "$slapd_pid"
fi
if [ -n "$nslcd" ]; then
    nslcd -d > "$scratch/daemons/nslcd.log" 2>&1 &
    nslcd_pid=$!
    pids="$pids $nslcd_pid"
    wait_for test -S /run/nslcd/socket
fi
if [ -n "$sssd" ]; then
    cat > "$scratch/daemons/sssd.conf" <<EOF
[sssd]
services = nss
domains = dusk

[nss]

[domain/dusk]
id_provider = ldap
auth_provider = none
ldap_uri = ldap://127.0.0.1/
ldap_search_base = $suffix
ldap_schema = rfc2307
ldap_tls_reqcert = never
enumerate = true
cache_credentials = false
EOF
    chmod 600 "$scratch/daemons/sssd.conf"
    sssd -i -c "$scratch/daemons/sssd.conf" --logger=stderr > "$scratch/daemons/sssd.log" 2>&1 &
    sssd_pid=$!
    pids="$pids $sssd_pid"
    wait_for test -S /var/lib/sss/pipes/nss
fi

if [ -z "$kill_daemon" ]; then
    status=0
    "$@" || status=$?
    exit $status
fi

case $kill_daemon in
    slapd) victim=$slapd_pid ;;
    nslcd) victim=$nslcd_pid ;;
    sssd) victim=$sssd_pid ;;
    *) echo "directory-service.sh: cannot kill $kill_daemon" >&2; exit 125 ;;
esac
[ -n "$victim" ] || { echo "directory-service.sh: $kill_daemon was not started" >&2; exit 125; }
running() {  # PID: still running, not just waiting to be reaped
    [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat"
}
"$@" &
command_pid=$!
# The kill goes once the temporary users table holds slots past the first directory user's:
# the walk has reached the directory and is still going.
size=0
while running $command_pid; do
    for temp in /var/adm/ftp/.users.*; do
        if [ -f "$temp" ]; then size=$(stat -c %s "$temp"); fi
    done
    [ "$size" -le $((9 * first_uid)) ] || break
    sleep 0.005
done
# Whether the command still ran when the kill went: after it, a command that meets a dead
# socket may end before anyone could look.
alive=no
! running $command_pid || alive=yes
kill -"$kill_signal" "$victim" 2>/dev/null || :
echo "temp_size=$size alive=$alive" > "$scratch/kill-report"
status=0
wait $command_pid || status=$?
exit $status
