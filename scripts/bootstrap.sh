#!/usr/bin/env bash
# Installs every system package Wrenly builds, runs and tests with, then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PKGS=(build-essential g++ cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  libxdo-dev libx11-dev libxi-dev libsecret-1-dev libbrotli-dev brotli libcurl4-openssl-dev
  nlohmann-json3-dev libssl-dev libicu-dev libdbus-1-dev libfmt-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang-16 libclang-rt-16-dev)
RUN_PKGS=(webkit2gtk-driver xvfb xauth openbox trayer wmctrl xdotool xclip wl-clipboard imagemagick x11-utils
  gnome-keyring libsecret-tools dbus dbus-x11 bubblewrap pkexec polkitd minisign zsh
  ca-certificates curl procps nodejs npm)

missing=()
for p in "${BUILD_PKGS[@]}" "${RUN_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian; only ask apt for them when no node is on PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Wrenly needs these packages. Install them with:"
    echo "  sudo apt-get install ${missing[*]}"
    exit 1
  fi
fi

if [[ ! -d frontend/node_modules ]] || [[ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
