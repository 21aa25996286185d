#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the command-line tool, makes a sample disk
# image and runs the main job on it: list the drive and its volumes, undelete files
# from the FAT32 and NTFS volumes, carve files from raw bytes, then lose the partition
# table of a copy and find and repair it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 2 --target kestrafind-cli ntfs_fixture_tool

rm -rf demo
mkdir -p demo
bash scripts/make-sample-image.sh demo/sample.img
cli=build/kestrafind-cli
step() { printf '\n== %s\n' "$*"; }

step "Drives and volumes of the sample image"
"$cli" devices --image demo/sample.img

step "Deleted files on the FAT32 volume, recovered into demo/fat"
"$cli" scan --method fat --partition 1 --recover demo/fat demo/sample.img

step "Deleted files on the NTFS volume, recovered into demo/ntfs"
"$cli" scan --method ntfs --partition 2 --recover demo/ntfs demo/sample.img

step "Deep scan of the FAT32 volume: files carved by their signatures into demo/raw"
"$cli" scan --method raw --partition 1 --save demo/raw.sav --recover demo/raw demo/sample.img
step "The saved deep scan, opened again"
"$cli" load demo/raw.sav

step "A copy of the disk loses its partition table"
cp --sparse=always demo/sample.img demo/lost.img
dd if=/dev/zero of=demo/lost.img bs=1 seek=446 count=64 conv=notrunc status=none
"$cli" devices --image demo/lost.img | sed -n '/Volumes/,$p' | head -3
step "Searching the copy for lost partitions"
"$cli" partitions demo/lost.img
step "Writing them back (the old sector 0 is saved to demo/mbr-backup.bin first)"
"$cli" partitions --repair --yes --backup demo/mbr-backup.bin demo/lost.img
"$cli" devices --image demo/lost.img | sed -n '/Volumes/,$p' | head -3
