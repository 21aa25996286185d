#!/usr/bin/python3
"""Builds a disk image for RAW-scan tests, demos and benchmarks: real files of many
types, each written whole at a sector boundary between stretches of random filler, and
a manifest (JSON) of what lies where.

    make_carve_image.py OUT_DIR [--random-state S] [--copies K] [--only TYPE,...] [--filler-max N]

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


def gen_jpg_mpf(rnd):
    """A phone-style JPEG: a second image appended after the first, listed in APP2 MPF."""
    return save(pil_image(rnd, size=(120, 80)), "MPO", save_all=True, append_images=[pil_image(rnd, size=(60, 40))])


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


# ---------------------------------------------------------------- TIFF and camera raw

def gen_tif(rnd):
    return save(pil_image(rnd, size=(64, 48)), "TIFF")


def tiff_with(rnd, tags):
    from PIL import TiffImagePlugin
    info = TiffImagePlugin.ImageFileDirectory_v2()
    for tag, value, typ in tags:
        info[tag] = value
        info.tagtype[tag] = typ
    return save(pil_image(rnd, size=(64, 48)), "TIFF", tiffinfo=info)


def gen_nef(rnd):
    return tiff_with(rnd, [(271, "NIKON CORPORATION", 2), (272, "NIKON D750", 2)])


def gen_arw(rnd):
    return tiff_with(rnd, [(271, "SONY", 2), (272, "ILCE-7M3", 2)])


def gen_dng(rnd):
    return tiff_with(rnd, [(271, "Kestra", 2), (50706, b"\x01\x04\x00\x00", 1)])


def gen_cr2(rnd):
    """A little-endian TIFF with the CR2 marker after the header, one strip of pixels."""
    pixels = bytes(rnd.randrange(256) for _ in range(32 * 16 * 3))
    make = b"Canon\0"
    entries = [(256, 3, 1, 32), (257, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 2), (271, 2, len(make), None),
               (273, 4, 1, None), (277, 3, 1, 3), (278, 3, 1, 16), (279, 4, 1, len(pixels))]
    ifd_off = 16
    ifd_len = 2 + 12 * len(entries) + 4
    make_off = ifd_off + ifd_len
    strip_off = make_off + len(make)
    out = b"II*\0" + struct.pack("<I", ifd_off) + b"CR\x02\x00" + struct.pack("<I", 0)
    out += struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if tag == 271:
            value = make_off
        if tag == 273:
            value = strip_off
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0) + make + pixels
    return out


# ---------------------------------------------------------------- other images and media

def gen_psd(rnd):
    channels, h, w = 3, 20, 30
    header = b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", channels, h, w, 8, 3)
    resources = b"8BIM" + struct.pack(">H", 1005) + b"\0\0" + struct.pack(">I", 16) + b"\0" * 16
    body = struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources + struct.pack(">I", 0)
    return header + body + struct.pack(">H", 0) + bytes(rnd.randrange(256) for _ in range(channels * h * w))


def gen_webp(rnd):
    return save(pil_image(rnd), "WEBP", quality=80)


def gen_wav(rnd):
    import wave
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(rnd.randrange(256) for _ in range(8001)))
    return out.getvalue()


def chunk(kind, payload):
    return kind + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")


def gen_avi(rnd):
    avih = chunk(b"avih", b"\0" * 56)
    strl = b"LIST" + struct.pack("<I", 4 + 8 + 56) + b"strl" + chunk(b"strh", b"\0" * 56)
    hdrl_body = b"hdrl" + avih + strl
    hdrl = b"LIST" + struct.pack("<I", len(hdrl_body)) + hdrl_body
    movi_body = b"movi" + b"".join(chunk(b"00dc", bytes(rnd.randrange(256) for _ in range(rnd.randrange(200, 900))))
                                   for _ in range(6))
    movi = b"LIST" + struct.pack("<I", len(movi_body)) + movi_body
    body = b"AVI " + hdrl + movi + chunk(b"idx1", b"\0" * 64)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def ebml_size(n):
    for width in range(1, 9):
        if n < (1 << (7 * width)) - 1:
            return ((1 << (7 * width)) | n).to_bytes(width, "big") if width > 1 else bytes([0x80 | n])
    raise ValueError(n)


def ebml(id_bytes, payload):
    return id_bytes + ebml_size(len(payload)) + payload


def matroska(doctype, rnd, unknown_segment=False):
    header = ebml(b"\x1A\x45\xDF\xA3", ebml(b"\x42\x86", b"\x01") + ebml(b"\x42\x82", doctype)
                  + ebml(b"\x42\x87", b"\x04") + ebml(b"\x42\x85", b"\x02"))
    info = ebml(b"\x15\x49\xA9\x66", ebml(b"\x2A\xD7\xB1", b"\x0F\x42\x40") + ebml(b"\x4D\x80", b"kestrafind"))
    tracks = ebml(b"\x16\x54\xAE\x6B", ebml(b"\xAE", ebml(b"\xD7", b"\x01") + ebml(b"\x83", b"\x01")))
    clusters = b"".join(ebml(b"\x1F\x43\xB6\x75", ebml(b"\xE7", bytes([i])) +
                             ebml(b"\xA3", bytes(rnd.randrange(256) for _ in range(rnd.randrange(300, 1500)))))
                        for i in range(5))
    body = info + tracks + clusters
    if unknown_segment:
        return header + b"\x18\x53\x80\x67" + b"\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + body
    return header + ebml(b"\x18\x53\x80\x67", body)


def gen_mkv(rnd):
    return matroska(b"matroska", rnd)


def gen_mkv_live(rnd):
    return matroska(b"matroska", rnd, unknown_segment=True)


def gen_webm(rnd):
    return matroska(b"webm", rnd)


def id3v2(title):
    frame = b"TIT2" + struct.pack(">I", len(title) + 1) + b"\0\0" + b"\x03" + title
    size = len(frame) + 30  # some padding
    ss = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + ss + frame + b"\0" * 30


def mp3_frames(rnd, count):
    out = b""
    for i in range(count):
        pad = i % 3 == 0
        # MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes, 418 with padding.
        header = bytes([0xFF, 0xFB, 0x90 | (0x02 if pad else 0), 0x64])
        out += header + bytes(rnd.randrange(256) for _ in range(417 + (1 if pad else 0) - 4))
    return out


def gen_mp3(rnd):
    return id3v2(b"Kestrafind") + mp3_frames(rnd, 40) + b"TAG" + b"Kestra".ljust(125, b"\0")


def gen_mp3_bare(rnd):
    return mp3_frames(rnd, 60)


def crc8(data):
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else (c << 1) & 0xFF
    return c


def crc16(data):
    c = 0
    for b in data:
        c ^= b << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x8005) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c


def gen_flac(rnd):
    """Mono 16-bit frames of 4096 samples, alternating CONSTANT and VERBATIM subframes."""
    frames = []
    block = 4096
    for n in range(4):
        header = bytes([0xFF, 0xF8, 0xC9, 0x08, n])  # 4096 samples, 44.1 kHz, mono, 16 bit
        header += bytes([crc8(header)])
        if n % 2:
            sub = b"\x02" + bytes(rnd.randrange(256) for _ in range(block * 2))  # VERBATIM
        else:
            sub = b"\x00" + struct.pack(">h", rnd.randrange(-3000, 3000))  # CONSTANT
        frame = header + sub
        frames.append(frame + struct.pack(">H", crc16(frame)))
    total = block * len(frames)
    max_frame = max(len(f) for f in frames)
    info = (struct.pack(">HH", block, block) + (min(len(f) for f in frames)).to_bytes(3, "big")
            + max_frame.to_bytes(3, "big")
            + ((44100 << 44) | (0 << 41) | (15 << 36) | total).to_bytes(8, "big") + os.urandom(16))
    meta = bytes([0x00]) + len(info).to_bytes(3, "big") + info
    comment = b"\x0A\0\0\0kestrafind\0\0\0\0"
    meta += bytes([0x84]) + len(comment).to_bytes(3, "big") + comment
    return b"fLaC" + meta + b"".join(frames)


def ogg_crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c


def ogg_page(flags, granule, serial, seq, payload):
    segs = []
    n = len(payload)
    while n >= 255:
        segs.append(255)
        n -= 255
    segs.append(n)
    head = b"OggS\0" + bytes([flags]) + struct.pack("<qIII", granule, serial, seq, 0) + bytes([len(segs)]) + bytes(segs)
    page = head + payload
    crc = ogg_crc(page)
    return page[:22] + struct.pack("<I", crc) + page[26:]


def gen_ogg(rnd):
    serial = rnd.randrange(1 << 32)
    pages = [ogg_page(2, 0, serial, 0, b"\x01vorbis" + os.urandom(23))]
    for i in range(1, 6):
        pages.append(ogg_page(0, i * 1000, serial, i, bytes(rnd.randrange(256) for _ in range(rnd.randrange(400, 3000)))))
    pages.append(ogg_page(4, 7000, serial, 6, os.urandom(300)))
    return b"".join(pages)


# ---------------------------------------------------------------- documents and text

def gen_rtf(rnd):
    body = text_blob(rnd, 3000).decode()
    return ("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\\f0\\fs24 Braces \\{ and \\} and \\\\ "
            + body + "\\par}\r\n").encode()


def gen_html(rnd):
    return (b"<!DOCTYPE html>\n<html><head><title>Kestrafind</title></head>\n<body><p>"
            + text_blob(rnd, 3000) + b"</p>\n<p>caf\xc3\xa9 \xe2\x82\xac</p></body>\n</html>\n")


def gen_xml(rnd):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
            + b"<desc>" + text_blob(rnd, 2000) + b"</desc></svg>\n")


def gen_ps(rnd):
    return (b"%!PS-Adobe-3.0\n%%Creator: kestrafind\n%%Pages: 1\n%%EndComments\n/Times findfont 12 scalefont setfont\n"
            + b"72 720 moveto (" + text_blob(rnd, 1500) + b") show\nshowpage\n%%Trailer\n%%EOF\n")


def gen_eml(rnd):
    return (b"Return-Path: <a@example.org>\r\nReceived: from mx.example.org by mail.example.net\r\n"
            b"\tfor <b@example.net>; Sat, 12 Dec 2026 10:00:00 +0000\r\nFrom: A <a@example.org>\r\n"
            b"To: B <b@example.net>\r\nSubject: carving\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\n"
            b"Message-ID: <1@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
            + text_blob(rnd, 2500) + b"\r\n")


# ---------------------------------------------------------------- archives and programs

def gen_bz2(rnd):
    return run(["bzip2", "-c", "-9"], text_blob(rnd, 30000) + os.urandom(3000))


def gen_xz(rnd):
    return run(["xz", "-c"], text_blob(rnd, 30000) + os.urandom(3000))


def gen_7z(rnd):
    """A 7z archive with one packed stream and a minimal header after it."""
    packed = os.urandom(rnd.randrange(1500, 4000))
    header = b"\x01\x00"  # kHeader, kEnd
    start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    return b"7z\xBC\xAF\x27\x1C\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + header


def vint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def rar5_block(typ, flags, fields, data=b""):
    body = vint(typ) + vint(flags) + (vint(len(data)) if flags & 2 else b"") + fields
    size = vint(len(body))
    return struct.pack("<I", zlib.crc32(size + body)) + size + body + data


def gen_rar(rnd):
    data = os.urandom(rnd.randrange(1000, 3000))
    main = rar5_block(1, 0, vint(0))
    name = b"notes.txt"
    file_fields = vint(0) + vint(len(data)) + vint(0o644) + struct.pack("<I", 0) + vint(0) + vint(0) + vint(len(name)) + name
    return b"Rar!\x1A\x07\x01\x00" + main + rar5_block(2, 2, file_fields, data) + rar5_block(5, 0, vint(0))


def rar4_block(typ, flags, rest, data=b""):
    size = 7 + len(rest)
    head = bytes([typ]) + struct.pack("<HH", flags, size) + rest
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + data


def gen_rar_v4(rnd):
    data = os.urandom(rnd.randrange(800, 2000))
    name = b"old.txt"
    file_rest = struct.pack("<IIBIIBBHI", len(data), len(data), 2, 0, 0, 20, 0x30, len(name), 0x20) + name
    return (b"Rar!\x1A\x07\x00" + rar4_block(0x73, 0, b"\0" * 6) + rar4_block(0x74, 0x8000, file_rest, data)
            + rar4_block(0x7B, 0x4000, b""))


def pe(rnd, dll):
    sections = [(b".text", os.urandom(1024)), (b".data", os.urandom(512))]
    pe_off = 0x80
    opt_size = 224
    headers_size = 0x200
    mz = b"MZ" + b"\0" * 58 + struct.pack("<I", pe_off)
    mz = mz.ljust(pe_off, b"\0")
    chars = 0x0102 | (0x2000 if dll else 0)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, opt_size, chars)
    opt = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 14, 0, 1024, 512, 0, 0x1000, 0x1000, 0x2000,
                      0x400000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x3000, headers_size, 0, 3, 0,
                      0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += b"\0" * (16 * 8)
    assert len(opt) == opt_size, len(opt)
    table = b""
    raw = headers_size
    for i, (name, data) in enumerate(sections):
        table += name.ljust(8, b"\0") + struct.pack("<IIIIIIHHI", len(data), 0x1000 * (i + 1), len(data), raw, 0, 0, 0, 0,
                                                     0x60000020)
        raw += len(data)
    head = (mz + coff + opt + table).ljust(headers_size, b"\0")
    return head + b"".join(d for _, d in sections)


def gen_exe(rnd):
    return pe(rnd, False)


def gen_dll(rnd):
    return pe(rnd, True)


def gen_elf(rnd):
    return open("/usr/bin/true", "rb").read()


# ---------------------------------------------------------------- variants real tools write

def gen_gif_animated(rnd):
    frames = [pil_image(rnd).convert("P") for _ in range(4)]
    return save(frames[0], "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0)


def gen_png_rgba16(rnd):
    from PIL import PngImagePlugin
    info = PngImagePlugin.PngInfo()
    info.add_text("Comment", "kestrafind")
    return save(pil_image(rnd, mode="I;16", size=(40, 30)), "PNG", pnginfo=info)


def gen_jpg_cmyk(rnd):
    return save(pil_image(rnd).convert("CMYK"), "JPEG", quality=90)


def gen_tif_lzw(rnd):
    return save(pil_image(rnd, size=(48, 32)), "TIFF", compression="tiff_lzw")


def gen_webp_lossless(rnd):
    return save(pil_image(rnd), "WEBP", lossless=True)


def gen_zip_streamed(rnd):
    """zip reading standard input writes data descriptors after each member."""
    return run(["zip", "-q", "-", "-"], text_blob(rnd, 8000))


def gen_zip_cli(rnd):
    with tempfile.TemporaryDirectory() as d:
        for i in range(3):
            with open(os.path.join(d, "f%d.txt" % i), "wb") as f:
                f.write(text_blob(rnd, 3000))
        out = os.path.join(d, "a.zip")
        subprocess.run(["zip", "-q", "-j", out] + [os.path.join(d, "f%d.txt" % i) for i in range(3)], check=True)
        return open(out, "rb").read()


def gen_gz_members(rnd):
    return run(["gzip", "-c"], text_blob(rnd, 5000)) + run(["gzip", "-c"], text_blob(rnd, 4000))


def gen_tar(rnd):
    import tarfile
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        for i in range(3):
            data = text_blob(rnd, 2000 + 700 * i)
            info = tarfile.TarInfo("docs/notes-%d.txt" % i)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        d = tarfile.TarInfo("docs")
        d.type = tarfile.DIRTYPE
        t.addfile(d)
    return out.getvalue()


def gen_xz_blocks(rnd):
    return run(["xz", "-c", "--block-size=16KiB"], text_blob(rnd, 60000))


GENERATORS = {
    "jpg": gen_jpg, "jpg_progressive": gen_jpg_progressive, "jpg_mpf": gen_jpg_mpf, "png": gen_png, "gif": gen_gif, "bmp": gen_bmp,
    "pdf": gen_pdf, "zip": gen_zip, "docx": gen_docx, "xlsx": gen_xlsx, "pptx": gen_pptx, "odt": gen_odt,
    "ods": gen_ods, "odp": gen_odp, "epub": gen_epub, "jar": gen_jar, "apk": gen_apk, "sqlite": gen_sqlite,
    "gz": gen_gz, "doc": gen_doc, "xls": gen_xls, "ppt": gen_ppt, "msg": gen_msg, "mp4": gen_mp4,
    "mov": gen_mov, "m4a": gen_m4a, "3gp": gen_3gp, "heic": gen_heic, "tif": gen_tif, "nef": gen_nef,
    "arw": gen_arw, "dng": gen_dng, "cr2": gen_cr2, "psd": gen_psd, "webp": gen_webp, "wav": gen_wav,
    "avi": gen_avi, "mkv": gen_mkv, "mkv_live": gen_mkv_live, "webm": gen_webm, "mp3": gen_mp3,
    "mp3_bare": gen_mp3_bare, "flac": gen_flac, "ogg": gen_ogg, "rtf": gen_rtf, "html": gen_html,
    "xml": gen_xml, "ps": gen_ps, "eml": gen_eml, "bz2": gen_bz2, "xz": gen_xz, "7z": gen_7z, "rar": gen_rar,
    "rar_v4": gen_rar_v4, "exe": gen_exe, "dll": gen_dll, "elf": gen_elf, "gif_animated": gen_gif_animated,
    "png_rgba16": gen_png_rgba16, "jpg_cmyk": gen_jpg_cmyk, "tif_lzw": gen_tif_lzw,
    "webp_lossless": gen_webp_lossless, "zip_streamed": gen_zip_streamed, "zip_cli": gen_zip_cli,
    "gz_members": gen_gz_members, "xz_blocks": gen_xz_blocks, "tar": gen_tar,
}


def type_of(name):
    return name.split("_")[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--random-state", type=int, default=1)
    ap.add_argument("--copies", type=int, default=1)
    ap.add_argument("--only", default="")
    ap.add_argument("--filler-max", type=int, default=64 * 1024)
    args = ap.parse_args()
    rnd = random.Random(args.random_state)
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
