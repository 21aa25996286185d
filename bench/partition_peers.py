#!/usr/bin/env python3
"""Lost-partition search side by side with TestDisk's search, on a disk made here.

Builds a sparse disk (64 GiB by default) holding several file systems at odd starts and
with no partition table (the first MiB is zeros): NTFS, FAT32 made by mkfs.fat, exFAT,
ext4, FAT16, ext2 and a second NTFS near the end. Each volume is made by its own tool in
a file of its own and copied in by its data extents, so the disk stays sparse.

Then, alternating the two in the same run with a warm page cache, it times
`kestrafind-cli partitions --json DISK` and `testdisk /cmd DISK analyze,search` and prints
min and median wall seconds of each, and which volumes each one found at their exact
start and end. TestDisk writes testdisk.log into the working folder; the script runs it
in a scratch folder.

Usage: bench/partition_peers.py [--cli build/kestrafind-cli] [--gib 64] [--runs 5] [--keep DIR]
Needs mkntfs, mkfs.fat, mkfs.exfat, mke2fs and testdisk.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
GIB = 1 << 30


def volumes(gib):
    """(kind, start sector, sectors) scaled to the disk. Most starts are on MiB boundaries
    as today's tools place them, two are odd; sizes are whole MiB, so each file system
    fills its volume. The volumes fill under half of the disk, so that most of the search
    runs through the gaps between them."""
    s = gib * GIB // 512
    mib = MIB // 512

    def mibs(sectors):
        return sectors // mib * mib

    return [
        ("NTFS", 2048, mibs(s * 10 // 100)),
        ("FAT32", mibs(s * 17 // 100), mibs(s * 6 // 100)),
        ("exFAT", mibs(s * 31 // 100) + 63, mibs(s * 5 // 100)),
        ("ext4", mibs(s * 45 // 100), mibs(s * 8 // 100)),
        ("FAT16", mibs(s * 62 // 100), mibs(min(s // 100, 1000 * mib))),
        ("ext2", mibs(s * 74 // 100), mibs(s * 3 // 100)),
        ("NTFS", mibs(s * 88 // 100) + 1, mibs(s * 7 // 100)),
    ]


def run(args, cwd=None, check=True):
    r = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {r.stderr.decode(errors='replace')}")
    return r


def tool(name):
    for d in (None, "/usr/sbin", "/sbin"):
        p = shutil.which(name, path=d)
        if p:
            return p
    raise SystemExit(f"{name} is not installed")


def make_volume(path, kind, start, sectors):
    with open(path, "wb") as f:
        f.truncate(sectors * 512)
    if kind == "NTFS":
        run([tool("mkntfs"), "-q", "-F", "-Q", "-p", str(start), "-L", "KF", path])
    elif kind in ("FAT32", "FAT16"):
        run([tool("mkfs.fat"), "-F", kind[3:], "-h", str(start), "-n", "KF", path])
    elif kind == "exFAT":
        run([tool("mkfs.exfat"), "-L", "KF", path])
    else:
        run([tool("mke2fs"), "-q", "-F", "-t", kind, "-L", "KF", path])


def copy_extents(src, dst, offset):
    """Copies the data extents of `src` into `dst` at `offset`, leaving holes as holes."""
    with open(src, "rb") as fi, open(dst, "r+b") as fo:
        size = os.fstat(fi.fileno()).st_size
        pos = 0
        while pos < size:
            try:
                data = os.lseek(fi.fileno(), pos, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fi.fileno(), data, os.SEEK_HOLE)
            fi.seek(data)
            fo.seek(offset + data)
            left = hole - data
            while left:
                chunk = fi.read(min(left, 8 * MIB))
                fo.write(chunk)
                left -= len(chunk)
            pos = hole


def make_disk(folder, gib):
    disk = os.path.join(folder, f"lost-{gib}g.img")
    with open(disk, "wb") as f:
        f.truncate(gib * GIB)
    for n, (kind, start, sectors) in enumerate(volumes(gib)):
        vol = os.path.join(folder, f"vol{n}")
        make_volume(vol, kind, start, sectors)
        copy_extents(vol, disk, start * 512)
        os.remove(vol)
    return disk


def warm(path):
    # Read the disk once so that both tools read a warm page cache.
    with open(path, "rb") as f:
        while f.read(16 * MIB):
            pass


def ours(cli, disk):
    t = time.monotonic()
    r = run([cli, "partitions", "--json", disk])
    took = time.monotonic() - t
    doc = json.loads(r.stdout)
    found = {(p["start_sector"], p["end_sector"]) for p in doc.get("partitions", [])}
    return took, found


def testdisk(disk, scratch):
    """TestDisk's time, and the partitions of the last list it offers to write (start and
    end sectors, from the cylinder/head/sector columns of its log)."""
    log = os.path.join(scratch, "testdisk.log")
    if os.path.exists(log):
        os.remove(log)
    t = time.monotonic()
    run([tool("testdisk"), "/log", "/cmd", disk, "analyze,search"], cwd=scratch, check=False)
    took = time.monotonic() - t
    try:
        text = open(log, errors="replace").read()
    except OSError:
        return took, set()
    geo = re.search(r"CHS (\d+) (\d+) (\d+)", text)
    heads, spt = (int(geo.group(2)), int(geo.group(3))) if geo else (255, 63)
    found = set()
    blocks = text.split("interface_write()")
    if len(blocks) > 1:
        for line in blocks[-1].split("\n\n")[0].splitlines():
            m = re.match(r"\s*\d+\s+([*PLE])\s+(.*?)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)", line)
            if not m or m.group(1) == "E":
                continue
            c, h, s_ = int(m.group(3)), int(m.group(4)), int(m.group(5))
            first = (c * heads + h) * spt + s_ - 1
            found.add((first, first + int(m.group(9)) - 1))
    return took, found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default="build/kestrafind-cli")
    ap.add_argument("--gib", type=int, default=64)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", help="build the disk in this folder and keep it")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)

    folder = args.keep or tempfile.mkdtemp(prefix="kf-partpeers-")
    os.makedirs(folder, exist_ok=True)
    try:
        disk = os.path.join(folder, f"lost-{args.gib}g.img")
        if not os.path.exists(disk):
            print(f"building {disk} ...", flush=True)
            disk = make_disk(folder, args.gib)
        kinds = {s: k for k, s, n in volumes(args.gib)}
        expected = {(s, s + n - 1) for k, s, n in volumes(args.gib)}
        warm(disk)
        times = {"kestrafind": [], "testdisk": []}
        found = {}
        for _ in range(args.runs):
            t, found["kestrafind"] = ours(cli, disk)
            times["kestrafind"].append(t)
            t, found["testdisk"] = testdisk(disk, folder)
            times["testdisk"].append(t)

        print(f"\n{args.gib} GiB sparse disk, {len(expected)} volumes, no table; {args.runs} runs each, "
              "alternating, warm page cache")
        print(f"{'tool':<12}{'min s':>8}{'median s':>10}{'exact':>8}{'other':>8}   (exact: start and end sectors as partitioned)")
        for name, ts in times.items():
            f = found[name]
            print(f"{name:<12}{min(ts):>8.2f}{statistics.median(ts):>10.2f}"
                  f"{len(f & expected):>5}/{len(expected):<2}{len(f - expected):>8}")
        for s, e in sorted(expected):
            marks = " ".join(n for n in times if (s, e) in found[n])
            print(f"  {kinds[s]:<6} {s:>12} {e:>12}  found exactly by: {marks or '-'}")
        for name in times:
            for s, e in sorted(found[name] - expected):
                print(f"  {name} also reported sectors {s}-{e}")
        ratio = statistics.median(times["testdisk"]) / max(statistics.median(times["kestrafind"]), 1e-9)
        print(f"median speed ratio (testdisk / kestrafind): {ratio:.2f}")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
