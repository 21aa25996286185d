#!/usr/bin/python3
"""Deep scan side by side with PhotoRec, on disk images made here.

The files: every sample of scripts/make_carve_image.py, a few larger photos, real text
(licence texts, a CSV, a log, JSON), and a phone motion photo (a JPEG whose XMP gives
the length of the MP4 appended to it). The images:

  one-piece   every file whole at a sector boundary, between random filler, zeros and
              stale text
  split       the same, with eight files (photos, a PNG, a ZIP, a DOCX with its
              pieces reversed, a PDF, an SQLite database, an MP3) in two pieces with
              random clusters between them
  fat-deleted a FAT32 card (4 KiB clusters) the files were copied to, then deleted
  fat-format  the same card quick-formatted (mkfs.fat over it) instead

On each, `kestrafind-cli scan --method raw --recover` and `photorec /cmd` recover
into folders of their own; per tool the table gives

  exact    files whose bytes came back exactly (any output with the same SHA-256)
  junk     outputs that are no file of the image
  seconds  wall time, end to end

Usage: bench/carve_peers.py [--cli build/kestrafind-cli] [--random-state N] [--keep DIR]
Needs python3-pil, mtools, dosfstools and testdisk (photorec).
"""

import argparse
import glob
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLUSTER = 4096
SPLIT_TYPES = ["jpg", "jpg", "png", "zip", "docx", "pdf", "sqlite", "mp3"]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def photo(rnd, width, height):
    """A photo-like JPEG: smooth gradients, shapes and sensor noise."""
    from PIL import Image, ImageDraw, ImageFilter
    img = Image.new("RGB", (width, height))
    px = img.load()
    a, b, c = (rnd.randrange(256) for _ in range(3))
    for y in range(height):
        for x in range(width):
            px[x, y] = ((a + x // 4) % 256, (b + y // 4) % 256, (c + (x + y) // 8) % 256)
    d = ImageDraw.Draw(img)
    for _ in range(40):
        x0, y0 = rnd.randrange(width), rnd.randrange(height)
        d.ellipse([x0, y0, x0 + rnd.randrange(10, 200), y0 + rnd.randrange(10, 200)],
                  fill=tuple(rnd.randrange(256) for _ in range(3)))
    img = img.filter(ImageFilter.GaussianBlur(2))
    noise = Image.effect_noise((width, height), 24).convert("RGB")
    img = Image.blend(img, noise, 0.15)
    import io
    out = io.BytesIO()
    img.save(out, "JPEG", quality=92)
    return out.getvalue()


def motion_photo(rnd):
    """A JPEG with Google's MicroVideo XMP and the MP4 the XMP measures appended."""
    still = photo(rnd, 640, 480)
    mp4 = open(os.path.join(ROOT, "tests/fixtures/carve/motion.mp4"), "rb").read()
    xmp = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
           '<rdf:Description xmlns:GCamera="http://ns.google.com/photos/1.0/camera/" GCamera:MicroVideo="1" '
           'GCamera:MicroVideoVersion="1" GCamera:MicroVideoOffset="%d"/></rdf:RDF></x:xmpmeta>' % len(mp4)).encode()
    payload = b"http://ns.adobe.com/xap/1.0/\0" + xmp
    app1 = b"\xff\xe1" + (len(payload) + 2).to_bytes(2, "big") + payload
    return still[:2] + app1 + still[2:] + mp4


def real_texts(rnd):
    out = {}
    for path in sorted(glob.glob("/usr/share/common-licenses/*"))[:3]:
        if os.path.isfile(path) and not os.path.islink(path):
            out["licence-%s.txt" % os.path.basename(path)] = open(path, "rb").read()[:40000]
    rows = ["date,store,item,amount"] + ["2024-%02d-%02d,Shop %d,Item %d,%d.%02d" % (
        1 + i % 12, 1 + i % 28, rnd.randrange(9), i, rnd.randrange(500), rnd.randrange(100)) for i in range(400)]
    out["expenses.csv"] = ("\r\n".join(rows) + "\r\n").encode()
    log = ["2024-05-%02d 10:%02d:%02d host sshd[%d]: Accepted publickey for user%d from 10.0.0.%d port %d" % (
        1 + i % 28, i % 60, (i * 7) % 60, 1000 + i, i % 5, i % 250, 40000 + i) for i in range(300)]
    out["auth.log"] = ("\n".join(log) + "\n").encode()
    out["settings.json"] = ("{\n" + ",\n".join('  "key%d": {"name": "Setting %d", "on": %s}' % (
        i, i, "true" if i % 2 else "false") for i in range(120)) + "\n}\n").encode()
    return out


def collect_files(work, rnd, state):
    samples = os.path.join(work, "samples")
    subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts/make_carve_image.py"), samples,
                    "--random-state", str(state)], check=True, stdout=subprocess.DEVNULL)
    files = {}
    for name in sorted(os.listdir(os.path.join(samples, "files"))):
        files[name] = open(os.path.join(samples, "files", name), "rb").read()
    for i, (w, h) in enumerate([(1600, 1200), (1280, 960), (2048, 1536)]):
        files["photo%d.jpg" % i] = photo(rnd, w, h)
    files["motion.jpg"] = motion_photo(rnd)
    files.update(real_texts(rnd))
    return files


