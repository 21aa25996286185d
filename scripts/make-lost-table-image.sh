#!/usr/bin/env bash
# Makes a disk image whose partition table was lost, for the partition search demo:
# a copy of the sample image with the FAT32 OEM name set as Windows writes it (mkfs.fat
# writes its own, which the search does not take for a Windows FAT32), then the four
# table entries wiped.
# Usage: make-lost-table-image.sh SAMPLE.img OUTPUT.img
set -euo pipefail
in=${1:?usage: make-lost-table-image.sh SAMPLE.img OUTPUT.img}
out=${2:?usage: make-lost-table-image.sh SAMPLE.img OUTPUT.img}
export PATH="$PATH:/usr/sbin:/sbin"

cp --sparse=always "$in" "$out"
# Every FAT32 partition: boot sector and its backup copy (sector 6).
sfdisk -d "$out" | awk '/type=c/ { sub(/,/, "", $4); print $4 }' | while read -r start; do
    for copy in 0 6; do
        printf 'MSWIN4.1' | dd of="$out" bs=1 seek=$(( (start + copy) * 512 + 3 )) conv=notrunc status=none
    done
done
dd if=/dev/zero of="$out" bs=1 seek=446 count=64 conv=notrunc status=none
echo "lost-table image: $out"
