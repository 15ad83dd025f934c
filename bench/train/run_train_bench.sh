#!/bin/sh
# Times Maptrain on 100,000 items x 16 inputs in 20 Gaussian clusters, a
# 40x40 grid and 10 epochs, with its peak memory (items in memory, and
# streamed with --memory 16 at 100,000 and 200,000 items), and runs the R
# package kohonen on the same data, grid and epochs when it is installed
# (batch and parallel batch on 2 cores).
#
#   bench/train/run_train_bench.sh BUILD_DIR [WORK_DIR]
#
# Prints one line per run: wall seconds, peak resident size and Maptrain's
# summary line (or the peer's mean quantization error).
set -eu
build=$1
work=${2:-/tmp/maptrain-bench}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tool="$build/Maptrain"

[ -f "$work/items-100k.dat" ] ||
  python3 "$here/make_clusters.py" "$work/items-100k.dat" 100000 16 20 1 --plain "$work/items-100k.txt"
[ -f "$work/items-200k.dat" ] ||
  python3 "$here/make_clusters.py" "$work/items-200k.dat" 200000 16 20 1

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "data: $(du -h "$work/items-100k.dat" | cut -f1) text, $((100000 * 16 * 8 / 1000000)).$((100000 * 16 * 8 / 100000 % 10)) MB as doubles"

run() {
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" 2>"$work/err.txt" >/dev/null
  set -- $(cat "$work/time.txt")
  printf '%-34s %7.2f s  %7.1f MB  %s\n' "$label" "$1" "$(echo "$2 / 1024" | bc -l)" \
    "$(tr -d '\r' <"$work/err.txt" | tail -1)"
}

run "Maptrain 100k (in memory)" "$tool" --grid 40x40 --epochs 10 "$work/items-100k.dat" "$work/map.net"
run "Maptrain 100k --threads 1" "$tool" --grid 40x40 --epochs 10 --threads 1 "$work/items-100k.dat" "$work/map1.net"
cmp -s "$work/map.net" "$work/map1.net" && echo "  same file for 2 threads and 1 thread" ||
  echo "  FILES DIFFER between thread counts"
run "Maptrain 100k --memory 16" "$tool" --grid 40x40 --epochs 10 --memory 16 "$work/items-100k.dat" "$work/map16.net"
cmp -s "$work/map.net" "$work/map16.net" && echo "  same file in memory and streamed" ||
  echo "  FILES DIFFER between memory paths"
run "Maptrain 200k --memory 16" "$tool" --grid 40x40 --epochs 10 --memory 16 "$work/items-200k.dat" "$work/map200.net"
run "Maptrain 100k --radius 20:0.5" "$tool" --grid 40x40 --epochs 10 --radius 20:0.5 "$work/items-100k.dat" "$work/mapr.net"

if command -v Rscript >/dev/null && Rscript -e 'library(kohonen)' >/dev/null 2>&1; then
  for mode in batch pbatch; do
    cores=1
    [ "$mode" = pbatch ] && cores=2
    /usr/bin/time -f "%e %M" -o "$work/time.txt" \
      Rscript "$here/kohonen_peer.R" "$work/items-100k.txt" 40 40 10 $mode $cores >"$work/peer.txt"
    set -- $(cat "$work/time.txt")
    printf '%-34s %7.2f s  %7.1f MB  %s (som() alone)\n' "kohonen $mode (R process)" "$1" \
      "$(echo "$2 / 1024" | bc -l)" "$(cat "$work/peer.txt")"
  done
else
  echo "R package kohonen not installed: peer not run"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
