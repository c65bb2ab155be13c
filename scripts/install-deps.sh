#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev nlohmann-json3-dev libasio-dev libssl-dev zlib1g-dev libarchive-dev
  libbrotli-dev libsodium-dev libicu-dev libfmt-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  openjdk-17-jdk-headless libgoogle-gson-java python3 jq openssl zstd curl ccache minisign
  xvfb openbox imagemagick xauth x11-utils wmctrl chromium nodejs
  dnsmasq-base g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest wine64 libz-mingw-w64-dev dpkg-dev
)
# The machine's Node.js (20, from NodeSource) carries its own npm and conflicts with Debian's npm
# package, so that one is asked for only where no npm exists at all.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
