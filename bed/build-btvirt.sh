#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the bed's btvirt into OUT (default: build/bed-btvirt of this checkout): Debian's own bluez
# source package for the bluez this machine runs, with bed/btvirt-strength.patch, which lets the bed
# set the strength each controller's advertising is heard at (bed/README.md). The source comes from
# the archive this machine's apt already uses, through a source list of our own in a temp folder
# (the machine's apt settings stay as they are). Built once: OUT/btvirt is kept while the bluez
# version, the patch and this script stay the same. Prints the binary's path.
#
#   bed/build-btvirt.sh [OUT]
set -eu

BED=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$BED/../build/bed-btvirt}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
PATCH=$BED/btvirt-strength.patch

VERSION=$(dpkg-query -W -f='${Version}' bluez)
STAMP="bluez $VERSION $(cat "$PATCH" "$0" | sha256sum | cut -c1-16)"

# One build at a time per folder (two launchers may start at once).
exec 9>"$OUT/.lock"
flock 9
if [ -x "$OUT/btvirt" ] && [ "$(cat "$OUT/btvirt.stamp" 2>/dev/null)" = "$STAMP" ]; then
    echo "$OUT/btvirt"
    exit 0
fi

# The build's account goes to OUT/build.log; its end to stderr if it fails.
exec 3>&2 2>"$OUT/build.log"
WORK=$(mktemp -d /var/tmp/bed-btvirt.XXXXXX)
trap 'code=$?; rm -rf "$WORK"; [ $code = 0 ] || { echo "build-btvirt: failed; $OUT/build.log ends:"; tail -15 "$OUT/build.log"; } >&3' EXIT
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
APT="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$WORK/apt/sources.list.d
     -o Dir::State::Lists=$WORK/apt/lists -o Dir::Cache=$WORK/apt/cache -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get $APT -qq update >&2
cd "$WORK/src"
# The exact version, else the newest source of the same upstream release the archive holds (a
# security update's source may be missing from a mirror; btvirt's emulator is the same in both).
UPSTREAM=${VERSION%-*}
# shellcheck disable=SC2086
CANDIDATES="$VERSION $(apt-cache $APT showsrc bluez | sed -n 's/^Version: //p' | grep -F "$UPSTREAM-" | sort -r -V | grep -vxF "$VERSION" || true)"
GOT=
for v in $CANDIDATES; do
    # shellcheck disable=SC2086
    if apt-get $APT -qq source --download-only "bluez=$v" >&2; then
        GOT=$v
        break
    fi
    rm -f ./*
done
[ -n "$GOT" ] || { echo "build-btvirt: no bluez $UPSTREAM source in this machine's archive" >&2; exit 1; }
[ "$GOT" = "$VERSION" ] || echo "build-btvirt: bluez $VERSION's source is not in the archive; built from $GOT" >&2
dpkg-source -x ./*.dsc tree >&2
cd tree
patch -p1 --no-backup-if-mismatch < "$PATCH" >&2

# btvirt's sources (Makefile.tools' emulator_btvirt_SOURCES, and what it links of lib/ and
# src/shared/), with no configure: config.h needs only the version.
echo "#define VERSION \"$UPSTREAM\"" > config.h
mkdir -p include && ln -s ../lib include/bluetooth
SOURCES=
for s in emulator/main.c emulator/serial.c emulator/server.c emulator/vhci.c emulator/btdev.c \
         emulator/bthost.c emulator/smp.c emulator/phy.c emulator/amp.c emulator/le.c \
         lib/bluetooth.c lib/hci.c lib/sdp.c lib/uuid.c \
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
gcc -O2 -w -I. -Iinclude $CFLAGS -include config.h -DHAVE_CONFIG_H -o "$OUT/btvirt.new" $SOURCES >&2
mv "$OUT/btvirt.new" "$OUT/btvirt"
echo "$STAMP" > "$OUT/btvirt.stamp"
echo "$OUT/btvirt"
