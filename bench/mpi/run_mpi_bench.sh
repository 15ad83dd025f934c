#!/bin/sh
# Times Maptrain-mpi against Maptrain on the training benchmark (100,000
# items x 16 inputs in 20 clusters, 40x40 grid, 10 epochs, one thread per
# rank), paired and interleaved: in every round each program of each build
# runs once, one after the other, so that a change in the machine's load
# touches both builds alike. Every map written is compared byte for byte
# with the first build's plain Maptrain.
#
#   bench/mpi/run_mpi_bench.sh ROUNDS WORK_DIR BUILD_DIR [OTHER_BUILD_DIR]
#
# MPI_OPTIONS, when set, goes to mpirun. Besides Open MPI's defaults, each
# round also runs -np 2 and the start-up with "--mca pml ob1" (MPI's
# point-to-point layer without UCX, which starts faster on one machine):
# the rows marked "ob1". Each run's phase times are kept in
# WORK_DIR/phases/BUILD.WHAT.ROUND.txt for phase_table.py.
#
# QUIET_WAIT=SECONDS, when set, makes each round wait (at most that long)
# for a second in which the machine's cores were at least 90% idle, and
# print the idle share it found: on a shared machine, rounds then run in
# the quiet moments.
#
# Prints one line per run: build, what ran, wall seconds, CPU seconds (user
# + system of mpirun and its ranks), seconds inside the ranks (from the end
# of MPI_Init on the first rank to MPI_Finalize on the last, read from the
# phase times that MAPTAG_PHASE_TIMES asks for; the whole job for plain
# Maptrain), then per configuration the least and
# the median of both over the rounds, and the load average before and
# after. "start-up" is Maptrain-mpi on two ranks training a 1-cell map on
# two items: the fixed cost of MPI.
set -eu
rounds=$1
work=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mkdir -p "$work/phases"
data="$work/items-100k.dat"
[ -f "$data" ] || python3 "$here/../train/make_clusters.py" "$data" 100000 16 20 1
tiny="$work/two-items.dat"
printf '[DataSet] [Rows = 2] [Inputs = 1] [ExpectedOutputs = 0]\n[Data]\n1\n2\n[~Data]\n[~DataSet]\n' >"$tiny"
args="--grid 40x40 --epochs 10 --threads 1"
echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$1/Maptrain" $args "$data" "$work/reference.net" 2>/dev/null
results="$work/results.txt"
: >"$results"
run() {
  which=$1
  label=$2
  shift 2
  MAPTAG_PHASE_TIMES=1 /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null \
    2>"$work/err.txt" || true
  cp "$work/err.txt" "$work/phases/$which.$(echo "$label" | tr -c 'a-z0-9\n' '_').$round.txt"
  # Inside the ranks: from the first rank's end of MPI_Init to the last
  # rank's start of MPI_Finalize (the plain program: its whole job).
  inside=$(awk '$1 == "phase" && $2 >= 0 { if (lo == "" || $4 < lo) lo = $4; if ($4 > hi) hi = $4 }
    END { printf "%.3f", hi - lo }' "$work/err.txt")
  set -- $(tail -1 "$work/time.txt")
  cpu=$(echo "$2 + $3" | bc -l)
  printf '%-8s %-22s %6.3f s wall %6.3f s cpu %6.3f s inside\n' "$which" "$label" "$1" "$cpu" "$inside"
  printf '%s|%s|%s|%s|%s\n' "$which" "$label" "$1" "$cpu" "$inside" >>"$results"
}
# The share of the last second the cores were idle, in percent.
idle_share() {
  a=$(awk '/^cpu /{print $5 + $6, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}' /proc/stat)
  sleep 1
  b=$(awk '/^cpu /{print $5 + $6, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}' /proc/stat)
  echo "$a $b" | awk '{ printf "%d", ($4 - $2 > 0) ? 100 * ($3 - $1) / ($4 - $2) : 0 }'
}
round=1
while [ "$round" -le "$rounds" ]; do
  if [ -n "${QUIET_WAIT:-}" ]; then
    waited=0
    while idle=$(idle_share) && [ "$idle" -lt 90 ] && [ "$waited" -lt "$QUIET_WAIT" ]; do
      waited=$((waited + 1))
    done
    echo "round $round: cores ${idle}% idle in the second before (waited ${waited} s)"
  fi
  n=0
  for build in "$@"; do
    n=$((n + 1))
    b="build$n"
    run "$b" "Maptrain" "$build/Maptrain" $args "$data" "$work/plain.net"
    cmp -s "$work/plain.net" "$work/reference.net" || echo "  $b Maptrain: MAP DIFFERS"
    for np in 1 2; do
      run "$b" "mpirun -np $np" mpirun ${MPI_OPTIONS:-} --oversubscribe -np $np "$build/Maptrain-mpi" $args "$data" \
        "$work/mpi$np.net"
      cmp -s "$work/mpi$np.net" "$work/reference.net" || echo "  $b np $np: MAP DIFFERS"
      rm -f "$work/mpi$np.net"
    done
    run "$b" "mpirun -np 2 ob1" mpirun ${MPI_OPTIONS:-} --mca pml ob1 --oversubscribe -np 2 \
      "$build/Maptrain-mpi" $args "$data" "$work/mpi2.net"
    cmp -s "$work/mpi2.net" "$work/reference.net" || echo "  $b np 2 ob1: MAP DIFFERS"
    rm -f "$work/mpi2.net"
    run "$b" "start-up -np 2" mpirun ${MPI_OPTIONS:-} --oversubscribe -np 2 "$build/Maptrain-mpi" --grid 1 \
      --epochs 1 "$tiny" "$work/tiny.net"
    run "$b" "start-up -np 2 ob1" mpirun ${MPI_OPTIONS:-} --mca pml ob1 --oversubscribe -np 2 \
      "$build/Maptrain-mpi" --grid 1 --epochs 1 "$tiny" "$work/tiny.net"
  done
  round=$((round + 1))
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "least and median over $rounds rounds:"
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    which, label, *figures = line.strip().split("|")
    runs.setdefault((label, which), []).append([float(f) for f in figures])
for (label, which), values in sorted(runs.items()):
    text = f"{label:<16} {which}:"
    for k, name in enumerate(["wall", "cpu", "inside"]):
        column = [v[k] for v in values]
        text += f"  {name} least {min(column):6.3f} median {statistics.median(column):6.3f}"
    print(text)
PY
