#!/usr/bin/env bash
# Window appearance and first-click times of the real window under Xvfb.
#
#   bench/window_start.sh [BUILD_DIR] [PROBE]
#
# Runs window_start_probe RUNS times (default 6) on one Xvfb server: each run launches the
# program, waits PAUSE_MS (default 1000, a person's reaction) after the first paint, then loads
# two demo photos into slot 1 one after the other. Half the runs load A then B, half B then A,
# so each photo is timed both as the first analysis and as a later one. Prints every run and
# the medians: launch -> first paint, first click, later click, and first / later.
set -euo pipefail
build=${1:-build}
probe=${2:-$build/bin/window_start_probe}
runs=${RUNS:-6}
pause=${PAUSE_MS:-1000}
a=$build/lib/demo/sample1.jpg
b=$build/lib/demo/sample2.jpg
for f in "$probe" "$a" "$b"; do [[ -e $f ]] || { echo "missing: $f (make build first)" >&2; exit 1; }; done
command -v xvfb-run >/dev/null || { echo "xvfb-run missing (Debian package xvfb)" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  for ((i = 0; i < '"$runs"'; ++i)); do
    if ((i % 2 == 0)); then order=("'"$a"'" "'"$b"'"); else order=("'"$b"'" "'"$a"'"); fi
    TAMBLET_LAUNCH_NS=$(date +%s%N) "'"$probe"'" --pause-ms '"$pause"' "${order[@]}" 2>/dev/null
  done' | tee "$out"

python3 - "$out" <<'PY'
import statistics, sys
paint, first, later = [], [], []
for line in open(sys.argv[1]):
    fields = dict(f.split("=") for f in line.split())
    clicks = [float(c) for c in fields["click_ms"].split(",") if c]
    paint.append(float(fields["paint_ms"]))
    if len(clicks) >= 2:
        first.append(clicks[0]); later.append(clicks[1])
# Runs alternate the photos, so the first-click and later-click medians cover both photos alike.
m = statistics.median
print(f"launch to first paint: median {m(paint):.0f} ms (min {min(paint):.0f}, max {max(paint):.0f})")
if first:
    print(f"first click:           median {m(first):.0f} ms (min {min(first):.0f}, max {max(first):.0f})")
    print(f"later click:           median {m(later):.0f} ms (min {min(later):.0f}, max {max(later):.0f})")
    print(f"first / later:         {m(first) / m(later):.2f}")
PY
