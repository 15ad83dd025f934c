#include "Working/MapJobs/MapPicture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>

#include "Working/DataObject/LabelText.h"
#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/MapFileJob.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TConnectedConnections.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/DataImport/Scaling.h"
#include "Working/MapJobs/ComponentPlanes.h"
#include "Working/MapJobs/PictureSvg.h"

using mappicture::AppendInteger;

// --- the file job ---------------------------------------------------------

namespace {

// The codebook as one row of n values per cell.
std::vector<double> CopyCodebook(TKohonenNetwork& net, int n, int m) {
  TBasicConnections* set = net.priv_conns_index[2][1];
  std::vector<double> codebook(static_cast<std::size_t>(n) * m);
  if (auto* full = dynamic_cast<TConnectedConnections*>(set)) {
    std::copy(full->array_weights.begin(), full->array_weights.begin() + codebook.size(),
              codebook.begin());
  } else {
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) codebook[static_cast<std::size_t>(i) * n + j] = *set->GetWeightPtr(j, i);
    }
  }
  return codebook;
}

std::string CoordinatesText(const std::vector<int>& c) {
  std::string text = "(";
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (k > 0) text += ", ";
    AppendInteger(&text, c[k]);
  }
  return text + ")";
}

// Opens a DataSet file that must hold one table; false, with the refusal,
// when it cannot be read or holds none or two.
bool OpenOneTable(DataSetRowReader& reader, const std::string& file, std::string* refusal) {
  const int code = reader.Open(file.c_str());
  *refusal = code != SUCCESS ? DataSetOpenMessage(reader, file, code)
                             : DataSetTablesMessage(file, reader.Shape());
  return refusal->empty();
}

// Reads the map file: one row per cell in grid order, coordinates as
// inputs, labels. Keeps the k strongest names of each cell, as many of them
// as the cell shows, cut to fit, and counts what it leaves out.
bool ReadMapLabels(char* scratch, const TMapViewRequest& request, TKohonenNetwork& net,
                   TMapPicture* picture, std::string* refusal, std::string* warning) {
  const int lines = LabelLinesThatFit(!request.hits_file.empty());
  const std::string& file = request.map_file;
  DataSetRowReader reader(scratch);
  if (!OpenOneTable(reader, file, refusal)) return false;
  const DataSetShape& shape = reader.Shape();
  const int d = net.numDims;
  const long long cells = static_cast<long long>(picture->labels.size());
  if (!shape.labels1 || shape.inputs != d || shape.rows != cells) {
    std::string text;
    AppendInteger(&text, shape.rows);
    text += " rows of ";
    AppendInteger(&text, shape.inputs);
    text += shape.labels1 ? " coordinates with labels" : " coordinates without labels";
    *refusal = "map file " + file + " does not fit the network's grid: it has " + text +
               ", the grid needs " + std::to_string(cells) + " rows of " + std::to_string(d) +
               " coordinates with labels";
    return false;
  }
  std::vector<double> inputs(static_cast<std::size_t>(d));
  std::vector<int> expected(static_cast<std::size_t>(d));
  TLabelList list;
  for (long long row = 0; row < cells; ++row) {
    list.Clear();
    reader.ReadRow(inputs.data(), nullptr, nullptr, nullptr, &list, nullptr);
    net.IndexToCoordinates(expected.data(), static_cast<int>(row));
    bool same = true;
    for (int k = 0; k < d; ++k) same = same && inputs[k] == expected[k];
    if (!same && refusal->empty()) {
      *refusal = "map file " + file + " does not list the cells in grid order: row " +
                 std::to_string(row + 1) + " should be cell " + CoordinatesText(expected);
    }
    // Only what the cell can show is kept: memory follows the cells.
    std::vector<std::string> names = StrongestLabels(list, std::min(request.labels, lines));
    picture->labels_left_out += std::min(list.count, request.labels) -
                                static_cast<long long>(names.size());
    for (std::string& name : names) {
      name = DecodeLabel(name);
      picture->labels_cut += CutLabelToFit(&name);
    }
    picture->labels[static_cast<std::size_t>(row)] = std::move(names);
  }
  reader.Finish();
  if (warning != nullptr && reader.SplitLabelOffset() >= 0) {
    *warning = SplitLabelWarning(file, reader.SplitLabelOffset());
  }
  return refusal->empty();
}