def filler(rnd, n, kind):
    if kind == "zeros":
        return bytes(n)
    if kind == "text":
        words = b"the of and to in was he for it with as his on be at by had not are but from".split()
        out = bytearray()
        while len(out) < n:
            out += rnd.choice(words) + b" "
        return bytes(out[:n])
    return rnd.randbytes(n)


def pad(buf):
    buf += bytes((-len(buf)) % CLUSTER)


def raw_image(path, files, rnd, split):
    names = list(files)
    rnd.shuffle(names)
    to_split = {}
    if split:
        for t in SPLIT_TYPES:
            for n in names:
                if n.endswith("." + t) and n not in to_split and len(files[n]) > 3 * CLUSTER:
                    to_split[n] = t
                    break
    out = bytearray()
    later = []
    for i, name in enumerate(names):
        out += filler(rnd, CLUSTER * rnd.randrange(1, 4), ["random", "zeros", "text"][i % 3])
        data = files[name]
        if name in to_split:
            cut = CLUSTER * max(1, (len(data) // CLUSTER) // 2)
            first, second = data[:cut], data[cut:]
            if to_split[name] == "docx":
                later.append(first)  # pieces in reverse order
                out += second
            else:
                out += first
                pad(out)
                out += filler(rnd, CLUSTER * rnd.randrange(2, 6), "random")
                out += second
        else:
            out += data
        pad(out)
    for piece in later:
        out += filler(rnd, CLUSTER * 2, "random")
        out += piece
        pad(out)
    out += filler(rnd, CLUSTER * 8, "random")
    open(path, "wb").write(out)
    return len(to_split)


def fat_image(path, files, work, formatted):
    size = 320 << 20
    with open(path, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.fat", "-F", "32", "-S", "512", "-s", "8", "-n", "CARD", path], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    stage = os.path.join(work, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    for i, (name, data) in enumerate(files.items()):
        local = os.path.join(stage, "F%04d%s" % (i, os.path.splitext(name)[1][:4]))
        open(local, "wb").write(data)
        subprocess.run(["mcopy", "-i", path, local, "::/"], check=True, env=env)
    if formatted:
        subprocess.run(["mkfs.fat", "-F", "32", "-S", "512", "-s", "8", "-n", "CARD", path], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["mdel", "-i", path, "::/*"], check=True, env=env)


def score(folder, originals):
    want = {sha(d) for d in originals.values()}
    found, junk = set(), 0
    for root, _, names in os.walk(folder):
        for n in names:
            if n in ("report.xml", "photorec.ses", "photorec.log"):
                continue
            h = sha(open(os.path.join(root, n), "rb").read())
            if h in want:
                found.add(h)
            else:
                junk += 1
    return len(found), junk


def run_ours(cli, image, out):
    start = time.monotonic()
    subprocess.run([cli, "scan", "--method", "raw", "--recover", out, image], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def run_photorec(image, out):
    start = time.monotonic()
    subprocess.run(["photorec", "/log", "/d", os.path.join(out, "rec"), "/cmd", image,
                    "partition_none,options,paranoid,fileopt,everything,enable,search"],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=out)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build/kestrafind-cli"))
    ap.add_argument("--random-state", type=int, default=5)
    ap.add_argument("--keep")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="carve-peers-")
    os.makedirs(work, exist_ok=True)
    rnd = random.Random(args.random_state)
    files = collect_files(work, rnd, args.random_state)
    print("%d files, %d bytes" % (len(files), sum(len(d) for d in files.values())))
    images = []
    one = os.path.join(work, "one-piece.img")
    raw_image(one, files, random.Random(args.random_state + 1), False)
    images.append(("one-piece", one))
    split = os.path.join(work, "split.img")
    n = raw_image(split, files, random.Random(args.random_state + 2), True)
    images.append(("split (%d split)" % n, split))
    for formatted, name in ((False, "fat-deleted"), (True, "fat-format")):
        path = os.path.join(work, name + ".img")
        fat_image(path, files, work, formatted)
        images.append((name, path))
    print("%-18s %18s %18s" % ("image", "kestrafind", "photorec"))
    print("%-18s %18s %18s" % ("", "exact junk sec", "exact junk sec"))
    for name, path in images:
        ours_dir = os.path.join(work, "out-ours-" + name.split()[0])
        peer_dir = os.path.join(work, "out-photorec-" + name.split()[0])
        for d in (ours_dir, peer_dir):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)
        t_ours = run_ours(args.cli, path, ours_dir)
        t_peer = run_photorec(path, peer_dir)
        e1, j1 = score(ours_dir, files)
        e2, j2 = score(peer_dir, files)
        print("%-18s %6d %5d %5.1f %6d %5d %5.1f" % (name, e1, j1, t_ours, e2, j2, t_peer))
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
