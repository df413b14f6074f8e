#!/usr/bin/env bash
# Builds the project. Usage: scripts/build.sh [normal|sanitize] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-normal}"
shift || true
case "$kind" in
  normal) dir="$root/build"; flags=(-DZU_SANITIZE=OFF) ;;
  sanitize) dir="$root/build-sanitize"; flags=(-DZU_SANITIZE=ON -DZU_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [normal|sanitize]" >&2; exit 1 ;;
esac
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
echo "$dir"
