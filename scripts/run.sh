#!/usr/bin/env bash
# Sets up, builds and starts the application. Without a display it starts a
# virtual one (Xvfb with a window manager and a compositor) and says so.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh"
app="$here/build/vantorel"
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the application on a virtual X display (Xvfb :77, 1920x1080, openbox, xcompmgr)."
  Xvfb :77 -screen 0 1920x1080x24 +extension RANDR -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:77
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox >/dev/null 2>&1 &
  xcompmgr >/dev/null 2>&1 &
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$app"
fi
exec "$app"
