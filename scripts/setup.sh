#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing ZEPHLOGO need; with `bench`,
# also those bench_maker's anchors and photographs need (libvips' and Pillow's programs, the
# photographs of scikit-image), which no test uses.
set -euo pipefail

packages=(
    cmake ninja-build g++ ccache pkg-config libimagequant-dev libvips-dev libcgif-dev libheif-dev zlib1g-dev libheif-examples time
    colord-data pngquant apngdis
    mmdebstrap mtools dosfstools strace fdisk dosbox qemu-utils qemu-system-common qemu-system-x86 fuse3 procps clang-14 libclang-rt-14-dev clang-format git
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins libgl-dev
    fonts-noto-cjk
    xvfb xdotool x11-apps x11-utils imagemagick xauth dbus-daemon libjpeg-turbo-progs openbox
    at-spi2-core gir1.2-atspi-2.0 python3-gi
    dpkg-dev lintian man-db bash-completion appstream desktop-file-utils
)
if [ "${1-}" = bench ]; then
    packages+=(libvips-tools python3-pil python3-skimage)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
