#!/bin/sh
# Times Maptrain on the training benchmark (100,000 items x 16 inputs in 20
# Gaussian clusters, a 40x40 grid, 10 epochs, the default radius schedule)
# for every grid shape, with the Gaussian and then with the other kernels,
# on one thread, with hyperfine. The shapes' times are to be compared with
# the flat rectangular one (target: within 1.1x).
#
#   bench/train/run_topology_bench.sh BUILD_DIR [WORK_DIR] [RUNS]
set -eu
build=$1
work=${2:-/tmp/maptrain-bench}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tool="$build/Maptrain"
data="$work/items-100k.dat"
[ -f "$data" ] ||
  python3 "$here/make_clusters.py" "$data" 100000 16 20 1 --plain "$work/items-100k.txt"

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
common="--grid 40x40 --epochs 10 --threads 1"
set -- \
  "rectangular" "" \
  "hexagonal" "--topology hexagonal" \
  "rectangular torus" "--wrap" \
  "hexagonal torus" "--topology hexagonal --wrap" \
  "hexagonal cylinder" "--topology hexagonal --wrap-dimensions 1" \
  "rectangular bubble" "--neighbourhood bubble" \
  "hexagonal bubble" "--topology hexagonal --neighbourhood bubble" \
  "rectangular cutgaussian" "--neighbourhood cutgaussian" \
  "rectangular epanechnikov" "--neighbourhood epanechnikov" \
  "hexagonal torus epanechnikov" "--topology hexagonal --wrap --neighbourhood epanechnikov"
while [ $# -gt 0 ]; do
  name=$1
  options=$2
  shift 2
  hyperfine --runs "$runs" --warmup 1 --export-json "$work/hf.json" \
    "$tool $common --quiet $options $data $work/topo.net" >/dev/null 2>&1
  python3 - "$work/hf.json" "$name" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%-30s mean %6.3f s  min %6.3f s  user %6.3f s" % (sys.argv[2], r["mean"], r["min"], r["user"]))
PY
  "$tool" $common $options "$data" "$work/topo.net" 2>&1 | tr -d '\r' | sed 's/^/    /' || true
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
