/*
 * Turns a training tool's command line into a TTrainCommand. TrainToolSpec declares the options
 * and the help text. ReadTrainCommand parses the line against that spec, then has
 * ReadTrainSettings check the options one after another in a fixed order, refusing the first bad
 * one with a single message. Local helpers parse the grid and the wrapped dimensions and keep
 * every number within bounds, so the later casts to int and the multiplications cannot overflow.
 * The last argument becomes the weight file and the others the data files, and the weight file is
 * refused when it is one of them.
 */
#include "Working/MapJobs/TrainOptions.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// kMostCells bounds the product of all sides (2^20 cells), not each side alone. kMostEpochs fits
// in the int that settings->epochs is cast to. kMostMemoryMB keeps MB * 1024 * 1024 at most 2^50,
// well inside long long.
constexpr long long kMostCells = 1LL << 20;
constexpr long long kMostEpochs = 1000000;
constexpr long long kMostMemoryMB = 1LL << 30;

// Given to the tool spec as its description; the defaults it states for epochs (10), seed (1) and
// memory (1024 MB) match the initial values of TTrainMapSettings.
const char kDescription[] =
    "Trains a self-organising map on the inputs of the items in DataFile (labels\n"
    "and outputs are ignored) by the batch rule and writes it to WeightFile as a\n"
    "Kohonen network, which Maptag, Mapcoords and Mapcells read. The file is\n"
    "replaced whole or not at all. Several data files (shards with the same\n"
    "columns) are taken as one file of their rows in order.\n"
    "\n"
    "Options:\n"
    "  --grid SIDES         grid sides, e.g. 40x40 or 10x10x5 (any number of\n"
    "                       dimensions; a side of 1 only as the last, as Maptag\n"
    "                       reads); default two dimensions with about\n"
    "                       5*sqrt(items) cells, shaped by the ratio of the data's\n"
    "                       two leading principal directions\n"
    "  --epochs N           passes over the items (default 10)\n"
    "  --radius START[:END] neighbourhood radius in grid units, going\n"
    "                       linearly from START in the first epoch to END in the\n"
    "                       last (default half the largest side, and 1; END\n"
    "                       defaults to 1, or to START when START is below 1)\n"
    "  --neighbourhood gaussian|bubble|cutgaussian|epanechnikov\n"
    "                       the weight of a cell at distance d for radius r:\n"
    "                       exp(-d^2/2r^2) (default); 1 for d <= r, else 0; the\n"
    "                       Gaussian for d <= r, else 0; max(0, 1 - d^2/r^2).\n"
    "                       At radius 0 every kernel weighs a cell's own items\n"
    "                       only\n"
    "  --topology rectangular|hexagonal\n"
    "                       cells on a rectangular grid (default) or on a\n"
    "                       hexagonal one (two dimensions only: rows, of which\n"
    "                       the odd ones are offset by half a cell, and columns;\n"
    "                       six neighbours at distance 1)\n"
    "  --wrap               join the two edges of every grid dimension (a torus on\n"
    "                       two dimensions); distances go the shorter way round\n"
    "  --wrap-dimensions LIST\n"
    "                       join the edges of the dimensions listed, counting from\n"
    "                       0 and separated by commas: --wrap-dimensions 1 makes\n"
    "                       a cylinder of a 2-dimensional grid. A hexagonal grid\n"
    "                       wrapped across its rows needs an even number of rows\n"
    "  --init linear|random linear: a grid spanned by the leading principal\n"
    "                       directions, scaled by their standard deviations\n"
    "                       (default); random: cells copy items drawn with --seed\n"
    "  --seed S             seed of the random initialisation (default 1)\n"
    "  --threads N          threads for the winner search (default all cores);\n"
    "                       the map written is the same for every N\n"
    "  --memory MB          hold the items in memory when they take at most MB\n"
    "                       megabytes as doubles (default 1024), otherwise read\n"
    "                       them again from DataFile on every pass; both give\n"
    "                       the same map. The map and the work of training must\n"
    "                       fit in MB too (in 64 when MB is less): a grid or a\n"
    "                       number of inputs that needs more is refused before\n"
    "                       the training starts\n"
    "  --checkpoint FILE    save the state after every epoch to FILE (replaced\n"
    "                       whole each time)\n"
    "  --resume FILE        go on from the state saved in FILE by a run with the\n"
    "                       same data and options (threads and memory may\n"
    "                       differ): the map written is the one the run would\n"
    "                       have written\n"
    "  --quiet              write nothing on standard error but failures\n"
    "  --help, --version\n"
    "\n"
    "Item values must be finite; a value too large for the distances to stay\n"
    "below 1e30 is refused.\n"
    "\n"
    "While training, standard error shows the epoch, radius, quantization error,\n"
    "elapsed time and time left, updated in place, when it is a terminal. At the\n"
    "end one line follows, on a terminal or not:\n"
    "  Maptrain: quantization error Q, topographic error T\n"
    "Q is the mean squared distance of the items to their winning cells, T the\n"
    "share of items whose two nearest cells are not grid neighbours (on a\n"
    "rectangular grid coordinates differing by one in exactly one dimension, on\n"
    "a hexagonal one the six around a cell, across joined edges too; with cells\n"
    "at equal distances, only when no choice among them makes the two\n"
    "neighbours), each with six significant digits. Status 0 after a completed run, 1 after a failure (one\n"
    "line saying what went wrong).\n";

