#!/usr/bin/env bash
# Whole-tool benchmark of Mapview: the time to draw a large map and the size
# of the picture.
#
#   bench/tool/run_mapview_bench.sh [BUILD_DIR] [SIDE] [ITEMS]
#
# BUILD_DIR is a Release build holding Mapview (default: build). The inputs
# come from make_inputs.py: a SIDE x SIDE map (default 100) over 16 inputs
# with one to four label words per cell, and ITEMS coordinate rows (default
# 100000) for the hit marks. Five pictures are drawn, each three times: the
# plain map, all labels (--labels 4), all labels with hit marks, and a map
# with 100 labels on every cell drawn with --labels 100. For each
# the script prints the best wall time, the peak resident memory and the
# size of the SVG, and checks the SVG with xmllint when it is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
side=${2:-100}
items=${3:-100000}

mapview=$(cd "$build" && pwd)/Mapview
[ -x "$mapview" ] || { echo "no Mapview in $build (build it first)" >&2; exit 1; }
work=$(mktemp -d /tmp/mapview-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_inputs.py" "$work" "$items" --side "$side"
echo "map ${side} x ${side}, 16 inputs; ${items} items for the hit marks"

run() {
  local name=$1
  shift
  local best="" peak=0
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time" "$mapview" "$@" "$work/weights.net" "$work/map.dat" \
      "$work/picture.svg"
    end=$(date +%s%N)
    local ms=$(( (end - start) / 1000000 ))
    local kb
    kb=$(tail -n 1 "$work/time")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  local bytes
  bytes=$(stat -c %s "$work/picture.svg")
  local wellformed="not checked"
  if command -v xmllint >/dev/null; then
    xmllint --noout "$work/picture.svg" && wellformed="well-formed"
  fi
  printf '%-28s wall %6.3f s   peak RSS %6.1f MB   SVG %7.2f MB (%s)\n' "$name" \
    "$(echo "$best / 1000" | bc -l)" "$(echo "$peak / 1024" | bc -l)" \
    "$(echo "$bytes / 1048576" | bc -l)" "$wellformed"
}

run "map, strongest label"
run "map, up to 4 labels" --labels 4
run "up to 4 labels and hits" --labels 4 --hits "$work/items.dat"
run "every component plane" --components all

# 100 labels on every cell, all asked for: cells show what fits in them.
python3 "$here/make_inputs.py" "$work" 1 --side "$side" --labels-per-cell 100
run "100 labels per cell, 100 asked" --labels 100
