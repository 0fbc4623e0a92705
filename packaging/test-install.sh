#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves the Debian package on this machine, the way a user gets it:
#   1. builds it with `make package` (or takes the .deb given),
#   2. installs it with apt-get, which must find every runtime dependency on its own,
#   3. checks the installed executable, desktop entry, icon and AppStream metainfo
#      (packaging/check-install-tree.sh /usr VERSION),
#   4. starts /usr/bin/veldrix-bt-config on a virtual X display and waits for its window, by its
#      title, and for the ready line in the window's log, read off a screenshot by OCR,
#   5. removes the package again, and every package that steps 2 and 4 brought in.
#
#   sudo packaging/test-install.sh [path/to/veldrix-bt-config_VERSION_ARCH.deb]
#
# It runs as root and installs and removes system packages, so it is not part of `make test`.
# Without an argument it runs `make package` first (honouring BUILD, like the Makefile) and takes
# the package from BUILD/package.
# Recommended packages are not installed: the Depends alone must be enough to open the window.
# A screenshot of the window is left in $TMPDIR (default /tmp) and its path printed.
set -euo pipefail

name=veldrix-bt-config
title="VELDRIX Bluetooth Config Tool"
ready="Ready. Please refresh device list first."
here=$(cd "$(dirname "$0")" && pwd)

# ---------------------------------------------------------------------------------------------
# Step 4 runs inside xvfb-run: this script calls itself with --under-x SHOT.
if [ "${1:-}" = --under-x ]; then
    shot=$2
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
    unset QT_QPA_PLATFORMTHEME
    "/usr/bin/$name" >"$shot.log" 2>&1 &
    app=$!
    trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true' EXIT

    # Up to 30 s for the window to be mapped under its title.
    wid=
    for _ in $(seq 1 150); do
        kill -0 "$app" 2>/dev/null || { echo "FAIL: $name exited early:" >&2; cat "$shot.log" >&2; exit 1; }
        wid=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\":" | awk '{print $1}' | head -n1) || true
        if [ -n "$wid" ] && xwininfo -id "$wid" 2>/dev/null | grep -q "Map State: IsViewable"; then
            break
        fi
        wid=
        sleep 0.2
    done
    if [ -z "$wid" ]; then
        echo "FAIL: no window titled '$title' appeared" >&2
        xwininfo -root -tree >&2 || true
        exit 1
    fi
    echo "ok:   window $wid titled \"$title\""
    xprop -id "$wid" WM_CLASS _NET_WM_NAME

    # The window's class is what the desktop entry's StartupWMClass names.
    wm_class=$(xprop -id "$wid" WM_CLASS | sed -n 's/.*, "\([^"]*\)"$/\1/p')
    startup=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$name.desktop")
    if [ "$wm_class" != "$startup" ]; then
        echo "FAIL: WM_CLASS '$wm_class' is not the desktop entry's StartupWMClass '$startup'" >&2
        exit 1
    fi
    echo "ok:   WM_CLASS $wm_class"

    # Up to 20 s for the ready line to be drawn in the log.
    for _ in $(seq 1 20); do
        import -window "$wid" "$shot"
        if tesseract "$shot" - 2>/dev/null | grep -qF "$ready"; then
            echo "ok:   ready line \"$ready\" shown (screenshot $shot)"
            exit 0
        fi
        sleep 1
    done
    echo "FAIL: the window never showed \"$ready\"; last screenshot: $shot; OCR read:" >&2
    tesseract "$shot" - >&2 2>/dev/null || true
    exit 1
fi

# ---------------------------------------------------------------------------------------------
if [ "$(id -u)" != 0 ]; then
    echo "$0: run as root: it installs and removes Debian packages" >&2
    exit 2
fi
if dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$'; then
    echo "$0: $name is installed already; remove it first (apt-get remove $name)" >&2
    exit 2
fi

# Step 1: the package.
if [ $# -ge 1 ]; then
    deb=$(realpath "$1")
else
    make -C "$here/.." package
    build=${BUILD:-build}
    case $build in /*) ;; *) build=$here/../$build ;; esac
    package_version=$(dpkg-parsechangelog -l "$here/../debian/changelog" -S Version)
    deb=$build/package/${name}_${package_version}_$(dpkg --print-architecture).deb
fi
[ -f "$deb" ] || { echo "$0: no package $deb" >&2; exit 2; }
# A native package: its version is the program's, without a Debian revision.
version=$(dpkg-deb -f "$deb" Version)
echo "== package $deb (version $version)"
dpkg-deb -f "$deb" Package Version Depends Recommends

# What was installed before, to leave the machine as it was.
installed() {
    dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' | awk '$2 == "installed" {print $1}' | sort
}
before=$(mktemp)
installed >"$before"
work=$(mktemp -d)

cleanup() {
    local rc=$?
    set +e
    echo "== removing $name and the packages this run brought in"
    local added
    added=$(installed | comm -13 "$before" - | tr '\n' ' ')
    if [ -n "$added" ]; then
        echo "removing: $added"
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >"$work/remove.log" 2>&1 \
            || { cat "$work/remove.log" >&2; rc=1; }
    fi
    if dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$'; then
        echo "FAIL: $name is still installed" >&2
        rc=1
    fi
    if ! installed | cmp -s "$before" -; then
        echo "note: the installed package set differs from before this run:" >&2
        installed | diff "$before" - >&2
    fi
    rm -rf "$before" "$work"
    if [ "$rc" = 0 ]; then echo "== PASS: $name installs, starts and shows its ready line"
    else echo "== FAIL (exit $rc)" >&2; fi
    exit "$rc"
}
trap cleanup EXIT

# Tools this script needs, brought in for the run when missing (and removed again at the end).
tools=()
command -v xvfb-run >/dev/null || tools+=(xvfb xauth)
command -v xwininfo >/dev/null && command -v xprop >/dev/null || tools+=(x11-utils)
command -v import >/dev/null || tools+=(imagemagick)
command -v tesseract >/dev/null || tools+=(tesseract-ocr)
command -v desktop-file-validate >/dev/null || tools+=(desktop-file-utils)
command -v appstreamcli >/dev/null || tools+=(appstream)
[ -x /usr/bin/python3 ] || tools+=(python3)

# Step 2: install.
echo "== installing"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$deb" "${tools[@]}" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; exit 1; }
echo "installed: $(installed | comm -13 "$before" - | tr '\n' ' ')"
dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}\n' "$name"

# Step 3: the files.
echo "== installed files"
dpkg -L "$name" | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done
sh "$here/check-install-tree.sh" /usr "$version"
[ "$(command -v "$name")" = "/usr/bin/$name" ] \
    || { echo "FAIL: $name on PATH is '$(command -v "$name")', not /usr/bin/$name" >&2; exit 1; }

# Step 4: the window.
echo "== starting /usr/bin/$name under Xvfb"
shot=${TMPDIR:-/tmp}/$name-installed.png
xvfb-run -a -s "-screen 0 1280x1024x24" "$here/test-install.sh" --under-x "$shot"
