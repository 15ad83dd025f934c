/*
 * Runs the map picture job: it obtains a Kohonen network, checks its grid and shape, reads the map
 * file's labels and optionally the coordinate file's hits, and writes either the distance picture
 * or component planes as SVG. DrawMapPicture and DrawNetworkPicture both go through
 * PreparePicture, which fills a TPreparedPicture and returns the first problem as a status.
 * WritePrepared then picks the writer by the planes flag. Within one file, a mismatch found in a
 * row is kept as the status while the remaining rows are still read, so the first such mismatch is
 * the one reported. The output file is opened only after preparation succeeds.
 */
#include "Working/MapJobs/MapPicture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>

#include "Working/DataImport/Scaling.h"
#include "Working/DataObject/LabelText.h"
#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ComponentPlanes.h"
#include "Working/MapJobs/MapFileJob.h"
#include "Working/MapJobs/PictureSvg.h"
#include "Working/NeuralNets/KohonenMapCheck.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

using mappicture::AppendInteger;

// --- the file job ---------------------------------------------------------

namespace {

// Sizes {2, 0} become the text "(2, 0)".
std::string CoordinatesText(const std::vector<int>& c) {
  std::string text = "(";
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (k > 0) text += ", ";
    AppendInteger(&text, c[k]);
  }
  return text + ")";
}

// Opens a DataSet file that must hold one table; false, with the status,
// when it cannot be read or holds none or two.
bool OpenOneTable(DataSetRowReader& reader, const std::string& file, TJobStatus* status) {
  // The result is status->ok(), so the status must be ok on entry or this returns false even after
  // a successful open.
  const int code = reader.Open(file.c_str());
  if (code != SUCCESS) {
    *status = TJobStatus::FromOpen(reader, file, code);
  } else if (std::string tables = DataSetTablesMessage(file, reader.Shape()); !tables.empty()) {
    *status = TJobStatus(TJobCode::kMismatch, file, std::move(tables));
  }
  return status->ok();
}

// Reads the map file: one row per cell in grid order, coordinates as
// inputs, labels. Keeps the k strongest names of each cell, as many of them
// as the cell shows, cut to fit, and counts what it leaves out.
bool ReadMapLabels(char* scratch, const TMapViewRequest& request, TKohonenNetwork& net,
                   TMapPicture* picture, TJobStatus* status, std::string* warning) {
  // Hit marks take the top of the cell, so fewer label lines fit when a coordinate file is given.
  const int lines = LabelLinesThatFit(!request.hits_file.empty());
  const std::string& file = request.map_file;
  DataSetRowReader reader(scratch);
  if (!OpenOneTable(reader, file, status)) return false;
  const DataSetShape& shape = reader.Shape();
  const int d = net.numDims;
  const long long cells = static_cast<long long>(picture->labels.size());
  // The cell count comes from picture->labels, which the caller sizes before this call.
  if (!shape.labels1 || shape.inputs != d || shape.rows != cells) {
    std::string text;
    AppendInteger(&text, shape.rows);
    text += " rows of ";
    AppendInteger(&text, shape.inputs);
    text += shape.labels1 ? " coordinates with labels" : " coordinates without labels";
    *status = TJobStatus(TJobCode::kMismatch, file,
                         "map file " + file + " does not fit the network's grid: it has " + text +
                             ", the grid needs " + std::to_string(cells) + " rows of " +
                             std::to_string(d) + " coordinates with labels");
    return false;
  }
  std::vector<double> inputs(static_cast<std::size_t>(d));
  std::vector<int> expected(static_cast<std::size_t>(d));
  TLabelList list;
  for (long long row = 0; row < cells; ++row) {
    list.Clear();
    // Fills inputs with the row's coordinates and list with its labels.
    reader.ReadRow(inputs.data(), nullptr, nullptr, nullptr, &list, nullptr);
    // Coordinates are compared as exact doubles against the integer coordinates the network gives
    // for this row index.
    net.IndexToCoordinates(expected.data(), static_cast<int>(row));
    bool same = true;
    for (int k = 0; k < d; ++k) same = same && inputs[k] == expected[k];
    // Only the first row out of order is reported; later rows are still read so that Finish is
    // reached.
    if (!same && status->ok()) {
      *status = TJobStatus(TJobCode::kMismatch, file,
                           "map file " + file + " does not list the cells in grid order: row " +
                               std::to_string(row + 1) + " should be cell " +
                               CoordinatesText(expected));
    }
    // Only what the cell can show is kept: memory follows the cells.
    std::vector<std::string> names = StrongestLabels(list, std::min(request.labels, lines));
    // Counts only labels within the requested number: five labels, three requested and two lines
    // give two names and one left out.
    picture->labels_left_out += std::min(list.count, request.labels) -
                                static_cast<long long>(names.size());
    for (std::string& name : names) {
      // Decoding comes before cutting, so the cut measures the characters the picture shows.
      name = DecodeLabel(name);
      picture->labels_cut += CutLabelToFit(&name);
    }
    picture->labels[static_cast<std::size_t>(row)] = std::move(names);
  }
  reader.Finish();
  // The warning is filled only when the caller passed one and the reader recorded a split label
  // offset.
  if (warning != nullptr && reader.SplitLabelOffset() >= 0) {
    *warning = SplitLabelWarning(file, reader.SplitLabelOffset());
  }
  return status->ok();
}

