#!/usr/bin/env bash
# Whole-tool runs of Mapimport and Mapexport: wall time and peak memory.
#
#   bench/tool/run_import_bench.sh [BUILD_DIR] [ROW_COUNTS...]
#
# BUILD_DIR is a Release build holding the tools (default: build);
# ROW_COUNTS default to "100000 1000000". For each count it writes a CSV of
# 16 numeric columns (7 significant digits, mixed magnitudes) and a label
# column, then runs, three times each, Mapimport with z-scaling and the
# label column, and Mapexport of the DataSet file written, and prints the
# best wall time and the largest peak resident size of each.
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000 1000000)
tools=$(cd "$build" && pwd)
work=$(mktemp -d /tmp/maptag-import-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=measure.sh
source "$(dirname "$0")/measure.sh"

printf '%-9s %-10s %10s %12s %12s\n' rows tool "CSV MB" "best wall" "peak RSS"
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
  mb=$(( $(stat -c %s "$work/table.csv") / 1000000 ))
  read -r ms kb < <(measure "$tools/Mapimport" --scale z --label kind "$work/table.csv" "$work/table.dat")
  printf '%-9s %-10s %10s %10s s %9s MB\n' "$rows" Mapimport "$mb" "$(echo "scale=2; $ms/1000" | bc)" "$(echo "scale=1; $kb/1000" | bc)"
  read -r ms kb < <(measure "$tools/Mapexport" "$work/table.dat" "$work/back.csv")
  printf '%-9s %-10s %10s %10s s %9s MB\n' "$rows" Mapexport "-" "$(echo "scale=2; $ms/1000" | bc)" "$(echo "scale=1; $kb/1000" | bc)"
done
