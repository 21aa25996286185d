#!/usr/bin/env bash
# Makes a small NTFS image with deleted files for the NTFS undelete demo: mkntfs, then
# the test tool that changes the volume through libntfs-3g (a real NTFS driver) writes
# and deletes a few files. Prints the files' SHA-256 sums to compare with what the scan
# recovers.
# Usage: scripts/make-ntfs-demo.sh [IMAGE]   (default: build/demo-ntfs.img)
# Needs the build's tests/ntfs_fixture_tool (ninja -C build ntfs_fixture_tool).
set -euo pipefail
build=${BUILD_DIR:-build}
tool=$build/tests/ntfs_fixture_tool
image=${1:-$build/demo-ntfs.img}
if [ ! -x "$tool" ]; then
    echo "make-ntfs-demo: $tool is missing; run: ninja -C $build ntfs_fixture_tool" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f "$image"
truncate -s 64M "$image"
mkntfs -q -F -Q -L Demo "$image" >/dev/null 2>&1
printf 'Shopping list: milk, bread, coffee\n' >"$work/notes.txt"
head -c 1500000 /dev/urandom >"$work/holiday.jpg"
for i in $(seq 1 3000); do echo "Quarterly report line $i: revenue up, costs down"; done >"$work/report.txt"
head -c 200000 /dev/urandom >"$work/keep.bin"

"$tool" "$image" <<COMMANDS
mkdir	/Photos
mkdir	/Old reports
compressdir	/Old reports
write	/notes.txt	$work/notes.txt
write	/Photos/holiday.jpg	$work/holiday.jpg
write	/Old reports/report 2024.txt	$work/report.txt
write	/Photos/still-here.bin	$work/keep.bin
delete	/notes.txt
delete	/Photos/holiday.jpg
delete	/Old reports/report 2024.txt
delete	/Old reports
COMMANDS

echo "made $image; deleted files:"
(cd "$work" && sha256sum notes.txt holiday.jpg report.txt | sed 's/report.txt/report 2024.txt/')
