#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail

# Node.js is checked first, before minutes of apt-get: the front end's build tools (Vite 8) need
# 20.19 or later on the 20 line, or 22.12 or later, and Debian 12's own nodejs package is 18, so no
# package of Debian's archive can serve and none is installed from here.
node_version=$(node -p process.versions.node 2>/dev/null || true)
node_ok=false
if [[ "$node_version" =~ ^([0-9]+)\.([0-9]+)\. ]]; then
  major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  if { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; } || { [ "$major" -eq 22 ] && [ "$minor" -ge 12 ]; } \
     || [ "$major" -ge 23 ]; then
    node_ok=true
  fi
fi
npm_found=true
command -v npm >/dev/null 2>&1 || npm_found=false
if ! $node_ok || ! $npm_found; then
  found="${node_version:-no node}"
  $npm_found || found="$found, no npm"
  echo "install-deps: Node.js 20.19 or later (or 22.12 or later) with npm is needed on PATH; found: $found." >&2
  echo "Debian 12's own nodejs package (18) is too old for the front end's build tools (Vite 8)." >&2
  echo "Install a newer Node.js first, for example NodeSource's nodejs 20 or 22 package for Debian, then run this again." >&2
  exit 1
fi

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev nlohmann-json3-dev libasio-dev libssl-dev zlib1g-dev libarchive-dev
  libbrotli-dev libsodium-dev libicu-dev libfmt-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  openjdk-17-jdk-headless libgoogle-gson-java python3 python3-fonttools python3-brotli jq openssl zstd curl ccache minisign
  xvfb openbox imagemagick xauth x11-utils wmctrl libxtst-dev chromium fonts-noto-color-emoji
  dnsmasq-base g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest wine64 libz-mingw-w64-dev dpkg-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps: these packages are missing and need root (or sudo) to install: ${missing[*]}" >&2
      exit 1
    fi
    SUDO=sudo
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
