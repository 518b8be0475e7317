#!/usr/bin/env bash
# Sets up, builds and runs every test: the native suites inside a private
# desktop (X server, window manager, sound server, keyring), then the pages'.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh"
jobs=$(nproc)
(cd "$here/build" && "$here/tests/support/desktop.sh" ctest --output-on-failure -j"$jobs" --timeout 600)
if [ -f "$here/ui/package.json" ]; then
  (cd "$here/ui" && npm test && npm run e2e)
fi
