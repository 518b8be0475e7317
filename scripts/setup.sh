#!/usr/bin/env bash
# Installs every Debian and npm package that the build, the application and the tests need.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev libxrandr-dev libxext-dev libxfixes-dev libxdamage-dev libxtst-dev
  libpulse-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libx264-dev libyuv-dev
  libcurl4-openssl-dev libidn2-dev uuid-dev nlohmann-json3-dev libarchive-dev libbrotli-dev libpng-dev
  libsodium-dev libsecret-1-dev libpcre2-dev libutf8proc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils openbox xcompmgr
  pulseaudio pulseaudio-utils sox espeak-ng ffmpeg wmctrl
  dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core libatspi2.0-dev
  chromium python3-onnx python3-numpy imagemagick openssl fonts-noto-color-emoji
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm projects: the pages (ui/) and the native libraries taken from npm (deps/*/).
for dir in "$here/ui" "$here"/deps/*/; do
  [ -f "$dir/package.json" ] || continue
  # Some packages list optional platform packages that npm ci reports as missing
  # from the lock file; npm install takes the same locked versions then.
  (cd "$dir" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] ||
    npm ci --no-audit --no-fund --loglevel=error 2>/dev/null ||
    npm install --no-audit --no-fund --no-save --loglevel=error; })
done
