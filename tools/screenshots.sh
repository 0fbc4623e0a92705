#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the README's pictures: the real window under a virtual X display, against the simulated
# audio units, once in English and once in Chinese; then once more in English in a dark desktop
# style, GNOME's (Adwaita dark through Qt's GTK platform theme, qt6-gtk-platformtheme).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p docs
tour() {
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        /usr/bin/python3 sim/launch.py --scenario demo -- \
        "$build/tools/screenshot_tour" "$@"
}
# Without the GTK theme Qt would quietly draw the light style.
if ! dpkg-query -W -f='${Status}' qt6-gtk-platformtheme 2>/dev/null | grep -q 'ok installed'; then
    echo "$0: the dark picture needs qt6-gtk-platformtheme (make deps)" >&2
    exit 1
fi
(unset QT_QPA_PLATFORMTHEME GTK_THEME && tour docs/window-en.png docs/window-zh.png)
QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark tour docs/window-dark.png