// Counts the items of the coordinate file on each cell.
bool ReadHits(char* scratch, const TMapViewRequest& request, const TKohonenNetwork& net,
              std::vector<long long>* hits, std::string* refusal) {
  const std::string& file = request.hits_file;
  DataSetRowReader reader(scratch);
  if (!OpenOneTable(reader, file, refusal)) return false;
  const DataSetShape& shape = reader.Shape();
  const int d = net.numDims;
  if (shape.labels1 || shape.expected != d) {
    *refusal = "coordinate file " + file + " has " +
               (shape.labels1 ? std::string("labels") : std::to_string(shape.expected)) +
               " where the grid needs " + std::to_string(d) + " coordinates";
    return false;
  }
  std::vector<double> coordinates(static_cast<std::size_t>(d));
  for (int row = 0; row < shape.rows; ++row) {
    reader.ReadRow(nullptr, coordinates.data(), nullptr, nullptr, nullptr, nullptr);
    if (!refusal->empty()) continue;
    // Coordinates are truncated toward zero, as the labeller reads them.
    long long index = 0;
    bool inside = true;
    for (int k = 0; k < d; ++k) {
      const double c = std::trunc(coordinates[k]);
      if (!(c >= 0 && c < net.dimensions[k])) {
        inside = false;
        break;
      }
      index = index * net.dimensions[k] + static_cast<long long>(c);
    }
    if (!inside) {
      *refusal = "coordinate file " + file + ": row " + std::to_string(row + 1) +
                 " lies outside the grid";
      continue;
    }
    ++(*hits)[static_cast<std::size_t>(index)];
  }
  reader.Finish();
  return refusal->empty();
}

// The components the request asks for, in *components, and their planes,
// titled by the scaling file when one is given, still without values.
bool ChoosePlanes(const TMapViewRequest& request, int n, std::vector<int>* components,
                  TPlanesPicture* planes, std::string* refusal) {
  const std::string& weights = request.weight_file;
  *components = request.components;
  if (request.all_components) {
    components->clear();
    for (int j = 1; j <= n; ++j) components->push_back(j);
  }
  for (int component : *components) {
    if (component < 1 || component > n) {
      *refusal = "weight file " + weights + " has " + std::to_string(n) +
                 (n == 1 ? " input" : " inputs") + ", no component " + std::to_string(component);
      return false;
    }
  }
  TScaling scaling;
  if (!request.names_file.empty()) {
    if (!LoadScaling(request.names_file, &scaling, refusal)) return false;
    if (scaling.Columns() != n) {
      *refusal = "scaling file " + request.names_file + " names " +
                 std::to_string(scaling.Columns()) + " inputs, the network in " + weights +
                 " has " + std::to_string(n);
      return false;
    }
  }
  for (int component : *components) {
    TComponentPlane plane;
    plane.title = request.names_file.empty() ? "component " + std::to_string(component)
                                             : scaling.names[static_cast<std::size_t>(component - 1)];
    planes->planes.push_back(std::move(plane));
  }
  return true;
}

// What the picture shows, read and computed before it is written.
struct TPreparedPicture {
  bool planes = false;  // component planes instead of the distance picture
  TMapPicture picture;
  TPlanesPicture planes_picture;
};

