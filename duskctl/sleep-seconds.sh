# sleep_seconds_valid SECONDS: true when SECONDS is a whole number from 1 to 2147483647, written
# plainly: duskctl would read a leading 0 as octal. Sourced by the sleep scripts of both inits,
# systemd's shutdown hook and BusyBox init's duskctl-sleep, so that both check alike.
# shellcheck shell=sh
sleep_seconds_valid() {
	case $1 in
	"" | 0* | *[!0-9]*) return 1 ;;
	esac
	[ ${#1} -le 10 ] && [ "$1" -le 2147483647 ]
}
