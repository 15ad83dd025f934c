#!/usr/bin/env bash
# Whole-tool runs of Mapimport and Mapexport: wall time, CPU time and peak
# memory.
#
#   bench/tool/run_import_bench.sh [BUILD_DIR] [ROW_COUNTS...]
#
# BUILD_DIR is a Release build holding the tools (default: build);
# ROW_COUNTS default to "100000 1000000". For each count it writes a CSV of
# 16 numeric columns (7 significant digits, mixed magnitudes) and a label
# column, then runs Mapimport with z-scaling and the label column, and
# Mapexport of the DataSet file written, once for each thread count in
# THREADS (default "1 2"), ROUNDS times (default 3) in turns, and prints for
# each the best wall time, the least CPU time (user + system, all threads),
# the rates of the CSV's bytes in both, and the largest peak resident size.
#
# BASE_BUILD=DIR adds the tools of another build (say, of an earlier commit)
# to the turns, run without --threads, and checks that every run's output
# equals the base's byte for byte.
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000 1000000)
rounds=${ROUNDS:-3}
read -r -a thread_counts <<< "${THREADS:-1 2}"
tools=$(cd "$build" && pwd)
base=""
[ -z "${BASE_BUILD:-}" ] || base=$(cd "$BASE_BUILD" && pwd)
work=$(mktemp -d /tmp/maptag-import-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# run NAME OUTPUT CMD...: one timed run; keeps the best wall and least CPU
# time (milliseconds) and the peak size (kB) of NAME, and checks OUTPUT
# against NAME's reference output when there is one.
declare -A wall cpu peak reference
run() {
  local name=$1 output=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr"
  local e u s m
  read -r e u s m < "$work/time"
  local w c
  w=$(echo "$e * 1000 / 1" | bc)
  c=$(echo "($u + $s) * 1000 / 1" | bc)
  if [ -z "${wall[$name]:-}" ] || [ "$w" -lt "${wall[$name]}" ]; then wall[$name]=$w; fi
  if [ -z "${cpu[$name]:-}" ] || [ "$c" -lt "${cpu[$name]}" ]; then cpu[$name]=$c; fi
  if [ -z "${peak[$name]:-}" ] || [ "$m" -gt "${peak[$name]}" ]; then peak[$name]=$m; fi
  local kind=${name%% *}
  if [ -z "${reference[$kind]:-}" ]; then
    reference[$kind]=$output.reference
    cp "$output" "${reference[$kind]}"
  elif ! cmp -s "$output" "${reference[$kind]}"; then
    echo "output of $name differs from the first run's" >&2
    exit 1
  fi
}

printf '%-8s %-22s %8s %9s %9s %10s %10s %9s\n' rows run "CSV MB" "wall s" "CPU s" "wall MB/s" "CPU MB/s" "peak MB"
for rows in "${counts[@]}"; do
  python3 - "$rows" "$work/table.csv" <<'PY'
import random, sys
rows, path = int(sys.argv[1]), sys.argv[2]
random.seed(2024)
scales = [1000.0, 1.0, 0.01, 50.0]
kinds = ["setosa", "versicolor", "virginica", "M/G1"]
with open(path, "w") as out:
    out.write(",".join("c%d" % (i + 1) for i in range(16)) + ",kind\n")
    for r in range(rows):
        out.write(",".join("%.7g" % (random.gauss(0, 1) * scales[i % 4]) for i in range(16)))
        out.write("," + kinds[r % 4] + "\n")
PY
  bytes=$(stat -c %s "$work/table.csv")
  wall=() cpu=() peak=() reference=()
  names=()
  echo "# $rows rows, load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((round = 1; round <= rounds; ++round)); do
    if [ -n "$base" ]; then
      run "Mapimport base" "$work/table.dat" \
        "$base/Mapimport" --scale z --label kind "$work/table.csv" "$work/table.dat"
      run "Mapexport base" "$work/back.csv" "$base/Mapexport" "$work/table.dat" "$work/back.csv"
    fi
    for threads in "${thread_counts[@]}"; do
      run "Mapimport --threads $threads" "$work/table.dat" "$tools/Mapimport" --threads "$threads" \
        --scale z --label kind "$work/table.csv" "$work/table.dat"
      run "Mapexport --threads $threads" "$work/back.csv" \
        "$tools/Mapexport" --threads "$threads" "$work/table.dat" "$work/back.csv"
    done
  done
  [ -z "$base" ] || names+=("Mapimport base" "Mapexport base")
  for threads in "${thread_counts[@]}"; do
    names+=("Mapimport --threads $threads" "Mapexport --threads $threads")
  done
  for name in "${names[@]}"; do
    printf '%-8s %-22s %8s %9s %9s %10s %10s %9s\n' "$rows" "$name" "$((bytes / 1000000))" \
      "$(echo "scale=2; ${wall[$name]} / 1000" | bc)" "$(echo "scale=2; ${cpu[$name]} / 1000" | bc)" \
      "$(echo "$bytes / ${wall[$name]} / 1000" | bc)" "$(echo "$bytes / ${cpu[$name]} / 1000" | bc)" \
      "$(echo "scale=1; ${peak[$name]} / 1000" | bc)"
  done
  echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
done
