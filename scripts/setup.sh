#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: a
# package already present is not fetched again, so a warm machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libjpeg62-turbo-dev libicu-dev libsqlite3-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  qt6-qpa-plugins
  libfreetype-dev libfontconfig-dev
  fonts-liberation fonts-liberation2 fonts-dejavu-core fontconfig
  xauth xvfb
  poppler-utils
  python3 libxml2-utils python3-dbfread python3-fonttools
  chromium
  libxml2-dev
  qpdf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
