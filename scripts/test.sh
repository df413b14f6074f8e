#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Usage: scripts/test.sh [normal|sanitize|all]   (default: all)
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
  all) run normal; run sanitize ;;
  *) echo "usage: $0 [normal|sanitize|all]" >&2; exit 1 ;;
esac