// Wraps a value in double quotes in refusal messages, so an empty or space-filled value is still
// visible.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "40x40", "10x10x5", "7": sides of at least 1, at most kMostCells cells.
bool ParseGrid(const std::string& text, std::vector<int>* grid) {
  // Sides are appended as they are parsed, so the vector starts empty; on failure it holds only
  // the sides read so far, and the caller refuses anyway.
  grid->clear();
  long long cells = 1;
  std::size_t at = 0;
  while (true) {
    const std::size_t x = text.find('x', at);
    long long side = 0;
    // Each piece between the x's is a count from 1 to kMostCells; for example "40x40" parses "40"
    // ending at index 2, then "40" from index 3 with no further x, giving {40, 40}.
    if (!ParseCount(text.substr(at, x == std::string::npos ? std::string::npos : x - at), 1,
                    kMostCells, &side)) {
      return false;
    }
    // The product is checked after each side, so it is at most 2^20 before the multiply and at
    // most 2^40 after it, which fits easily in long long.
    cells *= side;
    if (cells > kMostCells) return false;
    grid->push_back(static_cast<int>(side));
    if (x == std::string::npos) return true;
    at = x + 1;
  }
}

// Maptag finds a map's sides from the order of its rows and cannot see a
// side of 1 before the last: the grid it reads with the same cells in the
// same order, with those sides left out ("1x3" gives "3", "2x1x3" "2x3").
// Empty when grid has no such side.
std::string ReadableGrid(const std::vector<int>& grid) {
  // Sides of 1 are dropped unless they are last: {2, 1, 3} gives "2x3" and changed; {3, 1} keeps
  // its last 1, stays unchanged and so returns empty.
  std::string readable;
  bool changed = false;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    if (grid[k] == 1 && k + 1 < grid.size()) {
      changed = true;
      continue;
    }
    if (!readable.empty()) readable += "x";
    readable += std::to_string(grid[k]);
  }
  return changed ? readable : std::string();
}

// A grid of kMostCells cells has at most this many dimensions of a side of
// 2 or more (and a last side of 1).
constexpr long long kMostDimensionIndex = 20;

