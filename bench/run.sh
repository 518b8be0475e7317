#!/usr/bin/env bash
# Builds and runs the benchmarks inside the private test desktop.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
ninja -C "$here/build" >/dev/null
export XDG_DATA_HOME=$(mktemp -d) XDG_STATE_HOME=$(mktemp -d) XDG_CONFIG_HOME=$(mktemp -d)
for b in "$here"/build/bench/*_bench; do
  [ -x "$b" ] || continue
  if [ $# -gt 0 ] && [[ "$(basename "$b")" != *"$1"* ]]; then continue; fi
  echo "== $(basename "$b")"
  "$here/tests/support/desktop.sh" "$b"
done
