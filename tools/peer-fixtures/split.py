#!/usr/bin/env python3
"""Splits the runner's JSON lines into per-photo fixtures: numbers only, no pixels, no timings."""
import json
import os
import sys

args = sys.argv[1:]
prefix, full = "detect", True
if args[0] == "--detect-only":  # --detect-only PREFIX: only PREFIX-<photo>.json with boxes and scores
    prefix, full, args = args[1], False, args[2:]
src, out = args
for line in open(src):
    r = json.loads(line)
    if "error" in r:
        sys.exit("peer failed on %s: %s" % (r["image"], r["error"]))
    name = os.path.splitext(os.path.basename(r["image"]))[0]
    pic = {"image": name + ".jpg", "width": r["width"], "height": r["height"]}
    detect = dict(pic, faces=[{"box": f["box"], "score": f["score"]} for f in r["faces"]])
    keep = ("box", "score", "landmarks", "age", "gender", "genderProbability", "descriptor", "crops")
    faces = dict(pic, faces=[{k: f[k] for k in keep if k in f} for f in r["faces"]])
    print("%s %s: %d faces" % (prefix, name, len(r["faces"])))
    with open(os.path.join(out, "%s-%s.json" % (prefix, name)), "w") as f:
        json.dump(detect, f, indent=1)
        f.write("\n")
    if not full:
        continue
    with open(os.path.join(out, "faces-%s.json" % name), "w") as f:
        json.dump(faces, f, separators=(",", ":"))
        f.write("\n")
