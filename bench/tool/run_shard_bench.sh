#!/usr/bin/env bash
# Whole-tool runs of Mapsplit and Mapjoin: wall time, throughput and peak
# memory.
#
#   bench/tool/run_shard_bench.sh [BUILD_DIR] [ROW_COUNTS...]
#
# BUILD_DIR is a Release build holding the tools (default: build);
# ROW_COUNTS default to "1000000". For each count it writes a DataSet file
# of 16 inputs (7 significant digits, mixed magnitudes) and a label list
# per row, then runs, three times each, Mapsplit into 8 parts, Mapsplit
# into shards of 10000 rows, and Mapjoin of the 8 parts, and prints the
# best wall time, the input's megabytes per second at that time, and the
# largest peak resident size. The joined file must equal the input.
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000000)
tools=$(cd "$build" && pwd)
work=$(mktemp -d /tmp/maptag-shard-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=measure.sh
source "$(dirname "$0")/measure.sh"

report() {  # tool-and-cut bytes ms kb
  printf '%-9s %-22s %8s %9s s %8s MB/s %8s MB\n' "$rows" "$1" "$(( $2 / 1000000 ))" \
    "$(echo "scale=2; $3/1000" | bc)" "$(echo "scale=1; $2/1000/$3" | bc)" \
    "$(echo "scale=1; $4/1000" | bc)"
}

printf '%-9s %-22s %8s %11s %13s %11s\n' rows run "MB" "best wall" "throughput" "peak RSS"
for rows in "${counts[@]}"; do
  # Written through Mapjoin, so the file is in the tools' own form and the
  # round trip can be compared byte for byte.
  python3 - "$rows" "$work/raw.dat" <<'PY'
import random, sys
rows, path = int(sys.argv[1]), sys.argv[2]
random.seed(2024)
scales = [1000.0, 1.0, 0.01, 50.0]
kinds = ["setosa", "versicolor", "virginica=2", "mg1 other"]
with open(path, "w") as out:
    out.write("[DataSet] [Rows = %d] [Inputs = 16] [ExpectedOutputs = Labels] [Data]\n" % rows)
    for r in range(rows):
        out.write(" ".join("%.7g" % (random.gauss(0, 1) * scales[i % 4]) for i in range(16)))
        out.write(" [" + kinds[r % 4] + "]\n")
    out.write("[~Data] [~DataSet]\n")
PY
  "$tools/Mapjoin" "$work/raw.dat" "$work/items.dat"
  bytes=$(stat -c %s "$work/items.dat")
  read -r ms kb < <(measure "$tools/Mapsplit" --parts 8 "$work/items.dat" "$work/p")
  report "Mapsplit --parts 8" "$bytes" "$ms" "$kb"
  read -r ms kb < <(measure "$tools/Mapsplit" --rows 10000 "$work/items.dat" "$work/r")
  report "Mapsplit --rows 10000" "$bytes" "$ms" "$kb"
  read -r ms kb < <(measure "$tools/Mapjoin" "$work"/p-*.dat "$work/joined.dat")
  report "Mapjoin 8 shards" "$bytes" "$ms" "$kb"
  cmp "$work/items.dat" "$work/joined.dat"
  rm -f "$work"/p-*.dat "$work"/r-*.dat
done
