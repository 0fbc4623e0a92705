#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian source package and the package of the source tree SOURCE_DIR as `make package`
# does (packaging/build-package.sh), into OUT_DIR, and checks them:
#   - the source package (.dsc and its tarball) and the package (.deb) are there, of VERSION;
#   - the package holds the program and the documents a user reads (the copyright file, the
#     changelog, the manual page, the licence), and installs the executable, the desktop entry,
#     the icon and the metainfo where a desktop looks for them (packaging/check-install-tree.sh
#     on the unpacked package);
#   - its Depends name the Qt libraries the program links (from ${shlibs:Depends}) and the Qt
#     platform plugins, which no library check can see;
#   - Debian's lintian, at every level (info, pedantic, experimental, and overridden tags), on the
#     .dsc and the .deb: any E: (error) or W: (warning) line fails, and so does any hardening tag
#     at any level. A tag that is wrong for this package is overridden in debian/, with the reason
#     beside it;
#   - hardening-check on the executable as the package installs it: PIE, stack protector, fortify,
#     read-only relocations (RELRO) and immediate binding (BIND_NOW) must each say "yes", stack
#     clash protection not "no"; and every compilation unit of the executable was compiled with
#     stack clash protection and control flow protection (the debugging symbols' record of the
#     compiler's options).
#
#   packaging/check-package.sh SOURCE_DIR OUT_DIR VERSION
#
# The build's log is OUT_DIR.log, lintian's report OUT_DIR.lintian, hardening-check's
# OUT_DIR.hardening; all three are shown.
#
# lintian warns when it runs as root ("running with root privileges is not recommended!": it
# unpacks packages that may be hostile). As root (CI runs `make test` as root), it runs here as
# the user nobody, on a copy of the packages that nobody can read, so that warning does not
# arise instead of being filtered out.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 SOURCE_DIR OUT_DIR VERSION" >&2
    exit 2
fi
src=$1
out=$2
version=$3
name=veldrix-bt-config
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)

for tool in dpkg-buildpackage dh lintian hardening-check; do
    command -v "$tool" >/dev/null \
        || { echo "FAIL: $tool not found (Debian packages dpkg-dev, debhelper, lintian, devscripts)" >&2; exit 1; }
done

# The packages.
log=$out.log
mkdir -p "$out"
if ! bash "$here/build-package.sh" "$src" "$out" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "FAIL: the package did not build (the whole log: $log)" >&2
    exit 1
fi
echo "built (log: $log):"
ls -1 "$out"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok:   $*"
}

dsc=$out/${name}_$version.dsc
deb=$out/${name}_${version}_$arch.deb
for f in "$dsc" "$deb"; do
    [ -f "$f" ] || { echo "FAIL: no $f" >&2; exit 1; }
done
tarball=$(sed -n "s/^ [0-9a-f]\{32\} [0-9]* \(${name}_$version\.tar\.[a-z0-9]*\)$/\1/p" "$dsc")
if [ -n "$tarball" ] && [ -f "$out/$tarball" ]; then pass "source package $dsc with $tarball"
else fail "the source package $dsc names no tarball that is there ('$tarball')"; fi
if [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]; then pass "package $deb of $version"
else fail "the package's version is '$(dpkg-deb -f "$deb" Version)', not $version"; fi

# What it holds, and where it installs it.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for path in usr/bin/$name \
            usr/share/man/man1/$name.1.gz \
            usr/share/doc/$name/copyright \
            usr/share/doc/$name/changelog.gz \
            usr/share/doc/$name/LICENSE; do
    if [ -f "$root/$path" ]; then pass "/$path"
    else fail "the package has no /$path"; fi
done
if sh "$here/check-install-tree.sh" "$root/usr" "$version"; then pass "installed tree"
else fail "the installed tree (check-install-tree.sh above)"; fi

# The Qt libraries by the names of the packages that hold them on this release: Debian 12's
# libqt6core6, Debian 13's libqt6core6t64 (its 64-bit time transition renamed most libraries).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
qt_packages=
for library in libQt6Core.so.6 libQt6Widgets.so.6 libQt6DBus.so.6; do
    path=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/$library
    package=$(dpkg-query -S "$path" 2>/dev/null | sed -n '1s/:.*//p')
    if [ -n "$package" ]; then qt_packages="$qt_packages $package"
    else fail "no installed package holds $path"; fi
done
for dependency in $qt_packages qt6-qpa-plugins; do
    if printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$dependency\( \|$\)"; then pass "Depends names $dependency"
    else fail "Depends does not name $dependency"; fi
done

