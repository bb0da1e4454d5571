#!/usr/bin/env bash
# Our analysis of each demo photo against the reference runner's (face-api in Node), both
# warm and without decoding: our DRAGfromBmp median (bench_pipeline), in the precision the
# engine chooses and forced to fp32, beside the runner's warm analysisMs median and the sum of
# its network stages, and the ratios.
# Usage: bench/peer_compare.sh [BUILD_DIR]   (default: build). Skips (exit 0) without node
# or without an installed runner; a clean clone installs the runner's pinned packages with
# `npm ci` into BUILD_DIR/peer. PEER_DIR names a runner folder of your own (with its
# node_modules) instead of ../shared/tools/peer.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$ROOT" && realpath -m "${1:-build}")
DEMO="$BUILD/lib/demo"
BENCH="$BUILD/bin/bench_pipeline"
REPEAT=${PEER_REPEAT:-6}

command -v node >/dev/null || { echo "peer_compare: node not found, skipped"; exit 0; }
[ -x "$BENCH" ] || { echo "peer_compare: $BENCH not built, skipped"; exit 0; }
[ -f "$DEMO/sample1.jpg" ] || { echo "peer_compare: no demo photos in $DEMO, skipped"; exit 0; }

SRC=${PEER_DIR:-$ROOT/../shared/tools/peer}
PEER=""
for d in "$SRC" "$BUILD/peer"; do
  if [ -f "$d/peer.js" ] && [ -d "$d/node_modules" ]; then PEER=$d; break; fi
done
if [ -z "$PEER" ]; then
  if [ -f "$SRC/package-lock.json" ] && command -v npm >/dev/null; then
    echo "peer_compare: installing the reference runner into $BUILD/peer (npm ci)"
    rm -rf "$BUILD/peer" && mkdir -p "$BUILD/peer"
    (cd "$SRC" && tar --exclude=node_modules -cf - .) | (cd "$BUILD/peer" && tar -xf -)
    if ! (cd "$BUILD/peer" && npm ci --no-audit --no-fund >/dev/null 2>&1); then
      echo "peer_compare: npm ci failed, skipped"; exit 0
    fi
    PEER="$BUILD/peer"
  else
    echo "peer_compare: reference runner not found, skipped"; exit 0
  fi
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for p in chosen fp32; do
  env $([ $p = fp32 ] && echo TAMBLET_PRECISION=fp32) "$BENCH" --benchmark_filter='BM_DRAGfromBmp/' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$WORK/ours-$p.json" 2>/dev/null
done
for n in 1 2 3 4 5 6; do
  # One fresh process per photo, as the runner's notes measure it.
  node "$PEER/peer.js" --json --repeat "$REPEAT" "$DEMO/sample$n.jpg" >"$WORK/peer$n.json" 2>/dev/null
done

node - "$WORK" <<'JS'
const fs = require('fs');
const dir = process.argv[2];
const readOurs = (file) => {
  const r = {};
  for (const b of JSON.parse(fs.readFileSync(`${dir}/${file}`)).benchmarks) {
    const m = /^BM_DRAGfromBmp\/(\d)\/.*_median$/.exec(b.name);
    if (m) r[m[1]] = { ms: b.real_time, faces: b.faces };
  }
  return r;
};
const ours = readOurs('ours-chosen.json'), fp32 = readOurs('ours-fp32.json');
const median = (a) => { const s = [...a].sort((x, y) => x - y); const h = s.length >> 1; return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2; };
const pad = (s, n) => String(s).padStart(n);
console.log('photo       faces  ours ms   fp32 ms   peer warm ms  peer net ms   ratio (warm)  ratio (net)  fp32 ratio (warm)');
const ratios = [], netRatios = [], fp32Ratios = [], oursMs = [];
for (let n = 1; n <= 6; n++) {
  const rec = JSON.parse(fs.readFileSync(`${dir}/peer${n}.json`, 'utf8').trim().split('\n')[0]);
  const runs = rec.stagesRunsMs || [rec.stagesMs];
  const net = median(runs.slice(runs.length > 1 ? 1 : 0).map((s) => s.detect + s.landmarks + s.ageGender + s.descriptor));
  const warm = rec.warmMedianMs ?? rec.analysisMs;
  const o = ours[n];
  const f = fp32[n];
  const r = warm / o.ms, rn = net / o.ms, rf = warm / f.ms;
  ratios.push(r); netRatios.push(rn); fp32Ratios.push(rf); oursMs.push(o.ms);
  console.log(`sample${n}.jpg ${pad(`${o.faces}/${rec.faces.length}`, 5)} ${pad(o.ms.toFixed(1), 8)} ${pad(f.ms.toFixed(1), 9)} ${pad(warm.toFixed(1), 14)} ${pad(net.toFixed(1), 12)} ${pad(r.toFixed(1) + 'x', 14)} ${pad(rn.toFixed(1) + 'x', 12)} ${pad(rf.toFixed(1) + 'x', 18)}`);
}
console.log(`median: ours ${median(oursMs).toFixed(1)} ms per photo (goal <= 30 ms); ${median(ratios).toFixed(1)}x against the runner's warm analysis (goal >= 40x), ${median(netRatios).toFixed(1)}x against its network time alone; fp32 path ${median(fp32Ratios).toFixed(1)}x`);
JS
