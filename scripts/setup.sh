#!/usr/bin/env bash
# Installs what building, running and testing need (Debian 12). Idempotent.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libqt6gui6
      libboost1.81-dev libssl-dev openssl libsqlite3-dev xvfb xauth fonts-dejavu-core fonts-liberation2
      libgl-dev curl qt6-svg-dev qt6-translations-l10n dpkg-dev desktop-file-utils
      libp11-kit-dev softhsm2 ccache faketime)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
