#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds a release and makes the Debian package
# build-pkg/kestrafind_VERSION_ARCH.deb, then checks it with lintian.
# Install it with: apt install ./build-pkg/kestrafind_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Debian's hardening flags (fortify, stack protector, relro and bind-now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake does not read CPPFLAGS (where _FORTIFY_SOURCE is).
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKF_BUILD_TESTS=OFF -DKF_BUILD_BENCH=OFF
cmake --build build-pkg -j 2
(cd build-pkg && cpack -G DEB)
deb="$(ls build-pkg/kestrafind_*.deb)"
# What lintian still says is listed in packaging/README.md; none of it stops the install.
lintian --no-tag-display-limit "$deb" || true
echo "package: $deb"
