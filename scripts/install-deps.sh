#!/usr/bin/env bash
# Installs every build, test and demo dependency from Debian packages. Safe to re-run.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools libqt6svg6
    libblkid-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    nasm qemu-system-x86
    dosfstools mtools ntfs-3g ntfs-3g-dev fdisk util-linux gdisk exfatprogs e2fsprogs
    python3 python3-pil
    zlib1g-dev libjpeg62-turbo-dev gzip bzip2 xz-utils zip sqlite3
    fonts-liberation2 fonts-noto-core fonts-noto-cjk fonts-dejavu-core
    xvfb xauth
    desktop-file-utils appstream lintian man-db libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: everything is installed"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root to install: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
