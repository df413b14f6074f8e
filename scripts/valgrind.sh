#!/usr/bin/env bash
# Runs the end-to-end, storage and REST client test programs of the normal
# build under valgrind memcheck: any invalid access or any definite or
# indirect leak fails the run. The programs run side by side, each bounded.
# Usage: scripts/valgrind.sh [build dir]   (default: the normal build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-}"
if [ -z "$dir" ]; then
  dir="$("$root/scripts/build.sh" normal | tail -n 1)"
fi
command -v valgrind >/dev/null || { echo "valgrind: not installed" >&2; exit 1; }
programs=(e2e_lifecycle_test e2e_command_loop_test storage_gateway_test restclient_test
          storage_text_test)
jobs="$(nproc 2>/dev/null || echo 2)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
limit="${ZU_VALGRIND_TIMEOUT:-900}"
run_one() {
  local p="$1"
  timeout "$limit" valgrind --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    --num-callers=30 --suppressions="$root/scripts/valgrind.supp" \
    "$dir/bin/$p" --gtest_brief=1 >"$logs/$p.log" 2>&1
}
pids=()
failed=()
running=0
for p in "${programs[@]}"; do
  [ -x "$dir/bin/$p" ] || { echo "valgrind: $dir/bin/$p missing" >&2; exit 1; }
  run_one "$p" &
  pids+=("$!:$p")
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
for entry in "${pids[@]}"; do
  pid="${entry%%:*}"
  p="${entry#*:}"
  if wait "$pid"; then
    echo "valgrind: $p clean"
  else
    failed+=("$p")
    echo "valgrind: $p FAILED"
    grep -E '^==[0-9]+==' "$logs/$p.log" | head -n 80 || tail -n 40 "$logs/$p.log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind: errors in ${failed[*]}" >&2
  exit 1
fi
