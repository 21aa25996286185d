#!/usr/bin/env python3
"""FAT undelete side by side with The Sleuth Kit, on volumes made here.

For each layout (FAT12, FAT16, FAT32; bare, one-sector clusters, and one placed at
sector 2048 of a partitioned disk) it makes a volume with mkfs.fat, fills it with
mtools, deletes files (mdel) and folders (mdeltree), writes a file that has to go
around a live one and deletes it, then writes later files over part of the freed space.
Then it lists the deleted files with `kestrafind-cli scan --method fat --json` and with
`fls -r -d`, recovers them with `--recover` and with `tsk_recover`, and prints per layout:

  listed   deleted files listed under their full original path
  exact    deleted files whose bytes came back exactly (files of size 0 not counted)
  junk     listed deleted entries that are no deleted file or folder of the volume;
           those whose folder is unknown (ours under "Orphan files", The Sleuth Kit's
           under "$OrphanFiles") are judged by their name alone
  seconds  wall time of the listing, end to end
  hash     whether the image is unchanged after everything

Usage: bench/fat_peers.py [--cli build/kestrafind-cli] [--random-state N] [--keep DIR]
Needs mkfs.fat, mtools, sfdisk and sleuthkit (fls, tsk_recover).
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

LAYOUTS = [
    # name, fat bits, bytes, sectors per cluster (0 = mkfs.fat's choice), partitioned
    ("fat12", 12, 4 << 20, 0, False),
    ("fat12-1s", 12, 1474560, 1, False),
    ("fat16", 16, 32 << 20, 0, False),
    ("fat16-1s", 16, 16 << 20, 1, False),
    ("fat32", 32, 128 << 20, 0, False),
    ("fat32-1s", 32, 64 << 20, 1, False),
    ("fat16-part", 16, 32 << 20, 0, True),
    ("fat32-part", 32, 128 << 20, 1, True),
]

FOLDERS = ["Docs", "Docs/Reports", "Photos", "Photos/Summer 2024", "Music", "Trash",
           "Trash/Old", "Old Stuff", "Фото", "Projects", "Projects/src"]
DOOMED_FOLDERS = ["Trash", "Old Stuff"]

STEMS = ["Quarterly report", "notes", "DATA", "Résumé", "фото", "invoice", "IMG", "song",
         "main", "README", "a", "Holiday photo", "budget 2024", "x"]
EXTS = ["txt", "docx", "jpg", "bin", "pdf", "mp3", "c", "TXT", ""]


def run(args, env=None, check=True, stdout=subprocess.PIPE):
    r = subprocess.run(args, env=env, stdout=stdout, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {r.stderr.decode(errors='replace')}")
    return r


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Volume:
    def __init__(self, path, rng, capacity, env):
        self.path, self.rng, self.env = path, rng, env
        self.capacity = capacity
        self.live = {}     # path -> bytes
        self.deleted = []  # (path, bytes) of deleted files, in deletion order
        self.deleted_folders = []
        self.serial = 0

    def m(self, *args):
        run(list(args[:1]) + ["-i", self.path] + list(args[1:]), env=self.env)

    def name(self, folder):
        while True:
            self.serial += 1
            stem = self.rng.choice(STEMS)
            ext = self.rng.choice(EXTS)
            if stem in ("a", "x", "notes", "main", "song", "IMG", "DATA", "README"):
                base = f"{stem}{self.serial}"
            else:
                base = f"{stem} {self.serial}"
            n = f"{base}.{ext}" if ext else base
            p = f"{folder}/{n}" if folder else n
            if p not in self.live:
                return p

    def content(self, size):
        return self.rng.randbytes(size)

    def put(self, path, data):
        local = os.path.join(os.path.dirname(self.path), "put.tmp")
        with open(local, "wb") as f:
            f.write(data)
        self.m("mcopy", "-o", local, "::/" + path)
        self.live[path] = data

    def rm(self, path):
        self.m("mdel", "::/" + path)
        self.deleted.append((path, self.live.pop(path)))

    def rmtree(self, folder):
        self.m("mdeltree", "::/" + folder)
        for p in sorted(self.live):
            if p.startswith(folder + "/"):
                self.deleted.append((p, self.live.pop(p)))
        for f in FOLDERS:
            if f == folder or f.startswith(folder + "/"):
                self.deleted_folders.append(f)

    def size(self):
        cap = self.capacity
        r = self.rng.random()
        if r < 0.05:
            return 0
        if r < 0.5:
            return self.rng.randint(1, min(8000, cap))
        return self.rng.randint(min(8000, cap), cap)


def make_volume(work, layout, state):
    name, bits, size, spc, partitioned = layout
    rng = random.Random(state)
    fs = os.path.join(work, name + ".fs")
    with open(fs, "wb") as f:
        f.truncate(size)
    args = ["mkfs.fat", "-F", str(bits), "-n", "KFPEER"]
    if spc:
        args += ["-s", str(spc)]
    run(args + [fs])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    cap = max(2000, size // 400)
    v = Volume(fs, rng, cap, env)
    for folder in FOLDERS:
        v.m("mmd", "::/" + folder)
    for _ in range(90):
        folder = rng.choice(FOLDERS + [""])
        v.put(v.name(folder), v.content(v.size()))
    # A file that has to go around a live one: free two holes with a live file between.
    holes = [p for p in list(v.live) if len(v.live[p]) > 4000][:2]
    for p in holes:
        v.rm(p)
    split = sum(len(v.deleted[-k - 1][1]) for k in range(len(holes))) + 1000
    v.put(v.name("Docs"), v.content(min(split, cap * 2)))
    v.rm(list(v.live)[-1])
    for p in rng.sample(sorted(v.live), len(v.live) // 3):
        if not any(p.startswith(f + "/") for f in DOOMED_FOLDERS):
            v.rm(p)
    for folder in DOOMED_FOLDERS:
        v.rmtree(folder)
    # Later files take some of the freed clusters.
    for _ in range(12):
        v.put(v.name(rng.choice(["Docs", "Photos", "", "Music"])), v.content(v.size()))
    image = fs
    offset = 0
    if partitioned:
        image = os.path.join(work, name + ".img")
        with open(image, "wb") as f:
            f.truncate(2048 * 512 + size + (1 << 20))
        p = subprocess.run(["sfdisk", "-q", image], input=f"2048,{size // 512},c\n".encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise RuntimeError("sfdisk failed: " + p.stderr.decode())
        with open(fs, "rb") as src, open(image, "r+b") as dst:
            dst.seek(2048 * 512)
            shutil.copyfileobj(src, dst)
        offset = 2048
    return image, offset, v


def matches(listed, truth):
    """A listed path matches a true one; a "_" may stand for a lost first letter."""
    a, b = listed.strip("/").split("/"), truth.strip("/").split("/")
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if x != y and not (x[:1] == "_" and x[1:] == y[1:]):
            return False
    return True


OUR_ORPHANS = "/Orphan files/"
TSK_ORPHANS = "/$OrphanFiles/"


def ours(cli, image, offset, out):
    args = [cli, "scan", "--method", "fat", "--json"]
    if offset:
        args += ["--partition", "1"]
    t = time.perf_counter()
    r = run(args + [image])
    seconds = time.perf_counter() - t
    doc = json.loads(r.stdout)
    # Live folders are listed only as the way to deleted entries.
    files = [i["path"] for i in doc["items"] if not i["directory"]]
    folders = [i["path"] for i in doc["items"] if i["directory"] and i["deleted"]]
    run(args + ["--recover", out, image], check=False)
    return files, folders, seconds


def sleuthkit(image, offset, out):
    off = ["-o", str(offset)] if offset else []
    t = time.perf_counter()
    r = run(["fls", "-r", "-d", "-p", "-f", "fat"] + off + [image])
    seconds = time.perf_counter() - t
    files, folders = [], []
    for line in r.stdout.decode(errors="replace").splitlines():
        kind, _, rest = line.partition(" ")
        path = rest.split(":\t", 1)[-1]
        if path == "$OrphanFiles":
            continue
        (folders if kind.startswith("d") else files).append("/" + path)
    run(["tsk_recover", "-f", "fat"] + off + [image, out], check=False)
    return files, folders, seconds


def recovered_hashes(folder):
    found = set()
    for root, _, names in os.walk(folder):
        for n in names:
            found.add(sha(os.path.join(root, n)))
    return found


def score(files, folders, recovered, v):
    truth_files = [p for p, _ in v.deleted]
    truth_all = truth_files + v.deleted_folders
    listed = sum(1 for t in truth_files if ("/" + t) in files)
    exact = sum(1 for _, data in v.deleted
                if data and hashlib.sha256(data).hexdigest() in recovered)
    names = [t.rsplit("/", 1)[-1] for t in truth_all]

    def real(p):
        for prefix in (OUR_ORPHANS, TSK_ORPHANS):
            if p.startswith(prefix):
                return any(matches(p.rsplit("/", 1)[-1], n) for n in names) or "~" in p
        return any(matches(p, t) for t in truth_all)
    junk = sum(1 for p in files + folders if not real(p))
    return listed, exact, junk


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/kestrafind-cli")
    ap.add_argument("--random-state", type=int, default=11)
    ap.add_argument("--keep", help="leave the images and outputs in this folder")
    a = ap.parse_args()
    work = a.keep or tempfile.mkdtemp(prefix="fat-peers-")
    os.makedirs(work, exist_ok=True)
    print(f"{'layout':12} {'deleted':>7} | {'listed':>6} {'exact':>5} {'junk':>4} {'s':>6}"
          f" | {'fls':>6} {'tsk':>5} {'junk':>4} {'s':>6} | hash")
    totals = [0] * 7
    for k, layout in enumerate(LAYOUTS):
        image, offset, v = make_volume(work, layout, a.random_state + k)
        before = sha(image)
        o_out = os.path.join(work, layout[0] + ".ours")
        t_out = os.path.join(work, layout[0] + ".tsk")
        for d in (o_out, t_out):
            shutil.rmtree(d, ignore_errors=True)
        of, od, osec = ours(a.cli, image, offset, o_out)
        tf, td, tsec = sleuthkit(image, offset, t_out)
        o = score(of, od, recovered_hashes(o_out), v)
        t = score(tf, td, recovered_hashes(t_out), v)
        same = sha(image) == before
        print(f"{layout[0]:12} {len(v.deleted):7} | {o[0]:6} {o[1]:5} {o[2]:4} {osec:6.3f}"
              f" | {t[0]:6} {t[1]:5} {t[2]:4} {tsec:6.3f} | {'same' if same else 'CHANGED'}")
        for i, x in enumerate((len(v.deleted),) + o + t[:3]):
            totals[i] += x
        if not a.keep:
            os.remove(image)
    print(f"{'total':12} {totals[0]:7} | {totals[1]:6} {totals[2]:5} {totals[3]:4} {'':6}"
          f" | {totals[4]:6} {totals[5]:5} {totals[6]:4}")
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
