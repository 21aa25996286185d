#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the command-line tool, makes a sample disk
# image and runs the main job on it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 2 --target kestrafind-cli

mkdir -p demo
bash scripts/make-sample-image.sh demo/sample.img
cli=build/kestrafind-cli

echo
echo "== Drives and volumes of the sample image"
"$cli" devices --image demo/sample.img