// Counts the items of the coordinate file on each cell.
bool ReadHits(char* scratch, const TMapViewRequest& request, const TKohonenNetwork& net,
              std::vector<long long>* hits, TJobStatus* status) {
  const std::string& file = request.hits_file;
  DataSetRowReader reader(scratch);
  if (!OpenOneTable(reader, file, status)) return false;
  const DataSetShape& shape = reader.Shape();
  const int d = net.numDims;
  // Coordinates are read as the row's expected values, so the file needs exactly d of them and no
  // labels.
  if (shape.labels1 || shape.expected != d) {
    *status = TJobStatus(TJobCode::kMismatch, file,
                         "coordinate file " + file + " has " +
                             (shape.labels1 ? std::string("labels")
                                            : std::to_string(shape.expected)) +
                             " where the grid needs " + std::to_string(d) + " coordinates");
    return false;
  }
  std::vector<double> coordinates(static_cast<std::size_t>(d));
  for (int row = 0; row < shape.rows; ++row) {
    reader.ReadRow(nullptr, coordinates.data(), nullptr, nullptr, nullptr, nullptr);
    // After the first row outside the grid, the remaining rows are read but no longer counted.
    if (!status->ok()) continue;
    // Coordinates are truncated toward zero, as the labeller reads them.
    long long index = 0;
    bool inside = true;
    for (int k = 0; k < d; ++k) {
      // Truncating -0.5 gives zero, which counts as coordinate 0; -1.2 gives -1 and is outside.
      // The negated test also rejects NaN.
      const double c = std::trunc(coordinates[k]);
      if (!(c >= 0 && c < net.dimensions[k])) {
        inside = false;
        break;
      }
      // Row-major index, last coordinate fastest: on a 4 by 5 grid, (2, 3) is cell 2 * 5 + 3 = 13.
      index = index * net.dimensions[k] + static_cast<long long>(c);
    }
    if (!inside) {
      *status = TJobStatus(TJobCode::kMismatch, file,
                           "coordinate file " + file + ": row " + std::to_string(row + 1) +
                               " lies outside the grid");
      continue;
    }
    ++(*hits)[static_cast<std::size_t>(index)];
  }
  reader.Finish();
  return status->ok();
}

// The components the request asks for, in *components, and their planes,
// titled by the scaling file when one is given, still without values.
TJobStatus ChoosePlanes(const TMapViewRequest& request, int n, std::vector<int>* components,
                        TPlanesPicture* planes) {
  const std::string& weights = request.weight_file;
  *components = request.components;
  // All components replace any listed ones with 1 through n, in order.
  if (request.all_components) {
    components->clear();
    for (int j = 1; j <= n; ++j) components->push_back(j);
  }
  for (int component : *components) {
    // Every component is checked before any plane is made; repeated components pass and are drawn
    // once each.
    if (component < 1 || component > n) {
      return TJobStatus(TJobCode::kMismatch, weights,
                        "weight file " + weights + " has " + std::to_string(n) +
                            (n == 1 ? " input" : " inputs") + ", no component " +
                            std::to_string(component));
    }
  }
  TScaling scaling;
  if (!request.names_file.empty()) {
    std::string refusal;
    if (!LoadScaling(request.names_file, &scaling, &refusal)) {
      return TJobStatus(TJobCode::kCannotRead, request.names_file, refusal);
    }
    // Planes are titled by scaling names indexed from the component number, so the name count must
    // equal the input count.
    if (scaling.Columns() != n) {
      return TJobStatus(TJobCode::kMismatch, request.names_file,
                        "scaling file " + request.names_file + " names " +
                            std::to_string(scaling.Columns()) + " inputs, the network in " +
                            weights + " has " + std::to_string(n));
    }
  }
  for (int component : *components) {
    TComponentPlane plane;
    plane.title = request.names_file.empty() ? "component " + std::to_string(component)
                                             : scaling.names[static_cast<std::size_t>(component - 1)];
    planes->planes.push_back(std::move(plane));
  }
  return TJobStatus();
}

// What the picture shows, read and computed before it is written.
struct TPreparedPicture {
  bool planes = false;  // component planes instead of the distance picture
  TMapPicture picture;
  TPlanesPicture planes_picture;
};

