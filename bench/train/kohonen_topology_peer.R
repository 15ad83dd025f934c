# Trains the R package kohonen (batch mode, Gaussian neighbourhood) on a
# plain table of items on a hexagonal grid, flat or toroidal, and prints
# its quantization error (mean squared distance of the items to their
# winning units) and topographic error (share of items whose two nearest
# units are not neighbours on the grid, unit.distances of 1) in one line:
#   seconds S quantization-error Q topographic-error T
# Both errors are computed here from the trained codebook, the same way for
# every item, so that they compare with Maptrain's.
# Usage: Rscript kohonen_topology_peer.R PLAINFILE ROWS COLUMNS EPOCHS RSTART REND TOROIDAL
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(kohonen))
X <- as.matrix(read.table(args[1]))
rows <- as.integer(args[2])
columns <- as.integer(args[3])
grid <- somgrid(xdim = columns, ydim = rows, topo = "hexagonal",
                neighbourhood.fct = "gaussian", toroidal = as.logical(args[7]))
set.seed(1)
t <- system.time(
  m <- som(X, grid, rlen = as.integer(args[4]),
           radius = c(as.numeric(args[5]), as.numeric(args[6])), mode = "batch")
)[["elapsed"]]
codes <- m$codes[[1]]
neighbours <- unit.distances(grid) < 1 + 1e-6
code_norms <- rowSums(codes * codes)
qe <- 0
te <- 0
for (first in seq(1, nrow(X), by = 2000)) {
  x <- X[first:min(nrow(X), first + 1999), , drop = FALSE]
  d <- outer(rowSums(x * x), code_norms, "+") - 2 * x %*% t(codes)
  w1 <- max.col(-d, ties.method = "first")
  d[cbind(seq_len(nrow(x)), w1)] <- Inf
  w2 <- max.col(-d, ties.method = "first")
  qe <- qe + sum((x - codes[w1, , drop = FALSE])^2)
  te <- te + sum(!neighbours[cbind(w1, w2)])
}
cat(sprintf("seconds %.2f quantization-error %.6g topographic-error %.6g\n", t,
            qe / nrow(X), te / nrow(X)))
