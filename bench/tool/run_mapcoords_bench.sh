#!/usr/bin/env bash
# Whole-tool benchmark of Mapcoords: one thread against two, and peak memory
# against the number of items.
#
#   bench/tool/run_mapcoords_bench.sh [BUILD_DIR] [ITEM_COUNTS...]
#
# BUILD_DIR is a Release build holding Mapcoords (default: build).
# ITEM_COUNTS default to "100000 1000000". For each size it generates the
# inputs with make_inputs.py (16 inputs, a 40 x 40 map), runs Mapcoords with
# --threads 1 and --threads 2, three times each, and prints the best wall
# time, the CPU time of that run, the largest peak resident memory and the
# speed-up of two threads over one. The outputs of the two thread counts are
# compared byte for byte. The load average is printed before and after: on a
# shared machine wall times mean little when it is above the core count.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000 1000000)

mapcoords=$(cd "$build" && pwd)/Mapcoords
[ -x "$mapcoords" ] || { echo "no Mapcoords in $build (build it first)" >&2; exit 1; }
work=$(mktemp -d /tmp/mapcoords-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Prints "wall_seconds cpu_seconds peak_kilobytes": the best wall time of
# three runs, the user+system time of that run, the largest peak size.
measure() {
  local best="" cpu="" peak=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
    read -r wall user sys kb < <(tail -n 1 "$work/time")
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$best $cpu $peak"
}

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-10s %-8s %8s %8s %12s %8s\n" items threads wall_s cpu_s peak_rss_MB speedup
for n in "${counts[@]}"; do
  dir=$work/n$n
  python3 "$here/make_inputs.py" "$dir" "$n"
  read -r w1 c1 k1 < <(measure "$mapcoords" --threads 1 "$dir/weights.net" "$dir/items.dat" "$dir/out1.dat")
  read -r w2 c2 k2 < <(measure "$mapcoords" --threads 2 "$dir/weights.net" "$dir/items.dat" "$dir/out2.dat")
  cmp -s "$dir/out1.dat" "$dir/out2.dat" || echo "warning: outputs differ for $n items" >&2
  awk -v n="$n" -v w1="$w1" -v c1="$c1" -v k1="$k1" -v w2="$w2" -v c2="$c2" -v k2="$k2" 'BEGIN {
    printf "%-10s %-8s %8.2f %8.2f %12.1f %8s\n", n, 1, w1, c1, k1 / 1024, "";
    printf "%-10s %-8s %8.2f %8.2f %12.1f %8.2f\n", n, 2, w2, c2, k2 / 1024, (w2 > 0 ? w1 / w2 : 0) }'
  rm -rf "$dir"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
