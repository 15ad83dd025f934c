#!/bin/sh
# Times Maptrain on 100,000 items x 16 inputs in 20 Gaussian clusters, a
# 40x40 grid and 10 epochs, with its peak memory (items in memory, and
# streamed with --memory 16 at 200,000 and 400,000 items), and runs the R
# package kohonen on the same data, grid and epochs when it is installed
# (batch, and parallel batch on 2 cores).
#
#   bench/train/run_train_bench.sh BUILD_DIR [WORK_DIR]
#
# Prints one line per run: wall seconds, CPU seconds (user + system), peak
# resident size and Maptrain's summary line (or the peer's own timing of
# som() and its mean quantization error). On a shared machine the wall time
# depends on the load, which is printed before and after.
set -eu
build=$1
work=${2:-/tmp/maptrain-bench}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tool="$build/Maptrain"

[ -f "$work/items-100k.dat" ] ||
  python3 "$here/make_clusters.py" "$work/items-100k.dat" 100000 16 20 1 --plain "$work/items-100k.txt"
for n in 200 400; do
  [ -f "$work/items-${n}k.dat" ] ||
    python3 "$here/make_clusters.py" "$work/items-${n}k.dat" ${n}000 16 20 1
done

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "data: $(du -h "$work/items-100k.dat" | cut -f1) text, $((100000 * 16 * 8 / 1000000)).$((100000 * 16 * 8 / 100000 % 10)) MB as doubles"

run() {
  label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" 2>"$work/err.txt" >/dev/null
  set -- $(cat "$work/time.txt")
  printf '%-30s %7.2f s wall %7.2f s cpu %7.1f MB  %s\n' "$label" "$1" "$(echo "$2 + $3" | bc -l)" \
    "$(echo "$4 / 1024" | bc -l)" "$(tr -d '\r' <"$work/err.txt" | tail -1)"
}

run "Maptrain 100k (in memory)" "$tool" --grid 40x40 --epochs 10 "$work/items-100k.dat" "$work/map.net"
run "Maptrain 100k --threads 1" "$tool" --grid 40x40 --epochs 10 --threads 1 "$work/items-100k.dat" "$work/map1.net"
cmp -s "$work/map.net" "$work/map1.net" && echo "  same file for 2 threads and 1 thread" ||
  echo "  FILES DIFFER between thread counts"
run "Maptrain 100k --memory 8" "$tool" --grid 40x40 --epochs 10 --memory 8 "$work/items-100k.dat" "$work/map8.net"
cmp -s "$work/map.net" "$work/map8.net" && echo "  same file in memory and streamed" ||
  echo "  FILES DIFFER between memory paths"
run "Maptrain 200k (in memory)" "$tool" --grid 40x40 --epochs 10 "$work/items-200k.dat" "$work/map200.net"
run "Maptrain 200k --memory 16" "$tool" --grid 40x40 --epochs 10 --memory 16 "$work/items-200k.dat" "$work/map200s.net"
run "Maptrain 400k --memory 16" "$tool" --grid 40x40 --epochs 10 --memory 16 "$work/items-400k.dat" "$work/map400s.net"

if command -v Rscript >/dev/null && Rscript -e 'library(kohonen)' >/dev/null 2>&1; then
  for mode in batch pbatch; do
    cores=1
    [ "$mode" = pbatch ] && cores=2
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
      Rscript "$here/kohonen_peer.R" "$work/items-100k.txt" 40 40 10 $mode $cores >"$work/peer.txt"
    set -- $(cat "$work/time.txt")
    printf '%-30s %7.2f s wall %7.2f s cpu %7.1f MB  %s\n' "kohonen $mode (R process)" "$1" \
      "$(echo "$2 + $3" | bc -l)" "$(echo "$4 / 1024" | bc -l)" "$(cat "$work/peer.txt")"
  done
else
  echo "R package kohonen not installed: peer not run"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
