#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: prints nothing and changes nothing when every package is present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ ccache clang libclang-rt-14-dev
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-image-formats-plugins
  qt6-qpa-plugins qt6-translations-l10n
  fonts-dejavu-core lilypond-fonts
  mosquitto mosquitto-clients libmosquitto-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice gstreamer1.0-tools
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  xvfb xauth libxtst-dev dbus-daemon openssl python3 libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libx11-dev libxext-dev libxss-dev
  # Wayland: Qt's platform for it, its native handles (private headers), the idle-inhibit
  # protocol's client code (wayland-scanner), and headless compositors with an idle watch and
  # screenshots for the tests (cage needs the Xwayland binary to start).
  qt6-wayland qt6-base-private-dev wayland-protocols libwayland-dev libwayland-bin
  sway cage swayidle grim xwayland
  # The Debian package and its manual pages (make package, the package test).
  help2man dpkg-dev file desktop-file-utils appstream
)
# lintian is left out (it is large); the package test runs it where it is installed.

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "Packages installed."
