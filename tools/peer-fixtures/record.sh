#!/usr/bin/env bash
# record.sh DEMO_DIR [PEER_DIR]   (PEER_DIR: the reference runner with its node_modules;
#                                  default $PEER_DIR, else ../shared/tools/peer)
# Records the reference runner's results on the six demo photos as test fixtures:
#   tests/fixtures/peer/detect-sampleN.json  SSD boxes and scores (the detector agreement test)
#   tests/fixtures/peer/detect-tiny-sampleN.json  the same from the tiny detector
#   tests/fixtures/peer/faces-sampleN.json   the full per-face results (landmarks, age, gender,
#                                            descriptor, crops) for the face-net agreement tests
# Each photo is decoded with cv::imread (libjpeg-turbo, EXIF orientation ignored, as our
# readers do) and handed to the runner as a PPM, so both sides see the same pixels.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
demo=${1:?usage: record.sh DEMO_DIR [PEER_DIR]}
peer=${2:-${PEER_DIR:-$root/../shared/tools/peer}}
out="$root/tests/fixtures/peer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++17 -O2 -o "$work/decode_ppm" "$here/decode_ppm.cpp" $(pkg-config --cflags --libs opencv4)
for i in 1 2 3 4 5 6; do
  "$work/decode_ppm" "$demo/sample$i.jpg" "$work/sample$i.ppm"
done
(cd "$peer" && node peer.js --json "$work"/sample{1,2,3,4,5,6}.ppm) > "$work/peer.jsonl"
(cd "$peer" && node peer.js --detector tiny --json "$work"/sample{1,2,3,4,5,6}.ppm) > "$work/peer-tiny.jsonl"
mkdir -p "$out"
python3 "$here/split.py" "$work/peer.jsonl" "$out"
python3 "$here/split.py" --detect-only detect-tiny "$work/peer-tiny.jsonl" "$out"
