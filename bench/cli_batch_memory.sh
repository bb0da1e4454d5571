#!/usr/bin/env bash
# cli_batch_memory.sh [BUILD_DIR] [COUNT] [JOBS] [DISTINCT]
# tamblet-cli analyze over COUNT (2,000) pictures made from the demo photos, reading the
# resident memory of the process as it goes. DISTINCT (400) of them are different (each demo
# photo resized to its own width); the rest are hard links to those, in turn, so a picture
# comes back only DISTINCT pictures later, long after the face memo (32 faces) has let it go.
# The growth is the highest RSS after the first 100 pictures against the RSS at picture 100;
# the goal is below 10 %. Prints the figures; exits 1 when the goal is missed.
set -euo pipefail
build=${1:-build}
count=${2:-2000}
jobs=${3:-$(nproc)}
distinct=${4:-400}
((distinct > count)) && distinct=$count
cli="$build/bin/tamblet-cli"
demo="$build/lib/demo"
[[ -x "$cli" && -f "$demo/sample1.jpg" ]] || { echo "cli_batch_memory: build first (make build)" >&2; exit 2; }
command -v convert >/dev/null || { echo "cli_batch_memory: ImageMagick's convert is missing (scripts/setup-deps.sh)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/base" "$tmp/pictures"

# Six smaller bases, then one width per picture: no two of the distinct ones alike.
for i in 1 2 3 4 5 6; do convert "$demo/sample$i.jpg" -resize 1200x "$tmp/base/$i.jpg"; done
seq 0 $((distinct - 1)) | xargs -P "$(nproc)" -I{} sh -c \
  'n={}; convert "$1/base/$((n % 6 + 1)).jpg" -resize "$((500 + n / 6 * 2))x" -quality 90 "$1/pictures/$(printf %05d "$n").jpg"' \
  sh "$tmp"
for ((n = distinct; n < count; n++)); do
  ln "$tmp/pictures/$(printf %05d $((n % distinct))).jpg" "$tmp/pictures/$(printf %05d "$n").jpg"
done
echo "cli_batch_memory: $count pictures ($distinct distinct), -j $jobs"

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

# The baseline is picture 100 (half the run for a short trial run).
first=$((count >= 200 ? 100 : count / 2))
awk -v count="$count" -v first="$first" -v secs="$(( (end - start) / 1000000 ))e-3" '
  $1 >= first && base == "" { base = $2 }
  $1 >= first && $2 > peak { peak = $2 }
  { last = $2 }
  ($1 % 250) < 3 && !(int($1 / 250) in shown) { shown[int($1 / 250)] = 1; printf "  %5d pictures  RSS %7.1f MiB\n", $1, $2 / 1024 }
  END {
    if (base == "") { print "no sample after picture " first; exit 1 }
    growth = (peak - base) * 100 / base
    printf "RSS at picture %d: %.1f MiB; highest after it: %.1f MiB; at the end: %.1f MiB\n", first, base / 1024, peak / 1024, last / 1024
    printf "growth after the first %d pictures: %.1f %% (goal: below 10 %%)\n", first, growth
    printf "%.1f pictures/s over the run\n", count / secs
    exit growth < 10 ? 0 : 1
  }' "$tmp/rss.txt"
