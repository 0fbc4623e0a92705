#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's `make test` on a fresh Debian machine of a given release: debootstrap a minimal
# system (apt and make, nothing that the README's commands install themselves), copy this
# checkout's HEAD into root's home in it (`git archive`), run `CI=true make test` there as .ci/run
# does, and print a summary last: the release, each ctest run's passed and failed counts, the names
# of the failures, and how long each step took.
#
#   tools/fresh-machine.sh [--keep] [--dir DIR] [--release-only] bookworm|trixie|sid
#
# Run as root on any Debian machine. The system is debootstrapped from the Debian archive that this
# machine's apt already uses (its sources), so nothing else is reached. It lives in DIR (default
# /var/tmp/veldrix-fresh-RELEASE): without --keep it is deleted at the end; with --keep it stays,
# and the next run with --keep uses it again (the packages that `make deps` installed stay
# installed; the sources and build folders are laid anew), which saves debootstrap and the installs.
# What the system needs mounted (/proc, /sys, /dev, /dev/pts, /dev/shm and a tmpfs /tmp) is unmounted
# on any exit. The real BlueZ bed runs in it too: its QEMU guest boots the chroot's own kernel
# (linux-image-amd64, which `make deps` installs) on the chroot's root.
# --release-only leaves RELEASE-updates and RELEASE-security out of the system's sources: a Debian
# installed from the release's point release and not yet updated (its kernel and bluez as released);
# a kept system keeps the sources it was made with.
set -euo pipefail

usage() { echo "usage: $0 [--keep] [--dir DIR] [--release-only] bookworm|trixie|sid" >&2; exit 2; }

keep=0
release_only=0
dir=
release=
while [ $# -gt 0 ]; do
    case "$1" in
        --keep) keep=1 ;;
        --release-only) release_only=1 ;;
        --dir) [ $# -ge 2 ] || usage; dir=$2; shift ;;
        --dir=*) dir=${1#--dir=} ;;
        bookworm|trixie|sid) release=$1 ;;
        *) usage ;;
    esac
    shift
done
[ -n "$release" ] || usage
[ "$(id -u)" = 0 ] || { echo "$0: run as root (debootstrap, chroot and mounts need it)" >&2; exit 2; }
for tool in debootstrap git chroot mountpoint; do
    command -v "$tool" >/dev/null || { echo "$0: needs $tool (apt-get install debootstrap git)" >&2; exit 2; }
done

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --short HEAD)
dir=${dir:-/var/tmp/veldrix-fresh-$release}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root
logs=$dir/logs
mkdir -p "$logs"

# The Debian archive this machine's apt uses: the first deb822 source or sources.list line whose
# URI is a Debian archive (not its security archive), and the security archive beside it if any.
apt_uris() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' ' '\n'
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' "$f"
    done
}
mirror=$(apt_uris | grep -E '/debian/?$' | head -n1 || true)
security=$(apt_uris | grep -E '/debian-security/?$' | head -n1 || true)
[ -n "$mirror" ] || { echo "$0: no Debian archive in this machine's apt sources" >&2; exit 2; }
mirror=${mirror%/}
security=${security%/}

declare -A took
step_start=0
begin() { step_start=$(date +%s); echo "== $1 ($(date -u +%H:%M:%S) UTC)"; }
finish() { took[$1]=$(( $(date +%s) - step_start )); }
started=$(date +%s)

