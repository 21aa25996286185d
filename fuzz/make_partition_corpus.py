#!/usr/bin/env python3
"""Writes starting inputs for partition_search_fuzzer into the folder given: small drives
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

# Volumes made by the real formatting tools, when they are installed: the first 64 KiB of
# each (boot sectors or boot region, the start of the tables, the ext superblock) placed
# at an odd sector, once whole and once with its main boot sector or superblock zeroed.
import shutil
import subprocess
import tempfile

TOOLS = [
    ("fat12", ["mkfs.fat", "-F", "12"], 256 << 10, 0),
    ("fat16", ["mkfs.fat", "-F", "16"], 3 << 20, 0),
    ("fat32", ["mkfs.fat", "-F", "32", "-S", "512"], 33 << 20, 0),
    ("exfat", ["mkfs.exfat"], 4 << 20, 0),
    ("ext2", ["mke2fs", "-q", "-F", "-t", "ext2"], 512 << 10, 2),
    ("ext4", ["mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024"], 1 << 20, 2),
    ("ntfs", ["mkntfs", "-q", "-F", "-Q"], 2 << 20, 0),
]


def tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


with tempfile.TemporaryDirectory() as tmp:
    for name, cmd, size, main_at in TOOLS:
        exe = tool(cmd[0])
        if not exe:
            continue
        vol = os.path.join(tmp, name)
        with open(vol, "wb") as f:
            f.truncate(size)
        if subprocess.run([exe] + cmd[1:] + [vol], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            continue
        with open(vol, "rb") as f:
            head = bytearray(f.read(64 << 10))
        for variant in ("whole", "main_lost"):
            if variant == "main_lost":
                head[main_at * 512:main_at * 512 + 512] = bytes(512)
            img = bytes(63 * 512) + bytes(head)
            with open(os.path.join(out, f"tool_{name}_{variant}"), "wb") as f:
                f.write(img)
