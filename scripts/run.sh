#!/usr/bin/env bash
# Sets up, builds and starts the application. Without a display it starts a
# virtual one (Xvfb with a window manager and a compositor) and says so; what
# it started ends when the application does.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh"
app="$here/build/vantorel"
started=()
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the application on a virtual X display (Xvfb :77, 1920x1080, openbox, xcompmgr)."
  trap stop_started EXIT
  Xvfb :77 -screen 0 1920x1080x24 +extension RANDR -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  export DISPLAY=:77
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox >/dev/null 2>&1 &
  started+=($!)
  xcompmgr >/dev/null 2>&1 &
  started+=($!)
fi
cmd=("$app")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then cmd=(dbus-run-session -- "$app"); fi
if [ ${#started[@]} -eq 0 ]; then exec "${cmd[@]}"; fi
# Not exec: the display and its helpers must end after the application.
"${cmd[@]}" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM HUP
status=0
wait "$child" || status=$?
# A signal the trap passed on ends the first wait early: wait for the end itself.
while kill -0 "$child" 2>/dev/null; do
  status=0
  wait "$child" || status=$?
done
exit "$status"
