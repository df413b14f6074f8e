#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time from its seed corpus. Non-zero exit on any finding.
# Usage: scripts/fuzz.sh [seconds per target] [target...]   (default: 20, all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
shift || true
ZU_WITH_FUZZ=1 "$root/scripts/install-deps.sh"
dir="${ZU_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZU_BUILD_FUZZ=ON -DZU_BUILD_TESTS=OFF -DZU_BUILD_BENCH=OFF -DZU_SANITIZE=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_parser fuzz_metadata fuzz_vmware fuzz_inquiry fuzz_error_response
           fuzz_gateway_answers)
fi
# New inputs found in this run go to a scratch corpus; the committed seeds
# stay as they are.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/${t#fuzz_}"
  mkdir -p "$work/$t"
  echo "== $t: ${seconds}s =="
  # -max_len bounds one input, -rss_limit_mb and -malloc_limit_mb bound memory,
  # -timeout flags a single input that takes more than 10 s.
  if ! (cd "$work" && "$dir/bin/$t" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=1024 \
          -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
          -artifact_prefix="$work/$t-" "$work/$t" "$seeds" 2>"$work/$t.log"); then
    tail -n 60 "$work/$t.log"
    for a in "$work/$t"-*; do
      [ -e "$a" ] || continue
      mkdir -p "$dir/artifacts"
      cp "$a" "$dir/artifacts/"
      echo "$t: finding kept in $dir/artifacts/$(basename "$a")"
    done
    failed+=("$t")
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$t.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