// "1", "0,2": the dimensions listed, as wrap flags (wrapped[k] for the
// dimensions up to the highest listed).
bool ParseDimensions(const std::string& text, std::vector<bool>* wrapped) {
  // A listed index sets its flag and any unlisted lower dimensions stay false: "2" gives {false,
  // false, true}. Order does not matter, and a repeated index just sets the same flag again.
  wrapped->clear();
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    long long k = 0;
    if (!ParseCount(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                    0, kMostDimensionIndex, &k)) {
      return false;
    }
    // Growing the vector only when needed keeps the flags already set by earlier entries, as in
    // "2,0".
    if (wrapped->size() <= static_cast<std::size_t>(k)) wrapped->resize(k + 1, false);
    (*wrapped)[static_cast<std::size_t>(k)] = true;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

}  // namespace

// Each option is paired with whether it takes a value; "wrap" and "quiet" are flags, which
// ReadTrainSettings tests with Has, and the others are read with Value.
TToolSpec TrainToolSpec(const std::string& name, const std::string& usage) {
  // Built here, not as a static table: tools make their spec while the
  // program's statics are initialised.
  return TToolSpec{name,
                   usage,
                   kDescription,
                   2,
                   {{"grid", true},
                    {"epochs", true},
                    {"radius", true},
                    {"init", true},
                    {"seed", true},
                    {"threads", true},
                    {"memory", true},
                    {"neighbourhood", true},
                    {"topology", true},
                    {"wrap", false},
                    {"wrap-dimensions", true},
                    {"checkpoint", true},
                    {"resume", true},
                    {"quiet", false}},
                   true};
}

