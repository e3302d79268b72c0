#!/bin/sh
# Usage: .ci/bookworm-base.sh   (prints "TARBALL MIRROR")
# The one Debian 12 base that piuparts (--basetgz) and autopkgtest (its chroot testbed) start
# from: minbase with eatmydata (piuparts skips fsyncs with it), made by mmdebstrap from the
# first Debian mirror that the machine's apt sources name (deb822 or one-line), kept in
# DUSK_BOOKWORM_CACHE (default ~/.cache/dusk-bookworm) for a week. Legs that need it at the
# same time take turns at the cache's lock, so that one makes it and the other uses it.
set -eu
cache=${DUSK_BOOKWORM_CACHE:-${HOME:-/root}/.cache/dusk-bookworm}
mirror=$(sed -n 's|^URIs: *\([^ ]*/debian\)/*$|\1|p; s|^deb \(\[[^]]*\] \)*\([^ ]*/debian\)/* .*|\2|p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | head -n 1)
[ -n "$mirror" ] || { echo "no Debian mirror in the apt sources" >&2; exit 1; }
base=$cache/bookworm-$(echo "$mirror" | sha256sum | cut -c1-12).tar.gz
mkdir -p "$cache"
exec 9>"$cache/lock"
flock -w 3600 9
find "$cache" -name 'bookworm-*.tar.gz' -mtime +7 -delete
if [ ! -f "$base" ]; then
    # A stalled mirror is retried; the whole of it is given up after 20 minutes.
    timeout -k 60 1200 mmdebstrap --quiet --variant=minbase --include=eatmydata \
        --aptopt='Acquire::Retries "3"' --aptopt='Acquire::http::Timeout "30"' \
        bookworm "$cache/new.tar.gz" "$mirror" >&2
    mv "$cache/new.tar.gz" "$base"
fi
echo "$base $mirror"
