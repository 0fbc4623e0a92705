#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the bed's btvirt into OUT (default: build/bed-btvirt of this checkout): Debian's own bluez
# source package for the bluez this machine runs, with the bed's two patches (bed/README.md):
# bed/btvirt-strength.patch, which lets the bed set the strength each controller's advertising is
# heard at, and bed/btvirt-link-key.patch, which has each authentication ask both hosts for their
# link key. The source comes from
# the archive this machine's apt already uses, through a source list of our own in a temp folder
# (the machine's apt settings stay as they are). Where the archive serves no source of that bluez
# (unstable may list one whose files are gone), it takes the source of the nearest other release
# the same archive serves: btvirt speaks HCI to the guest's kernel through /dev/vhci and does not
# depend on the bluetoothd it serves. Built once: OUT/btvirt is kept while the bluez version, the
# patches and this script stay the same. Prints the binary's path.
#
#   bed/build-btvirt.sh [OUT]
set -eu

BED=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$BED/../build/bed-btvirt}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
PATCHES="$BED/btvirt-strength.patch $BED/btvirt-link-key.patch"

# The bluez this machine runs (BED_BLUEZ_SOURCE names another, to try the fallback below).
VERSION=${BED_BLUEZ_SOURCE:-$(dpkg-query -W -f='${Version}' bluez)}
# shellcheck disable=SC2086 # the patches, one word each
STAMP="bluez $VERSION $(cat $PATCHES "$0" | sha256sum | cut -c1-16)"

# One build at a time per folder (two launchers may start at once).
exec 9>"$OUT/.lock"
flock 9
if [ -x "$OUT/btvirt" ] && [ "$(cat "$OUT/btvirt.stamp" 2>/dev/null)" = "$STAMP" ]; then
    echo "$OUT/btvirt"
    exit 0
fi

# The build's account goes to OUT/build.log; a failure says why in one line on stderr.
exec 3>&2 2>"$OUT/build.log"
WORK=$(mktemp -d /var/tmp/bed-btvirt.XXXXXX)
GOT=
SAID=
trap 'code=$?; rm -rf "$WORK"; [ $code = 0 ] || [ -n "$SAID" ] || echo "build-btvirt: failed building btvirt from bluez ${GOT:-$VERSION}: $(grep -v "^[[:space:]]*$" "$OUT/build.log" | tail -n1) (log: $OUT/build.log)" >&3' EXIT
mkdir -p "$WORK/apt/sources.list.d" "$WORK/apt/lists/partial" "$WORK/apt/cache/archives/partial" "$WORK/src"
# The machine's own Debian archive entries, as source entries. Deb822 files (Debian 12's and 13's
# debian.sources) and one-line lists alike.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$WORK/apt/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^deb[[:space:]]/deb-src /p' "$f" > "$WORK/apt/sources.list.d/$(basename "$f" .list)-src.list"
done
# The other releases of the same Debian archives, by their suite names (the nearest one's source
# when this release's is not served). Only sources are taken from them, signed as the rest; a
# snapshot's unstable may be past its Valid-Until date, which does not matter for a source.
MIRRORS=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
          sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
              /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
for m in $(echo "$MIRRORS" | grep -E '/debian/?$' | sort -u); do
    printf 'Types: deb-src\nURIs: %s\nSuites: oldstable stable testing unstable\nComponents: main\n%s\n\n' \
        "$m" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no"
done > "$WORK/apt/sources.list.d/other-releases.sources"
APT="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$WORK/apt/sources.list.d
     -o Dir::State::Lists=$WORK/apt/lists -o Dir::Cache=$WORK/apt/cache -o APT::Sandbox::User=root"
