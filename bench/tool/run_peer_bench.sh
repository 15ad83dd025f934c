#!/usr/bin/env bash
# Mapcoords against the R package kohonen, in one run.
#
#   bench/tool/run_peer_bench.sh [BUILD_DIR] [PEER_ITEMS] [TOOL_ITEMS]
#
# Times the peer's map() on PEER_ITEMS in-memory items (default 100000;
# only when Rscript and the kohonen package are installed, for example from
# the Debian package r-cran-kohonen) and Mapcoords on a file of TOOL_ITEMS
# items (default 1000000), parsing and writing included, with its default
# thread count. Both use 16 inputs and a 40 x 40 map. Prints each time
# and the load average.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
peer_items=${2:-100000}
tool_items=${3:-1000000}

mapcoords=$(cd "$build" && pwd)/Mapcoords
[ -x "$mapcoords" ] || { echo "no Mapcoords in $build (build it first)" >&2; exit 1; }
work=$(mktemp -d /tmp/peer-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v Rscript >/dev/null && Rscript -e 'library(kohonen)' >/dev/null 2>&1; then
  read -r peer_wall peer_cpu < <(Rscript "$here/peer_kohonen.R" "$peer_items")
  echo "kohonen map(), $peer_items in-memory items: $peer_wall s wall, $peer_cpu s CPU"
else
  echo "kohonen map(): not installed (Debian: r-cran-kohonen), skipped"
fi
python3 "$here/make_inputs.py" "$work" "$tool_items"
/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$mapcoords" "$work/weights.net" "$work/items.dat" "$work/out.dat"
read -r wall user sys kb < <(tail -n 1 "$work/time")
echo "Mapcoords, $tool_items items from file to file: $wall s wall, $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s CPU, $((kb / 1024)) MB peak"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
