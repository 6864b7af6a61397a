#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the launcher.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qcoro-qt6-dev libssl-dev
    libgtest-dev libgmock-dev
    unzip zip curl python3 procps fonts-dejavu-core openssl
    godot3-server xvfb xauth x11-utils xdotool desktop-file-utils
    clang libclang-rt-14-dev
    lintian appstream file dpkg-dev
    godot3 openbox imagemagick xclip dbus
    libxcb1-dev libfontconfig-dev weston xwayland qt6-wayland
    gnome-shell gjs kwin-wayland kwin-style-breeze dunst
    at-spi2-core gir1.2-atspi-2.0 python3-gi gir1.2-gtk-4.0 dbus-daemon
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
