#!/usr/bin/env python3
"""Writes seed inputs for partition_search_fuzzer into the folder given: small drives
with NTFS and FAT32 boot sectors (primary, backup copy only, at window edges)."""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def ntfs(total, mft=4, mirr=0, hidden=0):
    s = bytearray(512)
    s[0:3] = b"\xeb\x52\x90"
    s[3:11] = b"NTFS    "
    struct.pack_into("<HB", s, 11, 512, 8)
    struct.pack_into("<I", s, 28, hidden)
    struct.pack_into("<QQQ", s, 40, total, mft, mirr)
    s[510:512] = b"\x55\xaa"
    return bytes(s)


def fat32(total, oem=b"MSWIN4.1", hidden=0):
    s = bytearray(512)
    s[0:3] = b"\xeb\x58\x90"
    s[3:11] = oem
    struct.pack_into("<HBHB", s, 11, 512, 1, 32, 2)
    s[21] = 0xF8
    struct.pack_into("<III", s, 28, hidden, total, 100)
    struct.pack_into("<HH", s, 48, 1, 6)
    s[510:512] = b"\x55\xaa"
    return bytes(s)


sig = bytes(510) + b"\x55\xaa"
mft = b"FILE" + struct.pack("<HH", 0x30, 3) + bytes(504)
fat = b"\xf8\xff\xff\x0f\xff\xff\xff\x0f" + bytes(504)


def drive(name, sectors, parts):
    img = bytearray(sectors * 512)
    for at, data in parts:
        img[at * 512:at * 512 + 512] = data
    with open(os.path.join(out, name), "wb") as f:
        f.write(img)


drive("ntfs_primary", 600, [(10, ntfs(99)), (10 + 32, mft), (109, ntfs(99))])
drive("ntfs_backup_only", 600, [(10 + 32, mft), (109, ntfs(99))])
drive("fat32_primary", 600, [(20, fat32(200)), (21, sig), (26, fat32(200)), (27, sig), (52, fat)])
drive("fat32_backup_only", 600, [(26, fat32(200)), (27, sig), (52, fat)])
drive("window_edge", 520, [(255, fat32(100)), (256, sig), (509, ntfs(5))])
drive("zero_length", 300, [(3, fat32(0)), (4, sig), (9, ntfs(2**64 - 1))])
