#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the command-line tool, makes a sample disk
# image and runs the main job on it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 2 --target kestrafind-cli

mkdir -p demo
bash scripts/make-sample-image.sh demo/sample.img
cli=build/kestrafind-cli

echo
echo "== Drives and volumes of the sample image"
"$cli" devices --image demo/sample.img

echo
echo "== RAW deep scan: files of many types carved out of raw bytes, saved and loaded again"
/usr/bin/python3 scripts/make_carve_image.py demo/carve
rm -rf demo/carve/recovered demo/carve/recovered-again
"$cli" scan --method raw --save demo/carve/scan.sav --recover demo/carve/recovered demo/carve/image.raw
"$cli" load demo/carve/scan.sav --recover demo/carve/recovered-again > /dev/null
echo "recovered files identical to the originals placed in the image:"
/usr/bin/python3 - <<'PY'
import json, os
m = json.load(open("demo/carve/manifest.json"))
same = sum(open("demo/carve/files/" + f["sample"], "rb").read() ==
           open("demo/carve/recovered/%08d.%s" % (i, f["type"]), "rb").read()
           for i, f in enumerate(m["files"]) if os.path.exists("demo/carve/recovered/%08d.%s" % (i, f["type"])))
print("  %d of %d" % (same, len(m["files"])))
PY
