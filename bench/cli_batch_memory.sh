#!/usr/bin/env bash
# cli_batch_memory.sh [BUILD_DIR] [COUNT] [JOBS]
# tamblet-cli analyze over COUNT (2,000) different pictures made from the demo photos (each
# resized to its own width), reading the resident memory of the process as it goes. The
# growth is the highest RSS after the first 100 pictures against the RSS at picture 100; the
# goal is below 10 %. Prints the figures; exits 1 when the goal is missed.
set -euo pipefail
build=${1:-build}
count=${2:-2000}
jobs=${3:-1}
cli="$build/bin/tamblet-cli"
demo="$build/lib/demo"
[[ -x "$cli" && -f "$demo/sample1.jpg" ]] || { echo "cli_batch_memory: build first (make build)" >&2; exit 2; }
command -v convert >/dev/null || { echo "cli_batch_memory: ImageMagick's convert is missing (scripts/setup-deps.sh)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/base" "$tmp/pictures"

# Six smaller bases, then one width per picture: no two pictures alike, so no result is reused.
for i in 1 2 3 4 5 6; do convert "$demo/sample$i.jpg" -resize 1200x "$tmp/base/$i.jpg"; done
seq 0 $((count - 1)) | xargs -P "$(nproc)" -I{} sh -c \
  'n={}; convert "$1/base/$((n % 6 + 1)).jpg" -resize "$((500 + n / 6 * 2))x" -quality 90 "$1/pictures/$(printf %05d "$n").jpg"' \
  sh "$tmp"
echo "cli_batch_memory: $count pictures, -j $jobs"

start=$(date +%s%N)
"$cli" analyze -q -j "$jobs" "$tmp/pictures" >"$tmp/out.jsonl" 2>"$tmp/err.txt" &
pid=$!
: >"$tmp/rss.txt"
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [[ -n "$rss" ]] && echo "$(wc -l <"$tmp/out.jsonl") $rss" >>"$tmp/rss.txt"
  sleep 0.2
done
wait "$pid" || { echo "cli_batch_memory: tamblet-cli failed: $(head -3 "$tmp/err.txt")" >&2; exit 1; }
end=$(date +%s%N)
lines=$(wc -l <"$tmp/out.jsonl")
[[ "$lines" -eq "$count" ]] || { echo "cli_batch_memory: $lines lines for $count pictures" >&2; exit 1; }

awk -v count="$count" -v secs="$(( (end - start) / 1000000 ))e-3" '
  $1 >= 100 && base == "" { base = $2 }
  $1 >= 100 && $2 > peak { peak = $2 }
  { last = $2; if ($2 > max) max = $2 }
  $1 < 100 && $2 > early { early = $2 }
  ($1 % 250) < 3 && !(int($1 / 250) in shown) { shown[int($1 / 250)] = 1; printf "  %5d pictures  RSS %7.1f MiB\n", $1, $2 / 1024 }
  END {
    growth = (peak - base) * 100 / base
    printf "RSS at picture 100: %.1f MiB; highest after it: %.1f MiB; at the end: %.1f MiB\n", base / 1024, peak / 1024, last / 1024
    printf "growth after the first 100 pictures: %.1f %% (goal: below 10 %%)\n", growth
    printf "%.1f pictures/s over the run\n", count / secs
    exit growth < 10 ? 0 : 1
  }' "$tmp/rss.txt"
