#!/bin/sh
# The winner search against an older build, whole tools on one thread:
# Maptrain on 100,000 clustered items x 16 inputs (40x40, 10 epochs) and on
# 50,000 x 64 (100x100, 5 epochs), Mapcoords on 1,000,000 clustered items x
# 16 on the trained 40x40 map, and both on uniform random data, where the
# bounds prune least. The two builds run in alternating rounds of hyperfine
# (so that the drift of a shared machine hits both alike), and every pair
# of outputs is compared byte for byte. Printed: the median wall time, the
# mean CPU time (user + system) of each side and the least of its rounds'
# means; on a loaded machine the CPU times are the steadier figures, the
# least the one least touched by other jobs.
#
# With SAME_AS=BUILD, each run's output is also made once with that build
# and compared byte for byte with the new build's (for an old build whose
# outputs are known to differ, e.g. from before a deliberate change).
#
#   [SAME_AS=BUILD] bench/train/run_winner_bench.sh OLD_BUILD NEW_BUILD [WORK_DIR] [ROUNDS]
set -eu
old=$1
new=$2
work=${3:-/tmp/winner-bench}
rounds=${4:-3}
same_as=${SAME_AS:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cd "$work"

[ -f c100k16.dat ] || python3 "$here/make_clusters.py" c100k16.dat 100000 16 20 1
[ -f c50k64.dat ] || python3 "$here/make_clusters.py" c50k64.dat 50000 64 20 1
[ -f c1m16.dat ] || python3 "$here/make_clusters.py" c1m16.dat 1000000 16 20 1
if [ ! -f u1m16.dat ]; then
  python3 - <<'PY'
import random
rng = random.Random(5)
def write(path, items, inputs):
    with open(path, "w") as f:
        f.write("[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = %d]\n[Inputs = %d]\n"
                "[ExpectedOutputs = 0]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n" % (items, inputs))
        for _ in range(items):
            f.write(" ".join("%.6f" % rng.random() for _ in range(inputs)) + "\n")
        f.write("[~Data]\n\n[~DataSet]\n")
write("u100k16.dat", 100000, 16)
write("u1m16.dat", 1000000, 16)
PY
fi
"$old/Maptrain" --quiet --threads 1 --grid 40x40 c100k16.dat c40.net
"$old/Maptrain" --quiet --threads 1 --grid 40x40 u100k16.dat u40.net

set -- \
  "train-c40" "Maptrain --quiet --threads 1 --grid 40x40 c100k16.dat OUT" \
  "train-c100" "Maptrain --quiet --threads 1 --grid 100x100 --epochs 5 c50k64.dat OUT" \
  "coords-c40" "Mapcoords --threads 1 c40.net c1m16.dat OUT" \
  "train-u40" "Maptrain --quiet --threads 1 --grid 40x40 u100k16.dat OUT" \
  "coords-u40" "Mapcoords --threads 1 u40.net u1m16.dat OUT"

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
while [ $# -gt 0 ]; do
  name=$1
  command=$2
  shift 2
  for round in $(seq "$rounds"); do
    for side in old new; do
      eval build=\$$side
      run="$build/$(echo "$command" | sed "s|OUT|$name-$side.out|")"
      hyperfine --runs 3 --warmup 1 --export-json "$name-$side-$round.json" "$run" >/dev/null
    done
  done
  cmp -s "$name-old.out" "$name-new.out" && same="same bytes" || same="OUTPUTS DIFFER"
  if [ -n "$same_as" ]; then
    eval "$same_as/$(echo "$command" | sed "s|OUT|$name-same.out|")" >/dev/null
    cmp -s "$name-same.out" "$name-new.out" && same="$same; same as $same_as" ||
      same="$same; DIFFERS FROM $same_as"
  fi
  python3 - "$name" "$rounds" "$same" <<'PY'
import json, sys
name, rounds, same = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def results(side):
    return [json.load(open("%s-%s-%d.json" % (name, side, r)))["results"][0] for r in range(1, rounds + 1)]
def wall(side):
    t = sorted(sum((r["times"] for r in results(side)), []))
    return t[len(t) // 2]
def cpu(side):  # user + system, mean over all runs
    r = results(side)
    return sum(x["user"] + x["system"] for x in r) / len(r)
def least(side):  # user + system, the least of the rounds' means
    return min(x["user"] + x["system"] for x in results(side))
print("%-11s wall median old %6.3f s new %6.3f s ratio %.2f | cpu old %6.3f s new %6.3f s ratio %.2f"
      " | least cpu old %6.3f s new %6.3f s ratio %.2f | %s" % (
    name, wall("old"), wall("new"), wall("new") / wall("old"), cpu("old"), cpu("new"), cpu("new") / cpu("old"),
    least("old"), least("new"), least("new") / least("old"), same))
PY
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
