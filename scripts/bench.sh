#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints the batch table.
# Usage: scripts/bench.sh [N...]   (default: 1 10 100 1000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >/dev/null
dir="${ZU_BENCH_BUILD_DIR:-$root/build-bench}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZU_SANITIZE=OFF -DZU_BUILD_TESTS=OFF \
  -DZU_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target bench_batch >/dev/null
echo "machine: $(nproc) cores, $(uname -sr)"
# The whole table stays within a few minutes; a stuck emulator must not hang CI.
timeout 600 "$dir/bin/bench_batch" "$@"
