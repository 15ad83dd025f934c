#!/usr/bin/env python3
"""Writes a DataSet file of Gaussian clusters for training benchmarks and tests.

    make_clusters.py OUT ITEMS INPUTS CLUSTERS [SEED] [--labels] [--plain PLAIN]

Cluster centres are drawn uniformly in [0, 10)^INPUTS, every item from its
cluster's centre plus a standard normal deviate per input. With --labels
each row carries its cluster's label (c0, c1, ...). With --plain the same
numbers also go to PLAIN, one item per line (for peers that read plain
tables). The same arguments always give the same files.
"""
import random
import sys


def main():
    argv = sys.argv[1:]
    plain = None
    if "--plain" in argv:
        at = argv.index("--plain")
        plain = open(argv[at + 1], "w")
        del argv[at:at + 2]
    args = [a for a in argv if a != "--labels"]
    labels = "--labels" in argv
    out, items, inputs, clusters = args[0], int(args[1]), int(args[2]), int(args[3])
    seed = int(args[4]) if len(args) > 4 else 1
    rng = random.Random(seed)
    centres = [[rng.uniform(0, 10) for _ in range(inputs)] for _ in range(clusters)]
    with open(out, "w") as f:
        f.write("[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = %d]\n[Inputs = %d]\n"
                "[ExpectedOutputs = %s]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n"
                % (items, inputs, "Labels" if labels else "0"))
        lines = []
        for i in range(items):
            c = i % clusters
            row = " ".join("%.6f" % (centres[c][j] + rng.gauss(0, 1)) for j in range(inputs))
            if plain:
                plain.write(row + "\n")
            if labels:
                row += " [c%d ]" % c
            lines.append(row)
            if len(lines) == 10000:
                f.write("\n".join(lines) + "\n")
                lines = []
        if lines:
            f.write("\n".join(lines) + "\n")
        f.write("[~Data]\n\n[~DataSet]\n")
    if plain:
        plain.close()


if __name__ == "__main__":
    main()