# Mounts, in order; unmounted in the reverse order on any exit, then the system deleted unless kept.
mounted=()
mount_in() { # mount_in TARGET MOUNT-ARGS...
    local target=$root$1; shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
    # Nothing mounted under it reaches this machine's own tree (a bind shares its source's
    # propagation group otherwise).
    mount --make-rslave "$target"
}
cleanup() {
    local rc=$? i
    for (( i=${#mounted[@]}-1; i>=0; i-- )); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
    done
    if [ "$keep" = 0 ] && [ -d "$root" ]; then
        # Only once nothing is mounted under it any more.
        if ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$keep" = 1 ] && [ -f "$root/.fresh-machine-ready" ]; then
    echo "== using the kept $release system in $root"
else
    rm -rf "$root"
    begin "debootstrap $release from $mirror"
    # minbase: dpkg, apt and the essential packages; make to start the README's command. The rest
    # (the compiler, Qt, the validators, QEMU, the kernel, ...) is `make deps`'s to install.
    debootstrap --variant=minbase --include=make "$release" "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 \
        || { tail -n 20 "$logs/debootstrap.log"; exit 1; }
    # Unstable has no -updates or -security suites. An archive's copy of it may be a snapshot whose
    # Release is past its Valid-Until date (debootstrap does not look at it; apt refuses it): say so,
    # and let the fresh system's apt take it, in that system's sources only.
    suites="$release $release-updates"
    [ "$release" = sid ] && { suites=$release; security=; }
    [ "$release_only" = 1 ] && { suites=$release; security=; }
    valid_until=$(sed -n 's/^Valid-Until: //p' "$root"/var/lib/apt/lists/*_dists_"${release}"_*Release 2>/dev/null | head -n1 || true)
    stale=
    if [ -n "$valid_until" ] && [ "$(date -d "$valid_until" +%s)" -lt "$(date +%s)" ]; then
        echo "== $mirror's $release Release was valid until $valid_until: the fresh system's apt takes it (Check-Valid-Until: no)"
        stale=1
    fi
    {
        echo "Types: deb"
        echo "URIs: $mirror"
        echo "Suites: $suites"
        echo "Components: main"
        echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
        [ -z "$stale" ] || echo "Check-Valid-Until: no"
        if [ -n "$security" ]; then
            echo
            echo "Types: deb"
            echo "URIs: $security"
            echo "Suites: $release-security"
            echo "Components: main"
            echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
        fi
    } >"$root/etc/apt/sources.list.d/debian.sources"
    rm -f "$root/etc/apt/sources.list"
    touch "$root/.fresh-machine-ready"
    finish debootstrap
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777 tmpfs
mount_in /tmp -t tmpfs -o mode=1777 tmpfs

# The sources: HEAD of this checkout, laid anew in root's home (with its build folders gone).
src=/root/veldrix-bt-config
rm -rf "${root:?}$src"
mkdir -p "$root$src"
git -C "$repo" archive --format=tar HEAD | tar -x -C "$root$src"

run_in() { chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI=true "$@"; }

begin "CI=true make test in $release (HEAD $commit), log $logs/make-test.log"
set +e
run_in bash -c "cd $src && make test" </dev/null >"$logs/make-test.log" 2>&1
make_rc=$?
set -e
finish make_test

# `make test` runs both ctest runs together; should it end with one only, the sanitizer half then
# runs here as well, so that the summary has both.
ctest_runs=$(grep -c '^Total Test time' "$logs/make-test.log" || true)
asan_rc=
if [ "$make_rc" != 0 ] && [ "$ctest_runs" = 1 ] && [ -f "$root$src/build-asan/CTestTestfile.cmake" ]; then
    begin "the sanitizer half after the failed Release run, log $logs/ctest-asan.log"
    set +e
    run_in bash -c "cd $src/build-asan && ctest --output-on-failure -LE soak" </dev/null >"$logs/ctest-asan.log" 2>&1
    asan_rc=$?
    set -e
    finish ctest_asan
fi

# The summary: one block per ctest run, from ctest's own closing lines.
summarize() { # summarize NAME LOG: every ctest run in LOG
    /usr/bin/awk -v name="$1" '
        /^cd [^ ]+ && ctest/ { name = "ctest in " $2 }
        /tests passed, .* tests failed out of/ {
            failed=$4; total=$NF; passed=total-failed
            printf "  %s: %d passed, %d failed (of %d)\n", name, passed, failed, total
        }
        /^Total Test time \(real\)/ { printf "    ctest time %s %s\n", $(NF-1), $NF }
        /The following tests FAILED:/ { inlist=1; next }
        inlist && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+/, ""); sub(/  +.*$/, ""); printf "    failed: %s\n", $0; next }
        inlist { inlist=0 }
    ' "$2"
}
fmt() { printf '%dm%02ds' $(( $1 / 60 )) $(( $1 % 60 )); }
{
    echo
    echo "== summary: Debian $release$([ "$release_only" = 1 ] && echo ", from the release alone") ($(. "$root/etc/os-release" && echo "$PRETTY_NAME")), HEAD $commit"
    [ -n "${took[debootstrap]:-}" ] && echo "  debootstrap: $(fmt "${took[debootstrap]}")"
    echo "  CI=true make test: exit $make_rc, $(fmt "${took[make_test]}") (log $logs/make-test.log)"
    if [ "$ctest_runs" = 0 ]; then
        echo "  no ctest run: the build or the format check failed first; the log's last lines:"
        tail -n 15 "$logs/make-test.log" | sed 's/^/    /'
    fi
    summarize "ctest" "$logs/make-test.log"
    if [ -n "$asan_rc" ]; then
        echo "  then ctest in build-asan by itself: exit $asan_rc, $(fmt "${took[ctest_asan]}") (log $logs/ctest-asan.log)"
        summarize "ctest in build-asan" "$logs/ctest-asan.log"
    fi
    echo "  total: $(fmt $(( $(date +%s) - started )))$([ "$keep" = 1 ] && echo ", system kept in $root")"
} | tee "$logs/summary.txt"

[ "$make_rc" = 0 ] && [ "${asan_rc:-0}" = 0 ]
