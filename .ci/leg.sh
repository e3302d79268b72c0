# Sourced by the CI leg scripts: works from the top of the source tree in CI mode, and gives
# `step NAME` to mark a step, `elapsed START` for the seconds since START, `leg TITLE
# COMMAND...` to run a whole leg under its title, and `apt_install PACKAGE...` to install
# quietly, waiting for another apt to finish. $start is the leg's start.
# Downloads are bounded: a stalled mirror is retried, then fails the leg within minutes.
cd "$(dirname "$0")/.."
export CI="${CI:-true}"
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n== %s\n' "$*"; }
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }
# leg TITLE COMMAND...: its status is the command's, after the time it took.
leg() {
    printf '\n=== %s\n' "$1"
    shift
    leg_start=$(date +%s) leg_status=0
    "$@" || leg_status=$?
    printf '=== took %d s\n' $(($(date +%s) - leg_start))
    return $leg_status
}
apt_bounds="-o Acquire::Retries=3 -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30"
# Legs that run side by side take turns here: apt's own lock waits for dpkg, but its update of
# the package lists fails at once when another apt holds them. The lock sits in root's /run,
# where no other user can make or hold it.
apt_install() (
    # What is installed already is neither fetched nor asked about again: after .ci/run's own
    # install, a leg's is mostly a no-op, which must not wait for the lock or the mirror.
    missing=
    for package in "$@"; do
        [ "$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
            missing="$missing $package"
    done
    [ -n "$missing" ] || exit 0
    # shellcheck disable=SC2086
    set -- $missing
    flock -w 3600 9
    # shellcheck disable=SC2086
    timeout 1200 apt-get $apt_bounds -o DPkg::Lock::Timeout=600 update -qq
    # shellcheck disable=SC2086
    timeout 1800 apt-get $apt_bounds -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends --download-only "$@" >/dev/null
    # Only dpkg's part is left, which a time-out must not cut short.
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" >/dev/null
) 9>/run/dusk-ci-apt.lock
# The amd64 package of the checked-in commit, as .ci/deb.sh left it in build-deb/COMMIT, or
# built there now without its unit tests; prints its path.
native_package() {
    packages=build-deb/$(git rev-parse HEAD)
    if ! ls "$packages"/duskctl_*_amd64.deb >/dev/null 2>&1; then
        DEB_BUILD_OPTIONS=nocheck .ci/deb-build.sh "$packages.work" -Pnocheck >/dev/null
        mkdir -p "$packages"
        mv "$packages.work"/*.deb "$packages"/
        rm -rf "$packages.work"
    fi
    ls "$(pwd)/$packages"/duskctl_*_amd64.deb
}
start=$(date +%s)