// Options that are not given leave settings as they were, so defaults come from TTrainMapSettings.
// The first refusal returns whatever ReportFailure returns, and the options after it are not
// examined.
int ReadTrainSettings(const std::string& tool, const TCommandLine& line,
                      TTrainMapSettings* settings, bool* quiet) {
  const auto Refuse = [&](const std::string& problem) { return ReportFailure(tool, problem); };
  if (const std::string* v = line.Value("grid")) {
    if (!ParseGrid(*v, &settings->grid)) {
      return Refuse("--grid needs sides of at least 1 joined by x, such as 40x40, with at most " +
                    std::to_string(kMostCells) + " cells, not " + Quoted(*v));
    }
    // A side of 1 before the last is refused, and the message suggests the grid with the same
    // cells in the same order that Maptag can read.
    const std::string readable = ReadableGrid(settings->grid);
    if (!readable.empty()) {
      return Refuse("--grid " + *v + " has a side of 1 before the last, which Maptag cannot "
                    "read: use --grid " + readable);
    }
  }
  std::string problem;
  long long count = settings->epochs;
  if (!ReadCount(line, "epochs", 1, kMostEpochs, &count, &problem)) return Refuse(problem);
  settings->epochs = static_cast<int>(count);
  if (const std::string* v = line.Value("radius")) {
    const std::size_t colon = v->find(':');
    double start = 0;
    double end = 0;
    // Without a colon, END is START when START is below 1 and 1 otherwise: "0.5" gives 0.5 to 0.5
    // and "8" gives 8 to 1. The comma expression assigns end and yields true, so a lone START
    // counts as good.
    const bool good =
        ParseReal(v->substr(0, colon), 0, 1e9, &start) &&
        (colon == std::string::npos ? (end = start < 1 ? start : 1, true)
                                    : ParseReal(v->substr(colon + 1), 0, 1e9, &end));
    if (!good) {
      return Refuse("--radius needs START or START:END, numbers from 0 to 1e9, not " + Quoted(*v));
    }
    settings->radius_given = true;
    settings->radius_start = start;
    settings->radius_end = end;
  }
  if (const std::string* v = line.Value("init")) {
    if (*v == "linear") {
      settings->init = TMapInit::kLinear;
    } else if (*v == "random") {
      settings->init = TMapInit::kRandom;
    } else {
      return Refuse("--init needs linear or random, not " + Quoted(*v));
    }
  }
  // The seed goes through long long, so although the field is uint64_t, only seeds up to INT64_MAX
  // can be given.
  count = static_cast<long long>(settings->seed);
  if (!ReadCount(line, "seed", 0, INT64_MAX, &count, &problem)) return Refuse(problem);
  settings->seed = static_cast<std::uint64_t>(count);
  if (!ReadThreads(line, &settings->threads, &problem)) return Refuse(problem);
  // -1 marks the option as absent because 0 is an accepted value; an absent --memory leaves
  // memory_bytes at its default.
  long long memory_mb = -1;  // not given
  if (!ReadCount(line, "memory", 0, kMostMemoryMB, &memory_mb, &problem, "megabytes")) {
    return Refuse(problem);
  }
  // The largest accepted value, 2^30 MB, becomes 2^50 bytes, which fits in long long.
  if (memory_mb >= 0) settings->memory_bytes = memory_mb * 1024 * 1024;
  if (const std::string* v = line.Value("neighbourhood")) {
    // names and kernels are parallel arrays: the position of the matching name picks the kernel,
    // so both must stay in the same order.
    const char* const names[] = {"gaussian", "bubble", "cutgaussian", "epanechnikov"};
    const TNeighbourhood kernels[] = {TNeighbourhood::kGaussian, TNeighbourhood::kBubble,
                                      TNeighbourhood::kCutGaussian,
                                      TNeighbourhood::kEpanechnikov};
    const auto* at = std::find(std::begin(names), std::end(names), *v);
    if (at == std::end(names)) {
      return Refuse("--neighbourhood needs gaussian, bubble, cutgaussian or epanechnikov, not " +
                    Quoted(*v));
    }
    settings->neighbourhood = kernels[at - std::begin(names)];
  }
  if (const std::string* v = line.Value("topology")) {
    if (*v == "rectangular") {
      settings->topology.shape = TGridShape::kRectangular;
    } else if (*v == "hexagonal") {
      settings->topology.shape = TGridShape::kHexagonal;
    } else {
      return Refuse("--topology needs rectangular or hexagonal, not " + Quoted(*v));
    }
  }
  // --wrap and --wrap-dimensions exclude each other. The listed dimensions go straight into
  // topology.wrapped, and whether they fit the grid is left to the training job.
  settings->wrap_all = line.Has("wrap");
  if (const std::string* v = line.Value("wrap-dimensions")) {
    if (settings->wrap_all) return Refuse("--wrap and --wrap-dimensions: give one of them");
    if (!ParseDimensions(*v, &settings->topology.wrapped)) {
      return Refuse("--wrap-dimensions needs grid dimensions from 0 to " +
                    std::to_string(kMostDimensionIndex) +
                    " separated by commas, such as 0,1, not " + Quoted(*v));
    }
  }
  // The file names are only stored here; whether they can be read or written is found out when the
  // training runs.
  if (const std::string* v = line.Value("checkpoint")) settings->checkpoint = *v;
  if (const std::string* v = line.Value("resume")) settings->resume = *v;
  *quiet = line.Has("quiet");
  return 0;
}

bool ReadTrainCommand(const TToolSpec& spec, int argc, char** argv, TTrainCommand* command,
                      int* status) {
  // status is 0 before Parse, which may set it itself when it writes help or version text and
  // stops. It becomes 1 for every refusal below and returns to 0 only once everything has passed.
  TCommandLine line;
  *status = 0;
  if (!line.Parse(spec, argc, argv, status)) return false;
  *status = 1;
  if (ReadTrainSettings(spec.name, line, &command->settings, &command->quiet) != 0) return false;
  // All arguments but the last are data files, in the order given, which is the order in which
  // their rows are trained; the last is the weight file.
  command->data_files.assign(line.Arguments().begin(), line.Arguments().end() - 1);
  command->weight_file = line.Arguments().back();
  for (const std::string& data_file : command->data_files) {
    // Each data file is compared with the weight file on its own; at the first match the message
    // is written and status stays 1.
    if (OutputIsAnInput(command->weight_file.c_str(), {data_file.c_str()})) {
      std::cerr << OutputIsAnInputMessage(spec.name, command->weight_file) << std::endl;
      return false;
    }
  }
  *status = 0;
  return true;
}
