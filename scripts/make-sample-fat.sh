#!/bin/sh
# Makes a small FAT32 image with a folder and a few deleted files, for the demo:
#   scripts/make-sample-fat.sh sample-fat.img
#   build/kestrafind-cli scan --method fat --recover recovered sample-fat.img
# Needs mkfs.fat (dosfstools) and mtools; nothing is mounted.
set -eu
image=${1:-sample-fat.img}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

rm -f "$image"
truncate -s 40M "$image"
mkfs.fat -F 32 -s 1 -n SAMPLE "$image" >/dev/null

# Contents with known bytes, so recovered files can be compared.
seq 1 20000 > "$work/numbers.txt"                                # about 108 KiB, many clusters
head -c 300000 /dev/urandom > "$work/photo.jpg"
printf 'Meeting notes\nBring the budget.\n' > "$work/notes.txt"
printf 'keep me\n' > "$work/readme.txt"
head -c 5000 /dev/urandom > "$work/report.doc"

mmd -i "$image" ::/Documents ::/Documents/Old
mcopy -i "$image" "$work/readme.txt" ::/README.TXT
mcopy -i "$image" "$work/numbers.txt" ::/NUMBERS.TXT
mcopy -i "$image" "$work/notes.txt" "::/Documents/Meeting notes.txt"
mcopy -i "$image" "$work/photo.jpg" ::/Documents/PHOTO.JPG
mcopy -i "$image" "$work/report.doc" ::/Documents/Old/REPORT.DOC

# Deleted: two files in the root and in a folder, and a whole folder with its file.
mdel -i "$image" ::/NUMBERS.TXT
mdel -i "$image" ::/Documents/PHOTO.JPG "::/Documents/Meeting notes.txt"
mdeltree -i "$image" ::/Documents/Old

# Originals beside the image, to compare with what the scan recovers.
originals="${image%.img}-originals"
rm -rf "$originals"
mkdir -p "$originals"
cp "$work/numbers.txt" "$work/photo.jpg" "$work/notes.txt" "$work/report.doc" "$originals/"
echo "made $image (originals of the deleted files in $originals/)"
