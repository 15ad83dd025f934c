# The peer's projection: map() of the R package kohonen on N items x 16
# inputs with a 40 x 40 map, the data already in memory. Prints the
# elapsed and the CPU seconds of map() alone.
#
#   Rscript bench/tool/peer_kohonen.R [N]
suppressPackageStartupMessages(library(kohonen))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0) as.integer(args[1]) else 100000L
set.seed(20261212)
data <- matrix(runif(n * 16), ncol = 16)
# A trained-looking map is not needed for timing: one short training pass
# on a sample gives the model object that map() takes.
model <- som(data[1:2000, ], grid = somgrid(40, 40, "rectangular"), rlen = 1)
times <- system.time(projection <- map(model, data))
cat(sprintf("%.3f %.3f\n", times[["elapsed"]], times[["user.self"]] + times[["sys.self"]]))
