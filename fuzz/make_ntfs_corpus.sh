#!/usr/bin/env bash
# Starting corpus for ntfs_fuzz: small NTFS volumes made with mkntfs and changed through libntfs-3g
# (resident, non-resident, compressed, fragmented and deleted files), cut to their first
# 256 KiB, which hold the boot sector, the MFT and some file data.
# Usage: fuzz/make_ntfs_corpus.sh FIXTURE_TOOL OUT_DIR
set -euo pipefail
tool=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000 /dev/urandom >"$work/small"
head -c 40000 /dev/urandom >"$work/medium"
seq 1 8000 >"$work/text"
for cluster in 512 4096; do
    img="$work/vol-$cluster.img"
    truncate -s 4M "$img"
    mkntfs -q -F -Q -c "$cluster" "$img" >/dev/null 2>&1
    printf '%s\n' \
        $'mkdir\t/d' $'mkdir\t/z' $'compressdir\t/z' \
        $'write\t/tiny\t'"$work/small" $'write\t/d/m\t'"$work/medium" \
        $'write\t/z/t\t'"$work/text" \
        $'interleave\t/d/a\t'"$work/medium"$'\t/d/b\t'"$work/medium"$'\t'"$cluster" \
        $'delete\t/d/m' $'delete\t/z/t' $'delete\t/d/a' $'delete\t/tiny' | "$tool" "$img"
    head -c 262144 "$img" >"$out/head-$cluster"
done
