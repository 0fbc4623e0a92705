#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the desktop integration of an installed veldrix-bt-config under PREFIX (/usr for the
# Debian package, a staging prefix under `make test`): the executable, the desktop entry, the
# icon and the AppStream metainfo are where a desktop looks for them, are valid, agree with each
# other, and the metainfo carries VERSION; the manual page of VERSION, the licence and the
# copyright file are where man and a reader look for them.
#
#   packaging/check-install-tree.sh PREFIX VERSION
#
# Needs desktop-file-validate (desktop-file-utils), appstreamcli (appstream) and /usr/bin/python3.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 PREFIX VERSION" >&2
    exit 2
fi
prefix=$1
version=$2
name=veldrix-bt-config
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok:   $*"
}

# The executable.
exe=$prefix/bin/$name
if [ -f "$exe" ] && [ -x "$exe" ]; then pass "$exe"; else fail "no executable $exe"; fi

# The desktop entry: valid, starting our executable, naming an icon that is installed.
desktop=$prefix/share/applications/$name.desktop
if [ ! -f "$desktop" ]; then
    fail "no desktop entry $desktop"
else
    if desktop-file-validate "$desktop"; then pass "desktop-file-validate $desktop"
    else fail "desktop-file-validate $desktop"; fi
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    if [ "$exec_line" = "$name" ]; then pass "Exec=$exec_line"
    else fail "Exec is '$exec_line', not '$name'"; fi
    name_line=$(sed -n 's/^Name=//p' "$desktop")
    if [ "$name_line" = "VELDRIX Bluetooth Config Tool" ]; then pass "Name=$name_line"
    else fail "Name is '$name_line'"; fi
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    svg=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
    if [ -n "$icon" ] && [ -f "$svg" ]; then pass "Icon=$icon -> $svg"
    else fail "Icon '$icon' has no $svg"; fi
fi

# The icon: an SVG document.
svg=$prefix/share/icons/hicolor/scalable/apps/$name.svg
if /usr/bin/python3 - "$svg" <<'EOF'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" else "root element is " + root.tag)
EOF
then pass "$svg is SVG"; else fail "$svg is not an SVG document"; fi

# The manual page, compressed, of this version; the licence and the copyright file.
man=$prefix/share/man/man1/$name.1.gz
if [ -f "$man" ] && gzip -t "$man" && gzip -dc "$man" | sed 's/\\-/-/g' | grep -q "^\.TH .* \"$name $version\""; then
    pass "$man of $version"
else
    fail "no gzip'd manual page of $version at $man"
fi
for f in LICENSE copyright; do
    doc=$prefix/share/doc/$name/$f
    if [ -s "$doc" ] && grep -q "Permission is hereby granted" "$doc"; then pass "$doc"
    else fail "no MIT licence text in $doc"; fi
done

# The metainfo: exactly one launches our desktop entry; it is named after its id, provides our
# executable, and its newest release is VERSION.
metainfo=
for f in "$prefix"/share/metainfo/*.metainfo.xml; do
    if [ -f "$f" ] && grep -qF ">$name.desktop</launchable>" "$f"; then
        if [ -n "$metainfo" ]; then
            fail "two metainfo files launch $name.desktop: $metainfo $f"
        fi
        metainfo=$f
    fi
done
if [ -z "$metainfo" ]; then
    fail "no metainfo in $prefix/share/metainfo launches $name.desktop"
else
    if /usr/bin/python3 - "$metainfo" "$name.desktop" "$version" <<'EOF'
import os
import sys
import xml.etree.ElementTree as ET
path, desktop_id, version = sys.argv[1:]
root = ET.parse(path).getroot()
problems = []
cid = root.findtext("id")
if os.path.basename(path) != f"{cid}.metainfo.xml":
    problems.append(f"file name {os.path.basename(path)} does not match id {cid}")
launchables = [l.text for l in root.findall("launchable") if l.get("type") == "desktop-id"]
if launchables != [desktop_id]:
    problems.append(f"desktop-id launchables {launchables}, expected [{desktop_id!r}]")
binaries = [b.text for b in root.findall("provides/binary")]
if binaries != [desktop_id.removesuffix(".desktop")]:
    problems.append(f"provided binaries {binaries}")
releases = [r.get("version") for r in root.findall("releases/release")]
if not releases or releases[0] != version:
    problems.append(f"newest release is {releases[:1]}, expected {version!r}")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
    then pass "$metainfo: id, launchable, binary, release $version"
    else fail "$metainfo does not match the install"; fi
fi

# AppStream's own view of the install: validate-tree reads a whole file system root, so give it
# one with only our metainfo and desktop entry, not whatever else the machine has installed.
if [ -n "${metainfo:-}" ] && [ -f "$desktop" ]; then
    tree=$(mktemp -d)
    mkdir -p "$tree/usr/share/metainfo" "$tree/usr/share/applications"
    cp "$metainfo" "$tree/usr/share/metainfo/"
    cp "$desktop" "$tree/usr/share/applications/"
    if appstreamcli validate-tree --no-net --explain --strict "$tree"; then
        pass "appstreamcli validate-tree"
    else
        fail "appstreamcli validate-tree"
    fi
    rm -rf "$tree"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed under $prefix" >&2
    exit 1
fi
echo "all checks passed under $prefix"