bool PreparePicture(TKohonenNetwork& net, const TMapViewRequest& request,
                    TPreparedPicture* prepared, std::string* refusal, std::string* warning) {
  const std::string& weights = request.weight_file;
  // A network file may give any size and may leave out the codebook set.
  const std::string grid = MapGridProblem(net);
  if (!grid.empty()) {
    *refusal = "weight file " + weights + " " + grid;
    return false;
  }
  const std::vector<int> sizes(net.dimensions.get(), net.dimensions.get() + net.numDims);
  const std::string shape = TopologyProblem(net.Topology(), sizes);
  if (!shape.empty()) {
    *refusal = "weight file " + weights + ": " + shape;
    return false;
  }
  long long cells = 1;
  for (int size : sizes) cells *= size;
  const int n = net.layers[1]->numNeurons;
  const int m = net.layers[2]->numNeurons;
  prepared->planes = request.all_components || !request.components.empty();
  std::vector<int> components;
  TPlanesPicture& planes = prepared->planes_picture;
  if (prepared->planes && !ChoosePlanes(request, n, &components, &planes, refusal)) return false;

  char scratch[kScratchSize];
  TMapPicture& picture = prepared->picture;
  picture.title = weights;
  picture.sizes = sizes;
  picture.topology = net.Topology();
  picture.labels.resize(static_cast<std::size_t>(cells));
  if (!ReadMapLabels(scratch, request, net, &picture, refusal, warning)) return false;
  if (!request.hits_file.empty()) {
    picture.hits.assign(static_cast<std::size_t>(cells), 0);
    if (!ReadHits(scratch, request, net, &picture.hits, refusal)) return false;
  }
  const std::vector<double> codebook = CopyCodebook(net, n, m);
  if (prepared->planes) {
    picture = TMapPicture();  // planes show no labels
    planes.title = weights;
    planes.sizes = sizes;
    planes.topology = net.Topology();
    for (std::size_t p = 0; p < components.size(); ++p) {
      planes.planes[p].values = ComponentValues(codebook.data(), n, cells, components[p]);
    }
    return true;
  }
  picture.distances = UnifiedDistances(codebook.data(), n, sizes, picture.topology);
  return true;
}

// Writes the picture through the file replacement: whole or not at all.
template <class Picture>
bool WritePicture(const std::string& file, const Picture& picture,
                  void (*write)(const Picture&, TextOutput&), std::string* refusal) {
  TextOutput out;
  if (out.Open(file.c_str(), TextOutput::Mode::kReplace)) {
    write(picture, out);
    if (out.Close()) return true;
  }
  *refusal = FileReasonMessage(file, out.SystemError());
  return false;
}

bool WritePrepared(const TPreparedPicture& prepared, const std::string& file, std::string* refusal) {
  return prepared.planes ? WritePicture(file, prepared.planes_picture, &WritePlanesPicture, refusal)
                         : WritePicture(file, prepared.picture, &WriteMapPicture, refusal);
}

}  // namespace

bool DrawMapPicture(const TMapViewRequest& request, std::string* refusal, std::string* warning) {
  refusal->clear();
  if (warning != nullptr) warning->clear();
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded(LoadNetwork(scratch, request.weight_file.c_str(), nullptr));
  auto* net = dynamic_cast<TKohonenNetwork*>(loaded.get());
  if (net == nullptr) {
    *refusal = "weight file " + request.weight_file + " is not a Kohonen network";
    return false;
  }
  TPreparedPicture prepared;
  if (!PreparePicture(*net, request, &prepared, refusal, warning)) return false;
  loaded.reset();  // the picture needs no more of it
  return WritePrepared(prepared, request.picture_file, refusal);
}

bool DrawNetworkPicture(TKohonenNetwork& net, const TMapViewRequest& request, std::string* refusal,
                        std::string* warning) {
  refusal->clear();
  if (warning != nullptr) warning->clear();
  TPreparedPicture prepared;
  return PreparePicture(net, request, &prepared, refusal, warning) &&
         WritePrepared(prepared, request.picture_file, refusal);
}
