#!/usr/bin/env bash
# Makes the sample disk image of the demo: a 512 MiB MBR disk (sparse) with a FAT32
# partition holding a few files, some of them deleted, and an NTFS partition.
# Usage: make-sample-image.sh OUTPUT.img
set -euo pipefail
out=${1:?usage: make-sample-image.sh OUTPUT.img}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1

rm -f "$out"
truncate -s 512M "$out"
printf 'label: dos\n2048,262144,c\n,,7\n' | sfdisk -q "$out"

# FAT32: a folder of photos and documents; then some of them are deleted.
fat="$work/fat.img"
truncate -s 128M "$fat"
mkfs.fat -F 32 -s 1 -n KESTRASMPL "$fat" >/dev/null
# The OEM name Windows writes, in the boot sector and its backup at sector 6.
printf 'MSWIN4.1' | dd of="$fat" bs=1 seek=3 conv=notrunc status=none
printf 'MSWIN4.1' | dd of="$fat" bs=1 seek=$((6 * 512 + 3)) conv=notrunc status=none
python3 - "$work" <<'PY'
import os, sys, zlib, struct
d = sys.argv[1]
def png(path, w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    def chunk(t, data):
        c = struct.pack('>I', len(data)) + t + data
        return c + struct.pack('>I', zlib.crc32(t + data) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
png(os.path.join(d, 'holiday.png'), 64, 48, (30, 110, 200))
png(os.path.join(d, 'beach.png'), 32, 32, (240, 200, 80))
with open(os.path.join(d, 'report.txt'), 'w') as f:
    f.write(''.join('Quarterly report line %d\n' % i for i in range(400)))
with open(os.path.join(d, 'notes.txt'), 'w') as f:
    f.write('Remember to back up the photos.\n' * 20)
PY
mmd -i "$fat" ::/Photos ::/Documents
mcopy -i "$fat" "$work/holiday.png" "$work/beach.png" ::/Photos/
mcopy -i "$fat" "$work/report.txt" "$work/notes.txt" ::/Documents/
mcopy -i "$fat" "$work/notes.txt" ::/readme.txt
mdel -i "$fat" ::/Photos/holiday.png ::/Documents/report.txt ::/readme.txt
dd if="$fat" of="$out" bs=1M seek=1 conv=notrunc,sparse status=none

# NTFS in the second partition.
ntfs="$work/ntfs.img"
truncate -s 383M "$ntfs"
mkntfs -q -F -Q -L KestraNTFS -p 264192 -H 255 -S 63 "$ntfs" >/dev/null 2>&1
# Files written and deleted through libntfs-3g (a real NTFS driver) by the test tool:
# a small note, a photo, a compressed report in a folder that is deleted as well.
ntfs_tool=${NTFS_FIXTURE_TOOL:-build/tests/ntfs_fixture_tool}
if [ -x "$ntfs_tool" ]; then
    "$ntfs_tool" "$ntfs" <<COMMANDS
mkdir	/Pictures
mkdir	/Old reports
compressdir	/Old reports
write	/Pictures/beach.png	$work/beach.png
write	/Pictures/holiday.png	$work/holiday.png
write	/Old reports/report 2024.txt	$work/report.txt
write	/notes.txt	$work/notes.txt
delete	/Pictures/holiday.png
delete	/Old reports/report 2024.txt
delete	/Old reports
delete	/notes.txt
COMMANDS
else
    echo "make-sample-image: $ntfs_tool missing: the NTFS volume has no deleted files" >&2
fi
dd if="$ntfs" of="$out" bs=512 seek=264192 conv=notrunc,sparse status=none
echo "sample image: $out"
