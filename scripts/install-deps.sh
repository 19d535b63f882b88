#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run Quillcourier.
# Non-interactive and idempotent; returns at once when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libsodium-dev libssl-dev libsqlite3-dev openssl ca-certificates
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-ipafont-mincho fonts-ipafont-gothic
  xvfb xauth x11-apps netpbm
  curl ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
