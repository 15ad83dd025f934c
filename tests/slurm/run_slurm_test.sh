#!/bin/sh
# Runs the README's Slurm batch script for Maptrain-mpi on a one-node Slurm
# started here: munged, slurmctld and slurmd on this machine, configured in
# a temporary folder, started and stopped by this script (Debian's
# slurm-wlm and munge; not run by CI). The script goes to sbatch with 2
# tasks on the one node, and the map it writes must be the bytes of plain
# Maptrain on the same rows.
#
#   tests/slurm/run_slurm_test.sh BUILD_DIR
#
# Prints what it does and "slurm test: PASSED" or "slurm test: FAILED: why";
# exits 0 or 1. Every wait is bounded; the daemons are stopped by their
# process ids on every way out.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for tool in munged slurmctld slurmd sbatch scontrol sinfo mpirun; do
  command -v "$tool" >/dev/null || { echo "slurm test: FAILED: $tool not installed"; exit 1; }
done
tmp=$(mktemp -d /tmp/maptag-slurm.XXXXXX)
pids=""
stop() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap stop EXIT
fail() {
  echo "slurm test: FAILED: $*"
  for log in "$tmp"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -20 "$log"; }; done
  exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  limit=$1
  shift
  n=0
  until "$@" >/dev/null 2>&1; do
    n=$((n + 1))
    [ $n -ge "$limit" ] && return 1
    sleep 0.1
  done
}

host=$(hostname -s)
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/job"
chmod 700 "$tmp"

# munge, with a key of its own and its socket in the folder.
dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$tmp/munge.key"
munged --force --key-file="$tmp/munge.key" --socket="$tmp/munge.sock" \
  --pid-file="$tmp/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munge.seed" ||
  fail "munged did not start"
wait_for 50 test -s "$tmp/munged.pid" || fail "munged wrote no pid"
pids="$(cat "$tmp/munged.pid")"
echo "munged started (pid $pids)"

# A one-node cluster on ports of its own.
cat >"$tmp/slurm.conf" <<CONF
ClusterName=maptag-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=16917
SlurmdPort=16918
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge.sock
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
export SLURM_CONF="$tmp/slurm.conf"
slurmctld -D -i -f "$SLURM_CONF" >"$tmp/slurmctld.out.log" 2>&1 &
pids="$pids $!"
slurmd -D -f "$SLURM_CONF" >"$tmp/slurmd.out.log" 2>&1 &
pids="$pids $!"
echo "slurmctld and slurmd started (pids $pids)"
idle() { sinfo -h -o %t | grep -q idle; }
wait_for 300 idle || fail "the node did not become idle"
sinfo

# The data: 3,000 items of 4 inputs, cut into shards as the README's
# script expects them (shards/items-*.dat).
cd "$tmp/job"
python3 "$root/bench/train/make_clusters.py" items.dat 3000 4 5 7
mkdir shards
"$build/Mapsplit" --parts 3 items.dat shards/items
"$build/Maptrain" --threads 1 --grid 100x100 --epochs 10 items.dat plain.net 2>/dev/null

# The README's batch script, word for word, given 2 tasks on the one node
# (options on sbatch's command line win over the script's).
awk '/^A Slurm batch script that trains/ { on = 1; next }
     on && /^    / { sub(/^    /, ""); print; found = 1; next }
     on && found && /^$/ { exit }' "$root/README.md" >train.sh
grep -q '^mpirun Maptrain-mpi' train.sh || fail "no batch script found in README.md"
echo "--- train.sh (from README.md)"
cat train.sh
export PATH="$build:$PATH"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
job=$(sbatch --parsable --nodes=1 --ntasks-per-node=2 --time=00:10:00 --output=job.out train.sh) ||
  fail "sbatch refused the script"
echo "submitted job $job"
state() { scontrol show job "$job" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'; }
ended() { case $(state) in COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY) return 0 ;; esac; return 1; }
wait_for 1800 ended || fail "job $job did not end in 3 minutes (state $(state))"
echo "job $job: $(state); its output:"
cat job.out
[ "$(state)" = COMPLETED ] || fail "job $job ended $(state)"
scontrol show job "$job" | grep -o 'NumTasks=[0-9]*'
# The ranks mpirun starts in such an allocation: one per task.
ranks=$(sbatch --parsable --wait --nodes=1 --ntasks-per-node=2 --time=00:02:00 --output=ranks.out \
  --wrap 'mpirun printenv OMPI_COMM_WORLD_RANK') || fail "the job counting ranks failed"
echo "ranks mpirun started under Slurm: $(sort ranks.out | tr '\n' ' ')"
[ "$(sort ranks.out | tr '\n' ' ')" = "0 1 " ] || fail "mpirun did not start 2 ranks"
cmp plain.net map.net || fail "the map written under Slurm differs from Maptrain's"
echo "map.net from 2 tasks under Slurm is byte for byte Maptrain's ($(wc -c <map.net) bytes)"
echo "slurm test: PASSED"
