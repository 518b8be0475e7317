#!/usr/bin/env bash
# Runs a command inside a private desktop: a D-Bus session, an X server with
# RandR, a window manager and a compositor, a PulseAudio server with two null
# sinks ("sys" for system sound, "micsink" remapped into the "mic" source) and
# an unlocked keyring. Everything started here ends with the command.
#   tests/support/desktop.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${VANTOREL_IN_DBUS:-}" ]; then
  export VANTOREL_IN_DBUS=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d /tmp/vantorel-desktop.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${PULSE_PID:-}" ] && kill "$PULSE_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number itself and writes it once it
# listens, so parallel runs on one machine never race for a number. The waits
# are bounded only so that a server that never comes up fails the run loudly.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 1200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "desktop.sh: $what did not come up" >&2
  return 1
}
Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension RANDR -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for "the X server" grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
wait_for "the X server" xdpyinfo || { cat "$work/xvfb.log" >&2; exit 1; }
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
if command -v xcompmgr >/dev/null; then
  xcompmgr >"$work/xcompmgr.log" 2>&1 &
  pids+=($!)
fi

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Services the session bus starts on demand (the accessibility bus among
# them) keep their sockets in this desktop's runtime folder; with the bus
# daemon's own environment they would share one under the home folder with
# every other test desktop on the machine, and one desktop's end would take
# another's accessibility bus with it.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
  pids+=($!)
  wait_for "the accessibility bus" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
fi
if command -v pulseaudio >/dev/null; then
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --load=module-native-protocol-unix \
    --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
  PULSE_PID=$!
  wait_for "PulseAudio" pactl info || { cat "$work/pulse.log" >&2; exit 1; }
  pactl load-module module-null-sink sink_name=sys rate=48000 >/dev/null
  pactl load-module module-null-sink sink_name=micsink rate=48000 >/dev/null
  pactl load-module module-remap-source master=micsink.monitor source_name=mic >/dev/null
  pactl set-default-sink sys
  pactl set-default-source mic
fi

if command -v gnome-keyring-daemon >/dev/null; then
  # Its files in this desktop's folder: with the home folder's, items stored by one run (or
  # another desktop on the machine) would greet the next one's "fresh" profile.
  mkdir -p "$work/keyring-data"
  eval "$(printf %s vantorel-test | XDG_DATA_HOME="$work/keyring-data" gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi

"$@"
