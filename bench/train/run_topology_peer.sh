#!/bin/sh
# Maptrain against the R package kohonen (batch mode) on hexagonal maps,
# flat and toroidal: the same items (100,000 x 16 in 20 Gaussian
# clusters), grid (40x40), epochs (10) and Gaussian radius schedule (20 to
# 1, linear). Prints both quantization and topographic errors side by side.
# Runs the peer only when R and kohonen are installed (r-cran-kohonen);
# never part of the tests.
#
#   bench/train/run_topology_peer.sh BUILD_DIR [WORK_DIR]
set -eu
build=$1
work=${2:-/tmp/maptrain-bench}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
data="$work/items-100k.dat"
plain="$work/items-100k.txt"
[ -f "$data" ] && [ -f "$plain" ] ||
  python3 "$here/make_clusters.py" "$data" 100000 16 20 1 --plain "$plain"
peer=no
if command -v Rscript >/dev/null && Rscript -e 'library(kohonen)' >/dev/null 2>&1; then peer=yes; fi

printf '%-22s %-10s %12s %12s %9s\n' map tool quantization topographic seconds
for shape in flat toroidal; do
  wrap=""
  toroidal=FALSE
  if [ $shape = toroidal ]; then wrap="--wrap"; toroidal=TRUE; fi
  start=$(date +%s.%N)
  summary=$("$build/Maptrain" --topology hexagonal $wrap --grid 40x40 --epochs 10 \
    --radius 20:1 "$data" "$work/hex-$shape.net" 2>&1 | tr -d '\r' | tail -1)
  end=$(date +%s.%N)
  q=$(echo "$summary" | sed 's/.*quantization error \([^,]*\),.*/\1/')
  t=$(echo "$summary" | sed 's/.*topographic error //')
  printf '%-22s %-10s %12s %12s %9.2f\n' "hexagonal $shape" Maptrain "$q" "$t" \
    "$(echo "$end - $start" | bc -l)"
  if [ $peer = yes ]; then
    set -- $(Rscript "$here/kohonen_topology_peer.R" "$plain" 40 40 10 20 1 $toroidal)
    printf '%-22s %-10s %12s %12s %9.2f\n' "hexagonal $shape" kohonen "$4" "$6" "$2"
  else
    echo "R package kohonen not installed: peer not run"
  fi
done