# lintian: every level shown. It exits non-zero on an error of its own; the tags are read here.
report=$out.lintian
lintian_options="--display-info --display-experimental --pedantic --show-overrides --fail-on none"
status=0
if [ "$(id -u)" = 0 ]; then
    copy=$(mktemp -d)
    trap 'rm -rf "$root" "$copy"' EXIT
    chmod 755 "$copy"
    cp "$dsc" "$out/$tarball" "$deb" "$copy/"
    chmod 644 "$copy"/*
    # shellcheck disable=SC2086
    (cd "$copy" && setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
        lintian $lintian_options "$copy/${dsc##*/}" "$copy/${deb##*/}") >"$report" 2>&1 || status=$?
else
    # shellcheck disable=SC2086
    lintian $lintian_options "$dsc" "$deb" >"$report" 2>&1 || status=$?
fi
echo "lintian $lintian_options (on ${dsc##*/} and ${deb##*/}):"
cat "$report"
if [ "$status" -ne 0 ]; then
    fail "lintian exited with status $status"
fi
if grep -q '^[EW]: ' "$report"; then
    fail "lintian reports errors or warnings (E:/W: lines above)"
fi
if grep -v '^O: ' "$report" | grep -q ' hardening-'; then
    fail "lintian reports a hardening tag (above)"
fi
if [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$report" && ! grep -v '^O: ' "$report" | grep -q ' hardening-'; then
    pass "lintian: no error, no warning, no hardening tag"
fi

# The override of hardening-no-fortify-functions (debian/veldrix-bt-config.lintian-overrides)
# holds only while the one function lintian counts that the executable calls unchecked is the
# bell's poll(), proven in bounds while compiling.
functions=/usr/share/lintian/data/binaries/hardened-functions
if [ -f "$functions" ]; then
    grep -v '^#' "$functions" | grep . | sort -u >"$root.counted"
    counted=$(readelf --dyn-syms --wide "$root/usr/bin/$name" \
              | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u | comm -12 "$root.counted" - \
              | tr '\n' ' ')
    rm -f "$root.counted"
    if [ "$counted" = "poll " ]; then pass "lintian counts poll() alone as unchecked, as its override says"
    else fail "the functions lintian counts as unchecked are now '$counted', not poll() alone: see the override's reason"; fi
else
    fail "no $functions: lintian's list of fortified functions has moved"
fi

# hardening-check. Two of its checks cannot say "yes" for this package, whatever it is built with:
#   - Control flow integrity looks for the x86 IBT and SHSTK property note, which the linker
#     writes only when every object it links has it, and the start files of Debian's glibc (Scrt1.o,
#     crti.o, crtn.o, on Debian 12 and 13) are built without it;
#   - Stack clash protection looks for the probing loop that GCC emits only in a function whose
#     frame may pass a page, and says "unknown" when no function has one.
# So control flow protection is left to the next check (and Debian 13's Branch Protection, of arm64,
# is left out on other architectures), and "unknown" passes for stack clash protection.
hardening=$out.hardening
hardening_status=0
hardening_options="--verbose --nocfprotection"
if [ "$arch" != arm64 ] && hardening-check --help 2>&1 | grep -q nobranchprotection; then
    hardening_options="$hardening_options --nobranchprotection"
fi
# shellcheck disable=SC2086
hardening-check $hardening_options "$root/usr/bin/$name" >"$hardening" 2>&1 || hardening_status=$?
sed -i "s|$root||" "$hardening"
cat "$hardening"
if [ "$hardening_status" -ne 0 ]; then
    fail "hardening-check exited with status $hardening_status"
fi
for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
               "Read-only relocations" "Immediate binding"; do
    if grep -q "^ $feature: yes" "$hardening"; then pass "hardening-check: $feature"
    else fail "hardening-check: $feature is not 'yes'"; fi
done
if grep -q "^ Stack clash protection: \(yes\|unknown\)" "$hardening"; then pass "hardening-check: Stack clash protection not 'no'"
else fail "hardening-check: Stack clash protection is neither 'yes' nor 'unknown'"; fi
case $arch in
    arm64) if grep -q "^ Branch Protection: yes" "$hardening"; then pass "hardening-check: Branch Protection"
           else fail "hardening-check: Branch Protection is not 'yes'"; fi ;;
esac

# Stack clash protection and control flow protection as the compiler was asked for them: GCC records
# its options in each compilation unit's debugging information (DW_AT_producer), which the
# debugging symbols' package holds. Every unit of the executable was compiled with
# -fstack-clash-protection and, on amd64, -fcf-protection (arm64: -mbranch-protection=standard).
dbgsym=$out/${name}-dbgsym_${version}_$arch.deb
case $arch in
    amd64) protections="-fstack-clash-protection -fcf-protection" ;;
    arm64) protections="-fstack-clash-protection -mbranch-protection=standard" ;;
    *) protections="-fstack-clash-protection" ;;
esac
if [ ! -f "$dbgsym" ]; then
    fail "no $dbgsym, whose debugging information says how each unit was compiled"
else
    debug_root=$(mktemp -d)
    dpkg-deb -x "$dbgsym" "$debug_root"
    build_id=$(readelf --notes "$root/usr/bin/$name" | sed -n 's/^ *Build ID: *//p')
    debug=$debug_root/usr/lib/debug/.build-id/$(printf '%s' "$build_id" | cut -c1-2)/$(printf '%s' "$build_id" | cut -c3-).debug
    if [ -z "$build_id" ] || [ ! -f "$debug" ]; then
        fail "the debugging symbols hold no $debug for the executable's build id '$build_id'"
    else
        readelf --debug-dump=info --dwarf-depth=1 "$debug" 2>/dev/null \
            | sed -n 's/^ *<[0-9a-f]*> *DW_AT_producer *:.*: \(GNU .*\)$/\1/p' >"$debug_root.producers"
        units=$(wc -l <"$debug_root.producers")
        if [ "$units" -eq 0 ]; then
            fail "no compilation unit in $debug names its compiler's options"
        fi
        for flag in $protections; do
            without=$(grep -c -v -e " $flag\( \|=\|$\)" "$debug_root.producers" || true)
            if [ "$units" -gt 0 ] && [ "$without" -eq 0 ]; then pass "all $units compilation units built with $flag"
            else fail "$without of $units compilation units built without $flag"; fi
        done
        rm -f "$debug_root.producers"
    fi
    rm -rf "$debug_root"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the packages pass"
