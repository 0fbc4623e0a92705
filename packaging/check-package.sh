#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package of the build tree BUILD_DIR with CPack, as `make package` does but into
# BUILD_DIR/package-check, checks that it holds the program's documents, and runs Debian's lintian
# on it. Any E: (error) or W: (warning) line fails; a tag that is wrong for this package is
# overridden in packaging/lintian-overrides, with the reason. I: (info) lines are shown only.
#
#   packaging/check-package.sh BUILD_DIR [CPACK]
#
# lintian warns when it runs as root ("running with root privileges is not recommended!": it
# unpacks packages that may be hostile). As root (CI runs `make test` as root), it runs here as
# the user nobody, on a copy of the package that nobody can read, so that warning does not
# arise instead of being filtered out.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [CPACK]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
name=veldrix-bt-config
out=$build/package-check

command -v lintian >/dev/null || { echo "FAIL: lintian not found (Debian package lintian)" >&2; exit 1; }

# The package.
rm -rf "$out"
"$cpack" -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$build/package-check.log" 2>&1 \
    || { cat "$build/package-check.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
set -- "$out"/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "FAIL: cpack made no single .deb in $out: $*" >&2
    exit 1
fi
deb=$1
echo "package: $deb"

# The documents a user of the package reads (lintian asks for the copyright file, the changelog
# and the manual page, not for the licence itself).
failures=0
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/$name \
            usr/share/man/man1/$name.1.gz \
            usr/share/doc/$name/copyright \
            usr/share/doc/$name/changelog.Debian.gz \
            usr/share/doc/$name/LICENSE; do
    if printf '%s\n' "$contents" | grep -qxF "./$path"; then
        echo "ok:   /$path"
    else
        echo "FAIL: the package has no /$path" >&2
        failures=$((failures + 1))
    fi
done

# lintian: --fail-on makes it exit non-zero on an E: or W: tag; overridden tags are not shown
# (--show-overrides would show them, and then count them for --fail-on too).
lintian_options="--fail-on error,warning --display-info"
report=$build/package-check.lintian
status=0
if [ "$(id -u)" = 0 ]; then
    copy=$(mktemp -d)
    trap 'rm -rf "$copy"' EXIT
    chmod 755 "$copy"
    cp "$deb" "$copy/"
    chmod 644 "$copy/${deb##*/}"
    # shellcheck disable=SC2086
    (cd "$copy" && setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
        lintian $lintian_options "$copy/${deb##*/}") >"$report" 2>&1 || status=$?
else
    # shellcheck disable=SC2086
    lintian $lintian_options "$deb" >"$report" 2>&1 || status=$?
fi
cat "$report"
if grep -q '^[EW]: ' "$report"; then
    echo "FAIL: lintian reports errors or warnings (E:/W: lines above)" >&2
    failures=$((failures + 1))
elif [ "$status" -ne 0 ]; then
    echo "FAIL: lintian exited with status $status" >&2
    failures=$((failures + 1))
else
    echo "ok:   lintian: no E: or W: line"
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "the package passes"
