#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the README's pictures: the real window under a virtual X display, against the simulated
# audio units, once in English and once in Chinese.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p docs
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/python3 sim/launch.py --scenario demo -- \
    "$build/tools/screenshot_tour" docs/window-en.png docs/window-zh.png
