#!/usr/bin/env bash
# Redraws the application's images into resources/images, its desktop icons into
# resources/icons, and rewrites resources/images.qrc. Needs the fonts of
# scripts/install-deps.sh (Liberation, Noto CJK, Noto Arabic). Usage: scripts/gen_images.sh [BUILD_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" -j2 kf_gen_images
rm -rf "$root/resources/images" "$root/resources/icons"
QT_QPA_PLATFORM=offscreen "$build/tools/kf_gen_images" "$root/resources"
