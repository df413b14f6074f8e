#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo: the whole snapshot life
# cycle against the embedded Gateway emulator.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="$("$root/scripts/build.sh" normal | tail -n 1)"
exec "$dir/bin/zusnap" demo "$@"
