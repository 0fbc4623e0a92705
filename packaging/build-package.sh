#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian source package and the binary package of the source tree SOURCE_DIR with
# Debian's own tool, dpkg-buildpackage (unsigned, from debian/), into OUT_DIR:
#
#   veldrix-bt-config_VERSION.dsc, veldrix-bt-config_VERSION.tar.xz   the source package
#   veldrix-bt-config_VERSION_ARCH.deb                                the package to install
#   veldrix-bt-config-dbgsym_VERSION_ARCH.deb                         its debugging symbols
#   veldrix-bt-config_VERSION_ARCH.buildinfo, .changes                what was built, and how
#
#   packaging/build-package.sh SOURCE_DIR OUT_DIR
#
# dpkg-buildpackage writes its results into the folder above the source tree it builds, and packs
# that whole tree into the source package. So the sources are first copied to
# OUT_DIR/veldrix-bt-config-VERSION/, and the results land in OUT_DIR, not beside the checkout. The
# copy holds what Git tracks (as the work tree has it) and new files that Git does not ignore, as
# packaging/check-spdx.sh lists them; outside Git (an unpacked source package), every file but
# the build trees. The copy goes once the build succeeded; after a failure it stays, with the log.
#
# The files of an earlier build in OUT_DIR go first. JOBS (default: the number of processors) compile jobs run at once.
# Needs dpkg-dev, debhelper and the Build-Depends of debian/control (`make deps` installs them).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE_DIR OUT_DIR" >&2
    exit 2
fi
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
case $out/ in
    "$src"/debian/* | "$src"/) echo "$0: OUT_DIR may not be the source tree or inside debian/" >&2; exit 2 ;;
esac
name=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
tree=$out/$name-$version

# What an earlier run left (its files all start with the package's name), and nothing else.
rm -rf "$out/$name"[-_]*

# The files of the source tree, NUL-separated, relative to it.
list_files() {
    if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$src" ls-files -z --cached --others --exclude-standard
    else
        (cd "$src" && find . \( -path ./.git -o -path './build*' -o -name __pycache__ \) -prune \
            -o \( -type f -o -type l \) -print0 | sed -z 's|^\./||')
    fi
}
mkdir "$tree"
list_files | sort -zu | (cd "$src" && while IFS= read -r -d '' f; do
    # Tracked but deleted in the work tree: not part of it.
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
done) | tar -C "$src" --null --no-recursion -T - -cf - | tar -C "$tree" -xf -

# The package. -J: parallel compile jobs for debhelper, nothing else in parallel.
(cd "$tree" && dpkg-buildpackage --no-sign -J"${JOBS:-$(nproc)}")

rm -rf "$tree"
echo "built in $out:"
ls -1 "$out"
