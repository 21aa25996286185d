#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks what a user of the
# installed programs gets: the CLI finds its shipped data from any working folder, and
# the desktop entry, AppStream metadata, polkit action and man pages are valid.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
stage="$(mktemp -d)"
elsewhere="$(mktemp -d)"
trap 'rm -rf "$stage" "$elsewhere"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" >/dev/null
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
root="$stage$prefix"

for f in bin/kestrafind-cli share/kestrafind/language.ini share/kestrafind/Kestrafind.conf \
         share/man/man1/kestrafind-cli.1.gz share/doc/kestrafind/copyright; do
    [ -f "$root/$f" ] || fail "not installed: $f"
done

# Run from a folder that holds no data file: the installed copy must be the one found.
cd "$elsewhere"
version="$("$root/bin/kestrafind-cli" --version)"
grep -qx "Kestrafind.conf: $root/share/kestrafind/Kestrafind.conf" <<<"$version" ||
    fail "installed CLI did not find its signature file: $version"

# A deep scan with the installed signatures finds a file in a small image.
python3 - "$elsewhere/image.raw" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(b"\x00\x80\x80\x80\x80" * 4)) + chunk(b"IEND", b""))
image = bytearray(1 << 20)
image[65536:65536 + len(png)] = png
open(sys.argv[1], "wb").write(image)
PY
listing="$("$root/bin/kestrafind-cli" scan --method raw --json image.raw 2>/dev/null)"
grep -q '"png"' <<<"$listing" || fail "installed CLI found no PNG: $listing"

if [ -f "$root/bin/kestrafind" ]; then
    for f in share/applications/org.kestrafind.Kestrafind.desktop \
             share/metainfo/org.kestrafind.Kestrafind.metainfo.xml \
             share/polkit-1/actions/org.kestrafind.Kestrafind.policy \
             share/icons/hicolor/256x256/apps/kestrafind.png \
             share/icons/hicolor/scalable/apps/kestrafind.svg \
             share/man/man1/kestrafind.1.gz bin/kestrafind-launcher; do
        [ -e "$root/$f" ] || fail "not installed: $f"
    done
    desktop-file-validate "$root/share/applications/org.kestrafind.Kestrafind.desktop"
    appstreamcli validate --no-net "$root/share/metainfo/org.kestrafind.Kestrafind.metainfo.xml" >/dev/null ||
        fail "$(appstreamcli validate --no-net "$root/share/metainfo/org.kestrafind.Kestrafind.metainfo.xml")"
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
        "$root/share/polkit-1/actions/org.kestrafind.Kestrafind.policy"
    grep -q "exec.path\">$prefix/libexec/kestrafind/kestrafind-root<" \
        "$root/share/polkit-1/actions/org.kestrafind.Kestrafind.policy" ||
        fail "polkit action does not name the installed root helper"
    sh -n "$root/bin/kestrafind-launcher"
    sh -n "$root/libexec/kestrafind/kestrafind-root"
fi
for page in "$root"/share/man/man1/*.1.gz; do
    warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)"
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done
echo "install test passed"