TJobStatus PreparePicture(TKohonenNetwork& net, const TMapViewRequest& request,
                          TPreparedPicture* prepared, std::string* warning) {
  const std::string& weights = request.weight_file;
  // A network file may give any size and may leave out the codebook set.
  const std::string grid = KohonenGridProblem(net);
  if (!grid.empty()) {
    return TJobStatus(TJobCode::kMismatch, weights, "weight file " + weights + " " + grid);
  }
  const std::vector<int> sizes = net.GridSizes();
  const std::string shape = TopologyProblem(net.Topology(), sizes);
  if (!shape.empty()) {
    return TJobStatus(TJobCode::kMismatch, weights, "weight file " + weights + ": " + shape);
  }
  long long cells = 1;
  for (int size : sizes) cells *= size;
  const int n = net.NumInputs();
  // Asking for any component, or all of them, switches the whole picture to planes.
  prepared->planes = request.all_components || !request.components.empty();
  std::vector<int> components;
  TPlanesPicture& planes = prepared->planes_picture;
  TJobStatus status;
  if (prepared->planes) {
    // A bad component or scaling file is refused before any data file is opened.
    status = ChoosePlanes(request, n, &components, &planes);
    if (!status.ok()) return status;
  }

  // One scratch buffer serves both readers, one after the other.
  char scratch[kScratchSize];
  TMapPicture& picture = prepared->picture;
  picture.title = weights;
  picture.sizes = sizes;
  picture.topology = net.Topology();
  // ReadMapLabels takes the cell count from this size, so it must be set first.
  picture.labels.resize(static_cast<std::size_t>(cells));
  // The map file is read and checked even for planes; its labels are discarded below.
  if (!ReadMapLabels(scratch, request, net, &picture, &status, warning)) return status;
  if (!request.hits_file.empty()) {
    picture.hits.assign(static_cast<std::size_t>(cells), 0);
    if (!ReadHits(scratch, request, net, &picture.hits, &status)) return status;
  }
  const std::vector<double> codebook = net.CodebookRows();
  if (prepared->planes) {
    picture = TMapPicture();  // planes show no labels
    planes.title = weights;
    planes.sizes = sizes;
    planes.topology = net.Topology();
    for (std::size_t p = 0; p < components.size(); ++p) {
      // Plane p belongs to components[p], since ChoosePlanes pushed one plane per component in the
      // same order.
      planes.planes[p].values = ComponentValues(codebook.data(), n, cells, components[p]);
    }
    return status;
  }
  picture.distances = UnifiedDistances(codebook.data(), n, sizes, picture.topology);
  return status;
}

// Writes the picture through the file replacement: whole or not at all.
template <class Picture>
TJobStatus WritePicture(const std::string& file, const Picture& picture,
                        void (*write)(const Picture&, TextOutput&)) {
  TextOutput out;
  // When opening or closing fails, the status carries the output's system error.
  if (out.Open(file.c_str(), TextOutput::Mode::kReplace)) {
    write(picture, out);
    if (out.Close()) return TJobStatus();
  }
  return TJobStatus::CannotWrite(file, out.SystemError());
}

TJobStatus WritePrepared(const TPreparedPicture& prepared, const std::string& file) {
  return prepared.planes ? WritePicture(file, prepared.planes_picture, &WritePlanesPicture)
                         : WritePicture(file, prepared.picture, &WriteMapPicture);
}

}  // namespace

TJobStatus DrawMapPicture(const TMapViewRequest& request, std::string* warning) {
  // Cleared first, so the warning is empty on every early return.
  if (warning != nullptr) warning->clear();
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded(LoadNetwork(scratch, request.weight_file.c_str(), nullptr));
  // The cast yields null for a network of another kind, which is refused here.
  auto* net = dynamic_cast<TKohonenNetwork*>(loaded.get());
  if (net == nullptr) {
    return TJobStatus(TJobCode::kMismatch, request.weight_file,
                      "weight file " + request.weight_file + " is not a Kohonen network");
  }
  TPreparedPicture prepared;
  const TJobStatus status = PreparePicture(*net, request, &prepared, warning);
  if (!status.ok()) return status;
  // The network is freed before the file is written; the prepared picture holds everything needed.
  loaded.reset();  // the picture needs no more of it
  return WritePrepared(prepared, request.picture_file);
}

// Same path as DrawMapPicture without loading; the caller keeps ownership of net.
TJobStatus DrawNetworkPicture(TKohonenNetwork& net, const TMapViewRequest& request,
                              std::string* warning) {
  if (warning != nullptr) warning->clear();
  TPreparedPicture prepared;
  const TJobStatus status = PreparePicture(net, request, &prepared, warning);
  if (!status.ok()) return status;
  return WritePrepared(prepared, request.picture_file);
}
