#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need,
# and only those that are missing. Needs root (or sudo) when it installs.
set -euo pipefail

PACKAGES=(
  g++ clang libclang-rt-14-dev cmake make
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libssl-dev valgrind zsh
  qt6-base-dev libqt6opengl6-dev qt6-translations-l10n
  qt6-charts-dev qt6-svg-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-wine
  xvfb xauth xdotool imagemagick
  dpkg-dev desktop-file-utils lintian file
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
