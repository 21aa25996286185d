#!/bin/sh
# Starting corpus for fat_fuzz: small FAT12/16 images and the first megabyte of a FAT32 one, each
# with folders, long names, deleted files, a deleted folder whose cluster a later file
# took and one whose later clusters no entry leads to, made with mkfs.fat and mtools.
#   fuzz/make-fat-corpus.sh fuzz-corpus/fat
set -eu
out=${1:?usage: make-fat-corpus.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

fill() {
    img=$1
    printf 'hello\n' > "$work/small.txt"
    head -c 3000 /dev/urandom > "$work/medium.bin"
    mmd -i "$img" ::/Folder ::/Folder/Deeper ::/Gone
    mcopy -i "$img" "$work/small.txt" "::/A long file name.txt"
    mcopy -i "$img" "$work/medium.bin" ::/Folder/MEDIUM.BIN
    mcopy -i "$img" "$work/small.txt" ::/Folder/Deeper/S.TXT
    mcopy -i "$img" "$work/medium.bin" ::/Gone/X.BIN
    # Enough long names that Gone runs on past its first cluster, with a live file's
    # cluster between: the later clusters are found only by the free-cluster search.
    for n in 1 2 3 4 5 6 7 8 9 10 11 12; do
        mcopy -i "$img" "$work/small.txt" "::/Gone/A rather long name $n.txt"
        [ "$n" = 6 ] && mcopy -i "$img" "$work/small.txt" ::/KEEP.TXT
    done
    mdel -i "$img" "::/A long file name.txt" ::/Folder/MEDIUM.BIN
    mdeltree -i "$img" ::/Gone
    # A later file takes the deleted folder's cluster.
    mcopy -i "$img" "$work/medium.bin" "::/Later file.bin"
}

truncate -s 160K "$work/fat12.img"
mkfs.fat -F 12 "$work/fat12.img" >/dev/null
fill "$work/fat12.img"
cp "$work/fat12.img" "$out/fat12.img"

truncate -s 2200K "$work/fat16.img"
mkfs.fat -F 16 -s 1 "$work/fat16.img" >/dev/null
fill "$work/fat16.img"
cp "$work/fat16.img" "$out/fat16.img"

truncate -s 34M "$work/fat32.img"
mkfs.fat -F 32 -s 1 "$work/fat32.img" >/dev/null
fill "$work/fat32.img"
head -c 1M "$work/fat32.img" > "$out/fat32-head.img"
echo "corpus in $out"
