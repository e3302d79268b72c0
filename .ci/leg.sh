# Sourced by the CI leg scripts: works from the top of the source tree in CI mode, and gives
# `step NAME` to mark a step, `elapsed START` for the seconds since START, and `apt_install
# PACKAGE...` to install quietly, waiting for another apt to finish. $start is the leg's start.
cd "$(dirname "$0")/.."
export CI="${CI:-true}"
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n== %s\n' "$*"; }
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }
apt_install() {
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" >/dev/null
}
start=$(date +%s)
