# Trains the R package kohonen on a plain table of items and prints its
# time and mean quantization error (mean squared distance of the items to
# their winning units) in one line:
#   MODE seconds S mean-quantization-error Q
# Usage: Rscript kohonen_peer.R PLAINFILE SIDE1 SIDE2 EPOCHS MODE CORES
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(kohonen))
X <- as.matrix(read.table(args[1]))
grid <- somgrid(as.integer(args[2]), as.integer(args[3]), "rectangular")
set.seed(1)
mode <- args[5]
t <- system.time(
  m <- som(X, grid, rlen = as.integer(args[4]), mode = mode, cores = as.integer(args[6]))
)[["elapsed"]]
cat(sprintf("%s seconds %.2f mean-quantization-error %.6g\n", mode, t, mean(m$distances)))
