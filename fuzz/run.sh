#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for a while.
#   fuzz/run.sh [seconds per target, default 120]
# The build tree is build-fuzz/ (or $VELDRIX_FUZZ_BUILD_DIR); each target's corpus grows under it.
# Any input that breaks a target is saved in fuzz/regressions/<target>/ and is read back as a seed
# on the next run, so a fix is checked against it.
set -euo pipefail

seconds="${1:-120}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELDRIX_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
jobs="${VELDRIX_FUZZ_JOBS:-2}"
targets=(fuzz_build_command fuzz_update_commands fuzz_format_response)

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DVELDRIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$jobs"

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    regressions="$repo/fuzz/regressions/$target"
    mkdir -p "$corpus" "$regressions"
    echo "== $target for ${seconds}s"
    if ! "$build/fuzz/$target" "$corpus" "$regressions" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$regressions/" \
        2>"$build/$target.log"; then
        echo "!! $target failed; input saved in $regressions/, log in $build/$target.log"
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^Done ' "$build/$target.log" || true
done
exit "$status"
