#!/usr/bin/python3
"""Builds a disk image for RAW-scan tests, demos and benchmarks: real files of many
types, each written whole at a sector boundary between stretches of random filler, and
a manifest (JSON) of what lies where.

    make_carve_image.py OUT_DIR [--size-mib N] [--seed S] [--copies K] [--only TYPE,...]

OUT_DIR receives image.raw, manifest.json and files/ (the originals). Types whose
generator needs something that is missing are left out and listed in the manifest's
"skipped". With --copies K each sample is placed K times (for large benchmark images).
"""

import argparse
import io
import json
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

SECTOR = 512


def run(args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


# ---------------------------------------------------------------- images (Pillow)

def pil_image(rnd, mode="RGB", size=(96, 64)):
    from PIL import Image, ImageDraw
    img = Image.new(mode, size, (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
                    if mode == "RGB" else 0)
    d = ImageDraw.Draw(img)
    for _ in range(12):
        x0, y0 = rnd.randrange(size[0]), rnd.randrange(size[1])
        x1, y1 = x0 + rnd.randrange(1, 40), y0 + rnd.randrange(1, 40)
        fill = tuple(rnd.randrange(256) for _ in range(3)) if mode == "RGB" else rnd.randrange(256)
        d.ellipse([x0, y0, x1, y1], fill=fill)
    return img


def save(img, fmt, **kw):
    out = io.BytesIO()
    img.save(out, fmt, **kw)
    return out.getvalue()


def exif_with_thumbnail(rnd):
    """An APP1 EXIF block whose IFD1 carries a JPEG thumbnail (so a JPEG lies inside
    the JPEG)."""
    thumb = save(pil_image(rnd, size=(32, 24)), "JPEG", quality=70)
    # TIFF header, IFD0 with one entry (Make) and a link to IFD1 with the thumbnail tags.
    make = b"Kestra\0"
    ifd0_off = 8
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHII", 0x010F, 2, len(make), 0) + struct.pack("<I", 0)
    make_off = ifd0_off + len(ifd0)
    ifd1_off = make_off + len(make) + (len(make) & 1)
    ifd1_len = 2 + 2 * 12 + 4
    thumb_off = ifd1_off + ifd1_len
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHII", 0x010F, 2, len(make), make_off) + struct.pack("<I", ifd1_off)
    ifd1 = (struct.pack("<H", 2) + struct.pack("<HHII", 0x0201, 4, 1, thumb_off) +
            struct.pack("<HHII", 0x0202, 4, 1, len(thumb)) + struct.pack("<I", 0))
    tiff = b"II*\0" + struct.pack("<I", ifd0_off) + ifd0 + make + b"\0" * (len(make) & 1) + ifd1 + thumb
    return b"Exif\0\0" + tiff


def gen_jpg(rnd):
    return save(pil_image(rnd, size=(160, 120)), "JPEG", quality=85, exif=exif_with_thumbnail(rnd))


def gen_jpg_progressive(rnd):
    return save(pil_image(rnd, size=(120, 90)), "JPEG", quality=80, progressive=True)


def gen_png(rnd):
    return save(pil_image(rnd), "PNG")


def gen_gif(rnd):
    return save(pil_image(rnd).convert("P"), "GIF")


def gen_bmp(rnd):
    return save(pil_image(rnd, size=(50, 30)), "BMP")


def gen_pdf(rnd):
    return save(pil_image(rnd), "PDF")


# ---------------------------------------------------------------- archives and documents

def zip_bytes(members, mimetype=None):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        if mimetype:
            z.writestr(zipfile.ZipInfo("mimetype"), mimetype, compress_type=zipfile.ZIP_STORED)
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def text_blob(rnd, n=2000):
    words = ["recover", "sector", "cluster", "volume", "carve", "header", "footer", "table"]
    return " ".join(rnd.choice(words) for _ in range(n // 7)).encode()


def gen_zip(rnd):
    return zip_bytes([("a.txt", text_blob(rnd)), ("b/c.bin", bytes(rnd.randrange(256) for _ in range(3000)))])


def gen_docx(rnd):
    return zip_bytes([("[Content_Types].xml", b"<Types/>"), ("_rels/.rels", b"<Relationships/>"),
                      ("word/document.xml", b"<w:document>" + text_blob(rnd) + b"</w:document>")])


def gen_xlsx(rnd):
    return zip_bytes([("[Content_Types].xml", b"<Types/>"), ("xl/workbook.xml", b"<workbook/>"),
                      ("xl/worksheets/sheet1.xml", text_blob(rnd))])


def gen_pptx(rnd):
    return zip_bytes([("[Content_Types].xml", b"<Types/>"), ("ppt/presentation.xml", b"<p:presentation/>"),
                      ("ppt/slides/slide1.xml", text_blob(rnd))])


def gen_odt(rnd):
    return zip_bytes([("content.xml", text_blob(rnd)), ("META-INF/manifest.xml", b"<manifest/>")],
                     mimetype="application/vnd.oasis.opendocument.text")


def gen_ods(rnd):
    return zip_bytes([("content.xml", text_blob(rnd))], mimetype="application/vnd.oasis.opendocument.spreadsheet")


def gen_odp(rnd):
    return zip_bytes([("content.xml", text_blob(rnd))], mimetype="application/vnd.oasis.opendocument.presentation")


def gen_epub(rnd):
    return zip_bytes([("META-INF/container.xml", b"<container/>"), ("OEBPS/ch1.xhtml", text_blob(rnd))],
                     mimetype="application/epub+zip")


def gen_jar(rnd):
    return zip_bytes([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n"), ("a/B.class", os.urandom(900))])


def gen_apk(rnd):
    return zip_bytes([("AndroidManifest.xml", os.urandom(700)), ("classes.dex", b"dex\n035\0" + os.urandom(2000)),
                      ("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n")])


def gen_sqlite(rnd):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "db.sqlite")
        con = sqlite3.connect(path)
        con.execute("create table t (id integer primary key, v text)")
        con.executemany("insert into t (v) values (?)", [(text_blob(rnd, 300).decode(),) for _ in range(40)])
        con.commit()
        con.close()
        return open(path, "rb").read()


def gen_gz(rnd):
    return run(["gzip", "-c", "-9"], text_blob(rnd, 20000) + os.urandom(2000))


# ---------------------------------------------------------------- OLE2 compound files

def ole2(streams):
    """A version-3 compound file (512-byte sectors) holding small named streams, each
    padded to 4096 bytes so that it lives in the regular FAT, not the mini stream."""
    ss = 512
    sectors = []  # payload sectors after the header
    fat = []
    def alloc(data):
        n = (len(data) + ss - 1) // ss
        first = len(sectors)
        for i in range(n):
            sectors.append(data[i * ss:(i + 1) * ss].ljust(ss, b"\0"))
            fat.append(first + i + 1 if i + 1 < n else 0xFFFFFFFE)
        return first
    entries = []
    for name, data in streams:
        data = data.ljust(4096, b"\0")
        entries.append((name, alloc(data), len(data)))
    def dirent(name, typ, start, size, child=0xFFFFFFFF, left=0xFFFFFFFF, right=0xFFFFFFFF):
        n = name.encode("utf-16-le") + b"\0\0"
        return (n.ljust(64, b"\0") + struct.pack("<HBB", len(n), typ, 1) + struct.pack("<III", left, right, child)
                + b"\0" * 16 + b"\0" * 4 + b"\0" * 16 + struct.pack("<IQ", start, size)[:8] + struct.pack("<I", 0))
    # Root entry, then the streams chained as right siblings.
    dirs = [dirent("Root Entry", 5, 0xFFFFFFFE, 0, child=1 if entries else 0xFFFFFFFF)]
    for i, (name, start, size) in enumerate(entries):
        right = i + 2 if i + 1 < len(entries) else 0xFFFFFFFF
        dirs.append(dirent(name, 2, start, size, right=right))
    dir_bytes = b"".join(d[:128].ljust(128, b"\0") for d in dirs)
    dir_start = alloc(dir_bytes)
    # FAT sectors: enough to cover themselves.
    nfat = 1
    while (len(sectors) + nfat) > nfat * (ss // 4):
        nfat += 1
    fat_start = len(sectors)
    for i in range(nfat):
        sectors.append(b"")
        fat.append(0xFFFFFFFD)
    fat_bytes = b"".join(struct.pack("<I", v) for v in fat).ljust(nfat * ss, b"\xff")
    for i in range(nfat):
        sectors[fat_start + i] = fat_bytes[i * ss:(i + 1) * ss]
    difat = [fat_start + i for i in range(nfat)] + [0xFFFFFFFF] * (109 - nfat)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
              + b"\0" * 6 + struct.pack("<IIII", 0, nfat, dir_start, 0) + struct.pack("<IIIII", 4096, 0xFFFFFFFE, 0,
                                                                                       0xFFFFFFFE, 0)
              + b"".join(struct.pack("<I", v) for v in difat))
    assert len(header) == 512, len(header)
    return header + b"".join(sectors)


def gen_doc(rnd):
    return ole2([("WordDocument", text_blob(rnd, 3000)), ("1Table", os.urandom(600))])


def gen_xls(rnd):
    return ole2([("Workbook", text_blob(rnd, 5000))])


def gen_ppt(rnd):
    return ole2([("PowerPoint Document", text_blob(rnd, 5000)), ("Current User", b"user")])


def gen_msg(rnd):
    return ole2([("__substg1.0_0037001F", "Subject".encode("utf-16-le")),
                 ("__substg1.0_1000001F", text_blob(rnd, 2000)), ("__properties_version1.0", os.urandom(200))])


# ---------------------------------------------------------------- ISO base media

def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def isobmff(brand, compat, mdat_len, rnd, meta_only=False):
    ftyp = box(b"ftyp", brand + b"\0\0\0\0" + b"".join(compat))
    mvhd = box(b"mvhd", b"\0" * 100)
    trak = box(b"trak", box(b"tkhd", b"\0" * 84) + box(b"mdia", box(b"mdhd", b"\0" * 24)))
    head = box(b"meta", b"\0\0\0\0" + box(b"hdlr", b"\0" * 8 + b"pict" + b"\0" * 13)) if meta_only else box(b"moov", mvhd + trak)
    return ftyp + box(b"free", b"\0" * 16) + head + box(b"mdat", bytes(rnd.randrange(256) for _ in range(mdat_len)))


def gen_mp4(rnd):
    return isobmff(b"isom", [b"isom", b"mp42"], 20000, rnd)


def gen_mov(rnd):
    return isobmff(b"qt  ", [b"qt  "], 15000, rnd)


def gen_m4a(rnd):
    return isobmff(b"M4A ", [b"M4A ", b"mp42"], 9000, rnd)


def gen_3gp(rnd):
    return isobmff(b"3gp4", [b"3gp4", b"isom"], 7000, rnd)


def gen_heic(rnd):
    return isobmff(b"heic", [b"mif1", b"heic"], 12000, rnd, meta_only=True)


GENERATORS = {
    "jpg": gen_jpg, "jpg_progressive": gen_jpg_progressive, "png": gen_png, "gif": gen_gif, "bmp": gen_bmp,
    "pdf": gen_pdf, "zip": gen_zip, "docx": gen_docx, "xlsx": gen_xlsx, "pptx": gen_pptx, "odt": gen_odt,
    "ods": gen_ods, "odp": gen_odp, "epub": gen_epub, "jar": gen_jar, "apk": gen_apk, "sqlite": gen_sqlite,
    "gz": gen_gz, "doc": gen_doc, "xls": gen_xls, "ppt": gen_ppt, "msg": gen_msg, "mp4": gen_mp4,
    "mov": gen_mov, "m4a": gen_m4a, "3gp": gen_3gp, "heic": gen_heic,
}


def type_of(name):
    return name.split("_")[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--copies", type=int, default=1)
    ap.add_argument("--only", default="")
    ap.add_argument("--filler-max", type=int, default=64 * 1024)
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    os.makedirs(os.path.join(args.out, "files"), exist_ok=True)
    names = [n for n in GENERATORS if not args.only or n in args.only.split(",")]
    samples, skipped = {}, {}
    for name in names:
        try:
            samples[name] = GENERATORS[name](rnd)
        except Exception as e:  # a missing tool or module: leave the type out
            skipped[name] = str(e)
    entries = []
    with open(os.path.join(args.out, "image.raw"), "wb") as img:
        pos = 0
        def filler(n):
            nonlocal pos
            img.write(rnd.randbytes(n))
            pos += n
        filler(SECTOR * 8)
        for copy in range(args.copies):
            for name, data in samples.items():
                fname = "%s_%d.%s" % (name, copy, type_of(name))
                if copy == 0:
                    with open(os.path.join(args.out, "files", fname), "wb") as f:
                        f.write(data)
                entries.append({"name": fname, "type": type_of(name), "offset": pos, "size": len(data),
                                "sample": "%s_0.%s" % (name, type_of(name))})
                img.write(data)
                pos += len(data)
                # Random filler up to the next sector and beyond.
                gap = (SECTOR - pos % SECTOR) % SECTOR + SECTOR * rnd.randrange(1, max(2, args.filler_max // SECTOR))
                filler(gap)
        filler(SECTOR * 8)
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump({"files": entries, "skipped": skipped}, f, indent=1)


if __name__ == "__main__":
    main()
