#!/usr/bin/env bash
# cli_startup.sh [BUILD_DIR] [RUNS] [OTHER_CLI]
# The whole life of a one-picture call, start to exit: `tamblet-cli analyze -q` on one demo
# photo, RUNS (9) times after one run that warms the file cache, each timed by /usr/bin/time.
# Prints min / median / max of wall and CPU (user + system) seconds. With OTHER_CLI (another
# build's tamblet-cli) both run in turn, so that a busy machine slows both alike.
set -euo pipefail
build=${1:-build}
runs=${2:-9}
other=${3:-}
cli="$build/bin/tamblet-cli"
photo="$build/lib/demo/sample1.jpg"
[[ -x "$cli" && -f "$photo" ]] || { echo "cli_startup: build first (make build)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "cli_startup: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

clis=("$cli")
[[ -n "$other" ]] && clis+=("$other")
for c in "${clis[@]}"; do "$c" analyze -q "$photo" >/dev/null; done
for ((r = 0; r < runs; r++)); do
  for k in "${!clis[@]}"; do
    /usr/bin/time -a -o "$tmp/$k" -f "%e %U %S" "${clis[$k]}" analyze -q "$photo" >/dev/null
  done
done
# One line per run of a build: wall, then CPU; each column sorted on its own.
stats() {
  sort -n | awk '{ v[NR] = $1 } END { printf "min %.3f median %.3f max %.3f s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
for k in "${!clis[@]}"; do
  printf '%s: %d runs, wall %s, cpu (user+sys) %s\n' "${clis[$k]}" "$(wc -l <"$tmp/$k")" \
    "$(awk '{ print $1 }' "$tmp/$k" | stats)" "$(awk '{ print $2 + $3 }' "$tmp/$k" | stats)"
done
