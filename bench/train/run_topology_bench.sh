#!/bin/sh
# Times Maptrain on the training benchmark (100,000 items x 16 inputs in 20
# Gaussian clusters, a 40x40 grid, 10 epochs, the default radius schedule
# 20 to 1) for every grid shape with the Gaussian, and for the other
# kernels, on one thread. The configurations take turns for ROUNDS rounds
# (so that a change in the machine's load falls on all of them alike), and
# the least CPU time (user + system) and wall time of each are printed,
# with the shapes' CPU time against the flat rectangular one's (target:
# within 1.1x).
#
#   bench/train/run_topology_bench.sh BUILD_DIR [WORK_DIR] [ROUNDS]
set -eu
build=$1
work=${2:-/tmp/maptrain-bench}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tool="$build/Maptrain"
data="$work/items-100k.dat"
[ -f "$data" ] ||
  python3 "$here/make_clusters.py" "$data" 100000 16 20 1 --plain "$work/items-100k.txt"

configs="rectangular|
hexagonal|--topology hexagonal
rectangular torus|--wrap
hexagonal torus|--topology hexagonal --wrap
hexagonal cylinder|--topology hexagonal --wrap-dimensions 1
rectangular bubble|--neighbourhood bubble
hexagonal bubble|--topology hexagonal --neighbourhood bubble
rectangular cutgaussian|--neighbourhood cutgaussian
rectangular epanechnikov|--neighbourhood epanechnikov
hexagonal torus epanechnikov|--topology hexagonal --wrap --neighbourhood epanechnikov"

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/topology-times.txt"
round=0
while [ $round -lt "$rounds" ]; do
  echo "$configs" | while IFS='|' read -r name options; do
    /usr/bin/time -f "%U %S %e" -o "$work/time.txt" "$tool" --grid 40x40 --epochs 10 \
      --threads 1 $options "$data" "$work/topo.net" 2>"$work/err.txt"
    echo "$name|$(cat "$work/time.txt")|$(tr -d '\r' <"$work/err.txt" | tail -1)" \
      >>"$work/topology-times.txt"
  done
  round=$((round + 1))
done
python3 - "$work/topology-times.txt" <<'PY'
import sys
best = {}
order = []
for line in open(sys.argv[1]):
    name, times, summary = line.rstrip("\n").split("|")
    user, system, wall = map(float, times.split())
    if name not in best:
        order.append(name)
        best[name] = [user + system, wall, summary]
    best[name][0] = min(best[name][0], user + system)
    best[name][1] = min(best[name][1], wall)
base = best[order[0]][0]
for name in order:
    cpu, wall, summary = best[name]
    print("%-30s cpu %6.2f s (%.2fx)  wall %6.2f s  %s" % (name, cpu, cpu / base, wall,
                                                       summary.replace("Maptrain: ", "")))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
