#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Usage: scripts/test.sh [normal|sanitize|all]   (default: all: both builds' tests,
# valgrind memcheck on the end-to-end tests, and a bounded fuzzing run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
run() {
  local kind="$1" dir
  dir="$("$root/scripts/build.sh" "$kind" | tail -n 1)"
  echo "== tests ($kind build) =="
  # Sanitizer reports fail the run; leaks included.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}
case "${1:-all}" in
  normal) run normal ;;
  sanitize) run sanitize ;;
  all)
    run normal
    echo "== valgrind memcheck (end-to-end, storage and REST client tests) =="
    "$root/scripts/valgrind.sh" "$root/build"
    echo "== fuzzing (20 s per target) =="
    "$root/scripts/fuzz.sh" 20
    run sanitize
    ;;
  *) echo "usage: $0 [normal|sanitize|all]" >&2; exit 1 ;;
esac