# A suite the archive lacks leaves the others' lists in place.
# shellcheck disable=SC2086
apt-get $APT -qq update >&2 || echo "build-btvirt: apt-get update reported errors; taking the lists it got" >&2
cd "$WORK/src"
# The exact version, else the newest source
# of the same upstream release (a security update's source may be missing from a mirror), else the
# source of the nearest other upstream release, newest first among equals.
UPSTREAM=${VERSION%-*}
# shellcheck disable=SC2086
LISTED=$(apt-cache $APT showsrc bluez | sed -n 's/^Version: //p' | sort -u)
CANDIDATES="$VERSION $(echo "$LISTED" | grep -F "$UPSTREAM-" | sort -r -V | grep -vxF "$VERSION" || true)
 $(echo "$LISTED" | grep -vF "$UPSTREAM-" | awk -v want="$UPSTREAM" '
        function number(v, p) { split(v, p, /[.~+-]/); return p[1] * 1000 + p[2] }
        NF { d = number($0) - number(want); if (d < 0) d = -d; print d, $0 }' | sort -k1,1n -k2,2Vr | cut -d' ' -f2)"
GOT=
for v in $CANDIDATES; do
    # shellcheck disable=SC2086
    if apt-get $APT -qq source --download-only "bluez=$v" >&2; then
        GOT=$v
        break
    fi
    echo "build-btvirt: no source served for bluez $v" >&2
    rm -f ./*
done
if [ -z "$GOT" ]; then
    # shellcheck disable=SC2086,SC2116 # the listed versions on one line
    MSG="build-btvirt: no bluez source served by this machine's archive (listed: $(echo ${LISTED:-none}))"
    echo "$MSG" >&2
    echo "$MSG" >&3
    SAID=1
    exit 1
fi
# Where it came from: the lists that hold that version.
# shellcheck disable=SC2086
FROM=$(apt-cache $APT madison bluez | awk -F' [|] ' -v v="$GOT" '{ gsub(/ /, "", $2) } $2 == v && / Sources$/ { split($3, w, " "); sub(/\/.*/, "", w[2]); print w[2] }' | sort -u | tr '\n' ' ')
if [ "$GOT" = "$VERSION" ]; then
    echo "build-btvirt: btvirt from bluez $GOT's source (${FROM% })" >&2
else
    MSG="build-btvirt: no source served for bluez $VERSION; btvirt from bluez $GOT's (${FROM% })"
    echo "$MSG" >&2
    echo "$MSG" >&3
fi
dpkg-source -x ./*.dsc tree >&2
cd tree
for p in $PATCHES; do
    patch -p1 --no-backup-if-mismatch < "$p" >&2
done

# btvirt's sources (Makefile.tools' emulator_btvirt_SOURCES, and what it links of lib/ and
# src/shared/), with no configure: config.h needs only the version.
# The library's sources and headers moved into lib/bluetooth/ in 5.84.
echo "#define VERSION \"${GOT%-*}\"" > config.h
if [ -d lib/bluetooth ]; then
    INCLUDE=-Ilib
else
    mkdir -p include && ln -s ../lib include/bluetooth
    INCLUDE=-Iinclude
fi
SOURCES=
for s in emulator/main.c emulator/serial.c emulator/server.c emulator/vhci.c emulator/btdev.c \
         emulator/bthost.c emulator/smp.c emulator/phy.c emulator/amp.c emulator/le.c \
         lib/bluetooth.c lib/hci.c lib/sdp.c lib/uuid.c \
         lib/bluetooth/bluetooth.c lib/bluetooth/hci.c lib/bluetooth/sdp.c lib/bluetooth/uuid.c \
         src/shared/queue.c src/shared/util.c src/shared/crypto.c src/shared/ecc.c \
         src/shared/io-mainloop.c src/shared/timeout-mainloop.c src/shared/mainloop.c \
         src/shared/mainloop-notify.c; do
    [ -f "$s" ] && SOURCES="$SOURCES $s"
done
# Newer emulators (5.82) build advertising data with src/shared/ad.c, whose header takes glib's
# types (only its headers: nothing of glib is linked).
CFLAGS=
if grep -q 'bt_ad_new' emulator/bthost.c; then
    SOURCES="$SOURCES src/shared/ad.c"
    CFLAGS=$(pkg-config --cflags glib-2.0)
fi
# shellcheck disable=SC2086
gcc -O2 -w -I. $INCLUDE $CFLAGS -include config.h -DHAVE_CONFIG_H -o "$OUT/btvirt.new" $SOURCES >&2
mv "$OUT/btvirt.new" "$OUT/btvirt"
echo "$STAMP" > "$OUT/btvirt.stamp"
echo "$OUT/btvirt"
