#!/usr/bin/env python3
"""Sums the phase times that MAPTAG_PHASE_TIMES makes Maptrain-mpi write
(lines "phase RANK WHAT WALL CPU") by phase and rank, for one run or the
median of several.

    phase_table.py RUN.txt...

Phases: MPI start (process start to the end of MPI_Init, wall only),
reading (the job's start to its items loaded; one file cut by bytes: to
its part read, then the ranks agreeing on the parts), the start (linear or
random start, with its broadcast), the epochs' sums (each rank's winner
sums), the epochs' reductions (with the update), the quality pass (sums,
then its reduction), writing, MPI end (MPI_Finalize to the process's end,
wall only). Seconds of wall time and of the rank's CPU time.
"""
import statistics
import sys

ORDER = ["MPI start", "reading", "reading: agreeing", "start", "epoch sums", "epoch reductions", "quality sums",
         "quality reduction", "writing", "MPI end"]


def phases(path):
    marks = {}
    for line in open(path):
        f = line.split()
        if len(f) == 5 and f[0] == "phase":
            marks.setdefault(int(f[1]), []).append((f[2], float(f[3]), float(f[4])))
    starts = sorted(w for n, w, c in marks.get(-1, []) if n == "main")
    ends = sorted(w for n, w, c in marks.get(-1, []) if n == "end")
    table = {}
    for rank, seen in marks.items():
        if rank < 0:
            continue
        add = lambda k, w, c: table.setdefault((k, rank), [0.0, 0.0]).__setitem__(
            slice(0, 2), [table.get((k, rank), [0, 0])[0] + w, table.get((k, rank), [0, 0])[1] + c])
        steps = [i for i, m in enumerate(seen) if m[0] == "step"]
        for i in range(1, len(seen)):
            name, w, c = seen[i]
            dw, dc = w - seen[i - 1][1], c - seen[i - 1][2]
            if name == "read":
                key = "reading"
            elif name in ("bytes", "bytes-refused", "loaded"):
                key = "reading" if seen[i - 1][0] != "read" else "reading: agreeing"
            elif name == "start":
                key = "start"
            elif name == "step":
                key = "quality sums" if i == steps[-1] else "epoch sums"
            elif name in ("reduced", "widened", "epoch"):
                key = "epoch reductions" if i < steps[-1] else "quality reduction"
            elif name == "quality":
                key = "quality reduction"
            elif name == "saved":
                key = "writing"
            else:
                continue
            add(key, dw, dc)
        init = [w for n, w, c in seen if n == "init"]
        fin = [w for n, w, c in seen if n == "finalize"]
        if starts and init:
            add("MPI start", init[0] - starts[0], 0.0)
        if ends and fin:
            add("MPI end", ends[-1] - fin[0], 0.0)
    return table


runs = [phases(p) for p in sys.argv[1:]]
ranks = sorted({r for t in runs for (_, r) in t})
print("phase               " + "".join(f"   rank {r} wall   cpu" for r in ranks))
for key in ORDER:
    row = f"{key:<20}"
    for r in ranks:
        w = [t[(key, r)][0] for t in runs if (key, r) in t]
        c = [t[(key, r)][1] for t in runs if (key, r) in t]
        row += f"  {statistics.median(w):9.3f} {statistics.median(c):6.3f}" if w else " " * 18
    print(row)
