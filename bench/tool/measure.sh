# Sourced by the whole-tool benchmark scripts. measure CMD...: runs CMD
# three times (standard output dropped) and prints the best wall time in
# milliseconds and the largest peak resident size in kB. Needs $work, a
# directory for the timing file.
measure() {
  local best="" peak=0
  for _ in 1 2 3; do
    local start end ms kb
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    kb=$(tail -n 1 "$work/time")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$best $peak"
}
