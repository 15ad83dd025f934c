// End-to-end tests: the built Maptag binary on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::Labelled;
using testsupport::ReadFile;
using testsupport::RunMaptag;
using testsupport::SourcePath;
using testsupport::TempDir;

std::string Fixture(const std::string& name) { return SourcePath("tests/fixtures/" + name); }

const std::string kMap = Fixture("data/map-2x3.dat");
const std::string kItems = Fixture("data/items-2x3.dat");
const std::string kKohonen = Fixture("networks/kohonen.net");

// What the tool writes for any network with kMap and kItems.
const std::string kLabelledItems =
    "[FormatVersion = 1.0]\n"
    "\n"
    "[DataSet]\n"
    "[Rows = 5]\n"
    "[Inputs = 0]\n"
    "[ExpectedOutputs = Labels]\n"
    "[GeneratedOutputs = 0]\n"
    "[Error = 0]\n"
    "\n"
    "[Data]\n"
    "  [north-east east ] \n"
    "  [] \n"
    "  [north-west ] \n"
    "  [south-east=0.500000000 ] \n"
    "  [north=2.000000000 ] \n"
    "[~Data]\n"
    "\n"
    "[~DataSet]\n";

// A DataSet file with one table.
std::string DataSet(int rows, int inputs, const std::string& outputs, const std::string& data) {
  // The Rows value is written as given, even when it disagrees with the data text, so failure
  // cases can declare negative or huge counts; data is pasted verbatim between [Data] and [~Data].
  return "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " + std::to_string(inputs) +
         "] [ExpectedOutputs = " + outputs + "]\n[Data]\n" + data + "\n[~Data]\n[~DataSet]\n";
}

// A map of the given grid whose cell i is labelled c<i>, in grid order.
std::string GridMap(const std::vector<int>& sizes, bool labelled = true) {
  // Row count is the product of the sizes: {3, 4} gives 12 rows, {2, 3, 4} gives 24.
  int cells = 1;
  for (int size : sizes) cells *= size;
  std::string data;
  for (int cell = 0; cell < cells; ++cell) {
    std::vector<int> coordinates(sizes.size());
    // Splits the cell index into coordinates with the last dimension varying fastest. For {3, 4}
    // and cell 11: 11 % 4 = 3, rest 2; then 2 % 3 = 2, giving row "2 3 [c11]".
    for (int k = static_cast<int>(sizes.size()) - 1, rest = cell; k >= 0; --k) {
      coordinates[k] = rest % sizes[k];
      rest /= sizes[k];
    }
    for (int c : coordinates) data += std::to_string(c) + " ";
    data += labelled ? "[c" + std::to_string(cell) + "]\n" : "\n";
  }
  // One input column per dimension. ExpectedOutputs is "Labels" for a labelled map and "0"
  // otherwise, in which case rows hold coordinates only.
  return DataSet(cells, static_cast<int>(sizes.size()), labelled ? "Labels" : "0", data);
}

TEST(MaptagArguments, WrongCountPrintsUsage) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"},
      // Maptag's command line is fixed: no options, not even these.
      {"--version"}, {"--help"}, {"--version", "b", "c"}};
  // Option-like words are counted like any other argument, so {"--version", "b", "c"} is three
  // arguments and still gets the usage line. Every list must leave standard output empty.
  for (const auto& args : argument_lists) {
    const auto result = RunMaptag(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Usage: Maptag WeightFile MapFile CoordinateFile OutputFile\n");
  }
}

// The map and coordinates are the same for every network, so all four kinds must give the same
// text.
TEST(MaptagRun, EveryNetworkKindLabelsTheSameWay) {
  for (const char* network : {"networks/kohonen.net", "networks/basic-pruneable.net",
                              "networks/connected.net", "networks/gain.net"}) {
    SCOPED_TRACE(network);
    TempDir dir;
    const std::string output = dir.File("labelled.dat");
    const auto result = RunMaptag({Fixture(network), kMap, kItems, output});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(output), kLabelledItems);
    // The directory must hold only the output afterwards, so no temporary file may remain beside
    // it.
    EXPECT_EQ(testsupport::DirectoryNames(dir.path()), std::set<std::string>{"labelled.dat"});
  }
}

TEST(MaptagRun, ReplacesAnEarlierOutputFile) {
  TempDir dir;
  // The earlier file is longer than nothing but ends in blank lines; equality with kLabelledItems
  // shows the old bytes were not left as a tail after the new text.
  const std::string output = dir.Write("labelled.dat", "an earlier, longer file\n\n\n\n\n\n\n\n");
  const auto result = RunMaptag({kKohonen, kMap, kItems, output});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(output), kLabelledItems);
}

TEST(MaptagRun, TheBundledExample) {
  TempDir dir;
  const std::string output = dir.File("labelled.dat");
  const auto result =
      RunMaptag({SourcePath("examples/fruit.net"), SourcePath("examples/fruit-map.dat"),
                 SourcePath("examples/fruit-items.dat"), output});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(ReadFile(output),
            Labelled({"[lemon lime ]", "[apple=3.000000000 pear ]", "[melon mango ]",
                      "[plum=2.000000000 ]", "[apple=3.000000000 pear ]"}));
}

// Coordinates address map rows by the grid the map's row order implies,
// truncated toward zero and not checked against the grid's sizes.
TEST(MaptagRun, LabellingCases) {
  // Each case runs the Kohonen network on its own map and coordinates. The expected text is the
  // whole labelled file.
  const struct {
    const char* what;
    std::string map;
    std::string coordinates;
    std::string expected;
  } cases[] = {
      {"3 x 4 grid; (0,4) is cell (1,0); 1.99 counts as 1", GridMap({3, 4}),
       DataSet(4, 0, "2", "2 3  0 4  1.99 0.5  0 0"),
       Labelled({"[c11 ]", "[c4 ]", "[c4 ]", "[c0 ]"})},
      {"2 x 3 x 4 grid", GridMap({2, 3, 4}), DataSet(2, 1, "3", "9 1 2 3  9 0 1 0"),
       Labelled({"[c23 ]", "[c4 ]"})},
      {"one dimension", GridMap({5}), DataSet(2, 0, "1", "4 0.5"), Labelled({"[c4 ]", "[c0 ]"})},
      {"a map without labels gives empty lists", GridMap({2, 2}, false),
       DataSet(2, 0, "2", "1 1 0 1"), Labelled({"[]", "[]"})},
      {"no coordinate rows", GridMap({2, 2}), DataSet(0, 0, "2", ""), Labelled({})},
  };
  // A fresh directory per case keeps one case's output from being taken as another's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string output = dir.File("out.dat");
    const auto result = RunMaptag({kKohonen, dir.Write("map.dat", c.map),
                                   dir.Write("coordinates.dat", c.coordinates), output});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadFile(output), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Failed runs. Each runs twice: with no file at the output path, which must
// not appear, and with an earlier file there, which must stay as it was.

struct FailedRun {
  const char* what;
  std::string weights;  // file content, or "@path" for an existing file, "" for none
  // Map and coordinates use the same spec form as weights, resolved by PathFor.
  std::string map;
  std::string coordinates;
  // Substitute puts the actual paths into these markers before comparing.
  std::string out;  // expected standard output; "%M", "%C" stand for the paths
  std::string err;  // expected standard error
};

// The empty spec names a file in dir that is never created. This is why a weight file that must
// exist but be empty is given as " " instead. Content cannot begin with '@', since that form is
// taken as a path used in place and not copied.
std::string PathFor(const TempDir& dir, const std::string& name, const std::string& spec) {
  if (spec.empty()) return dir.File(name);  // does not exist
  if (spec[0] == '@') return spec.substr(1);
  return dir.Write(name, spec);
}

std::string Substitute(std::string text, const std::string& map, const std::string& coordinates) {
  // Each marker is two characters, hence replace(at, 2, ...). Every occurrence is replaced: %M
  // first, then %C.
  for (auto [mark, path] : {std::pair<std::string, std::string>{"%M", map}, {"%C", coordinates}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, path);
  }
  return text;
}

void ExpectFailures(const std::vector<FailedRun>& cases) {
  for (const auto& c : cases) {
    // Each case runs twice. Without an earlier output, the output must not appear. With one, it
    // must keep its text.
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? " (earlier output)" : ""));
      TempDir dir;
      const std::string weights = PathFor(dir, "weights.net", c.weights);
      const std::string map = PathFor(dir, "map.dat", c.map);
      const std::string coordinates = PathFor(dir, "coordinates.dat", c.coordinates);
      const std::string output = dir.File("out.dat");
      if (earlier) dir.Write("out.dat", "earlier\n");
      // Taken after the optional earlier file is written, so the comparison after the run shows
      // the failed run added nothing, neither a temporary nor a partial output.
      const std::set<std::string> before = testsupport::DirectoryNames(dir.path());
      const auto result = RunMaptag({weights, map, coordinates, output});
      EXPECT_EQ(result.status, 1);
      // Which stream carries the message matters. Weight-file and parse errors appear on standard
      // output, while load, save and labelling errors appear on standard error.
      EXPECT_EQ(result.out, Substitute(c.out, map, coordinates));
      EXPECT_EQ(result.err, Substitute(c.err, map, coordinates));
      if (earlier) {
        EXPECT_EQ(ReadFile(output), "earlier\n");
      } else {
        EXPECT_FALSE(FileExists(output));
      }
      EXPECT_EQ(testsupport::DirectoryNames(dir.path()), before);
    }
  }
}

// An "@" prefix makes PathFor use the fixture files where they are, not copy them.
const std::string kKohonenAt = "@" + kKohonen;
const std::string kMapAt = "@" + kMap;
const std::string kItemsAt = "@" + kItems;

// The cases follow the order the tool reads its files in. A missing weight file is reported before
// the map is opened, and a missing map before the coordinates. Even so, that map path is still
// substituted for %M.
TEST(MaptagRun, DriverFailures) {
  ExpectFailures({
      {"weight file missing; the map is not opened", "", "", "", "Error on File Open\n", ""},
      {"map file missing; the coordinates are not opened", kKohonenAt, "", "", "",
       "cannot load data file %M\n"},
      {"map file declaring no table", kKohonenAt, "[DataSet] [Rows = 1] [Data] [~Data] [~DataSet]",
       kItemsAt, "", "cannot load data file %M\n"},
      {"map file with a second table", kKohonenAt,
       "[DataSet] [Rows = 1] [Inputs = 1] [ExpectedOutputs = Labels] [GeneratedOutputs = 1]"
       " [Data] 0 1 [a] [~Data] [~DataSet]",
       kItemsAt, "", "cannot load data file %M\n"},
      {"coordinate file missing", kKohonenAt, kMapAt, "", "", "cannot load data file %C\n"},
      {"coordinate file with generated outputs", kKohonenAt, kMapAt,
       "[DataSet] [Rows = 1] [Inputs = 0] [ExpectedOutputs = 2] [GeneratedOutputs = 1]"
       " [Data] 1 2 3 [~Data] [~DataSet]",
       "", "cannot load data file %C\n"},
      {"coordinate file with error columns", kKohonenAt, kMapAt,
       "[DataSet] [Rows = 1] [Inputs = 0] [ExpectedOutputs = 2] [Error = 1]"
       " [Data] 1 2 3 [~Data] [~DataSet]",
       "", "cannot load data file %C\n"},
      {"coordinate file declaring no table", kKohonenAt, kMapAt,
       "[DataSet] [Rows = 0] [Inputs = 0] [ExpectedOutputs = 0] [Data] [~Data] [~DataSet]", "",
       "cannot load data file %C\n"},
      {"malformed map", kKohonenAt, DataSet(2, 2, "Labels", "0 0 [a] 0 x [b]"), kItemsAt,
       "number-expected\n", ""},
      {"map ends early", kKohonenAt, DataSet(2, 2, "Labels", "0 0 [a]"), kItemsAt,
       "Token (number) expected\n", ""},
      {"map with a negative row count", kKohonenAt, DataSet(-1, 2, "Labels", ""), kItemsAt,
       "No labels in inputs\n", ""},
      {"map claiming two billion rows", kKohonenAt, DataSet(2000000000, 2, "Labels", "0 0 [a]"),
       kItemsAt, "Token (number) expected\n", ""},
      {"malformed coordinates", kKohonenAt, kMapAt, DataSet(1, 0, "2", "1 [a]"),
       "Token (number) expected\n", ""},
      {"unterminated comment in the coordinates", kKohonenAt, kMapAt, "/* [DataSet]",
       "Unexpected end of file during comment\n", ""},
  });
}

// Each message has three lines, reason, kind and function. Coordinates "3 0" on a 3 x 4 map
// address cell 12, one past the last row (c11). "-1 0" falls before the first row.
TEST(MaptagRun, LabellingFailures) {
  ExpectFailures({
      {"coordinates past the map's last row", kKohonenAt, GridMap({3, 4}),
       DataSet(2, 0, "2", "0 0  3 0"), "", "Invalid Data Row\nBad Parameter\nData::GetLabels\n"},
      {"a negative coordinate", kKohonenAt, GridMap({3, 4}), DataSet(1, 0, "2", "-1 0"), "",
       "Invalid Data Row\nBad Parameter\nData::GetLabels\n"},
      {"a 1 x 5 map has no size the scan can find", kKohonenAt, GridMap({1, 5}),
       DataSet(1, 0, "2", "0 0"), "", "Invalid Data Row\nBad Parameter\nData::GetInputDatum\n"},
      {"coordinates of another dimension count", kKohonenAt, GridMap({3, 4}),
       DataSet(1, 0, "3", "0 0 0"), "",
       "Coordinate Columns Do Not Match Map\nBad Parameter\nLabelCoordinates\n"},
      {"a map without coordinate columns", kKohonenAt, DataSet(1, 0, "Labels", "[a]"),
       DataSet(1, 1, "0", "0"), "", "Map Has No Input Columns\nBad Parameter\nLabelCoordinates\n"},
  });
}

// Malformed weight files end the run before any data file is read: their
// message goes to standard output (a weight-list word the reader does not
// know comes first, on a line of its own).
TEST(MaptagRun, MalformedWeightFiles) {
  // A two-layer network with no connections and no closing tag. Cases append connection blocks and
  // the end tag, or cut it short. Cutting before " [Layer = 1]" leaves one layer while two are
  // declared. Cutting at the first "[~Layer]" ends the file inside layer 0.
  const std::string layers =
      "[NeuralNetwork] [NetworkType = Basic] [NetworkInformation] [NumberOfLayers = 2]"
      " [InputLayer = 0] [~NetworkInformation]"
      " [Layer = 0] [LayerType = Input] [NumberOfNeurons = 2] [~Layer]"
      " [Layer = 1] [LayerType = Simple] [NumberOfNeurons = 2] [~Layer]\n";
  // Map and coordinates are left as missing files. A message about them would mean a data file was
  // opened before the weights failed.
  ExpectFailures({
      {"empty file", " ", "", "", "[NEURALNETWORK] expected\n", ""},
      {"a data file", "@" + kMap, "", "", "[NEURALNETWORK] expected\n", ""},
      {"no end", layers, "", "", "Unexpected end of file\n", ""},
      {"unknown weight-list word",
       layers + "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 1] [ConnectionType = Pruneable]"
                " [WeightList] [From = 0 To = 1 Frozen] [~WeightList] [~ConnectionLayer]"
                " [~NeuralNetwork]",
       "", "", "Frozen\nUnknown keyword in weights list\n", ""},
      {"unknown function",
       "[NeuralNetwork] [NetworkType = Basic] [NetworkInformation] [NumberOfLayers = 1]"
       " [InputLayer = 0] [~NetworkInformation] [Layer = 0] [LayerType = Simple]"
       " [NumberOfNeurons = 2] [ActivationFunction = softplus] [~Layer] [~NeuralNetwork]",
       "", "", "Unknown activation function\n", ""},
      {"a hole in the layer table",
       layers.substr(0, layers.find(" [Layer = 1]")) +
           "[~NeuralNetwork] /* layer 1 is left out on purpose: the reader must notice */",
       "", "", "Layer not defined\n", ""},
      {"cut off inside a layer of a two-layer network", layers.substr(0, layers.find("[~Layer]")),
       "", "", "Unexpected end of file\n", ""},
      {"fully connected weight removed",
       layers + "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 1] [ConnectionType = FullyConnected]"
                " [Matrix Weights] 1 2 - 4 [~Matrix] [~ConnectionLayer] [~NeuralNetwork]",
       "", "", "Cannot remove a weight of a fully connected set\n", ""},
  });
}

// Sizes the file cannot back are refused before they are allocated; what
// the file can back stays within a bound that follows its length.
TEST(MaptagRun, AbsurdSizesFailInBoundedMemory) {
  const std::string pad = "/*" + std::string(1000000, 'x') + "*/\n";  // a file just under 1 MB
  // Room for the layer blocks a file declares but does not hold.
  const std::string room = "/*" + std::string(200, ' ') + "*/";
  // A basic network with the given declared layer count and body. The body may hold fewer layers
  // than declared.
  auto basic = [](int layers, const std::string& body) {
    return "[NeuralNetwork] [NetworkType = Basic] [NetworkInformation] [NumberOfLayers = " +
           std::to_string(layers) + "] [InputLayer = 0] [~NetworkInformation]\n" + body +
           "[~NeuralNetwork]\n";
  };
  // Layer 0 is the input layer and every later layer is Simple.
  auto layer = [](int index, int size) {
    return "[Layer = " + std::to_string(index) +
           "] [LayerType = " + (index == 0 ? "Input" : "Simple") +
           "] [NumberOfNeurons = " + std::to_string(size) + "] [~Layer]\n";
  };
  std::string big_layers;
  // Five layers of a million neurons each, declared in a file of about a megabyte.
  for (int i = 0; i < 5; ++i) big_layers += layer(i, 1000000);
  // A pruneable set between layers 0 and 1 with no weight list at all. Only the layer sizes give
  // its extent.
  const std::string pruned =
      "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 1] [ConnectionType = Pruneable]"
      " [~ConnectionLayer]\n";
  // Rows of 12288 sources; entries 4096 sources apart each write a page of
  // weights and a page of flags that no other entry touches.
  std::string list = "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 1] [ConnectionType = Pruneable]"
                     " [WeightList]";
  // 8192 targets times sources 0, 4096 and 8192 make 24576 entries of about twenty bytes each,
  // roughly half a megabyte of text.
  for (int t = 0; t < 8192; ++t) {
    for (int from = 0; from < 12288; from += 4096) {
      list += "[From=" + std::to_string(from) + " To=" + std::to_string(t) + "] ";
    }
  }
  // Layer 0 has 12288 neurons, matching the row width the entries are spread over, and layer 1 has
  // 8192, one per target.
  const std::string spread =
      basic(2, layer(0, 12288) + layer(1, 8192) + list + "[~WeightList] [~ConnectionLayer]\n");
  const struct {
    const char* what;
    std::string weights;
    std::string message;
  } cases[] = {
      {"two billion neurons", basic(1, layer(0, 2000000000)), "Number of neurons too large"},
      {"a hundred thousand layers", basic(100000, ""), "Number of layers too large"},
      {"a fully connected set of 10000 x 10000 with one cell given",
       basic(2, layer(0, 10000) + layer(1, 10000) +
                    "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 1]"
                    " [ConnectionType = FullyConnected] [Matrix Weights] 1 [~Matrix]"
                    " [~ConnectionLayer]\n"),
       "Token Expected"},
      {"a pruneable set of 50000 x 50000", basic(2, layer(0, 50000) + layer(1, 50000) + pruned),
       "Connection set too large"},
      {"a Kohonen grid of 2^33 cells",
       "[NeuralNetwork] [NetworkType = Kohonen] [NetworkInformation] [NumberOfLayers = 3]"
       " [~NetworkInformation] [Dimensions = 3] [Dimension = 0 Size = 2048]"
       " [Dimension = 1 Size = 2048] [Dimension = 2 Size = 2048] [~Dimensions] [~NeuralNetwork]" +
           room,
       "Kohonen grid too large"},
      {"two billion dimensions",
       "[NeuralNetwork] [NetworkType = Kohonen] [NetworkInformation] [NumberOfLayers = 3]"
       " [~NetworkInformation] [Dimensions = 2000000000] [~Dimensions] [~NeuralNetwork]" +
           room,
       "Number of dimensions too large"},
      {"1 MB file: layers of a million neurons", pad + basic(5, big_layers),
       "Number of neurons too large"},
      {"1 MB file: 1800 layers", basic(1800, "") + pad, "Layer not defined"},
      {"half a MB of weight-list entries, each writing two fresh pages", spread,
       "Connection set too large"},
  };
#if defined(__SANITIZE_ADDRESS__)
  // The peak resident size is measured in KiB, so this allows 512 MiB.
  const long limit_kb = 512 * 1024;  // the sanitizer's shadow memory and quarantine come on top
#else
  // 256 MiB without the sanitizer. Each case must fail below this, however large its declared
  // sizes.
  const long limit_kb = 256 * 1024;
#endif
  // Each failure must print only its message plus a newline on standard output, and must not
  // create the output file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto result =
        RunMaptag({dir.Write("weights.net", c.weights), kMap, kItems, dir.File("out.dat")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.message + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_LT(result.peak_rss_kb, limit_kb);
    EXPECT_FALSE(FileExists(dir.File("out.dat")));
  }
}

// A save that fails is reported on standard error and fails the run; it
// leaves neither a partial file nor a changed earlier one.
TEST(MaptagRun, FailedSave) {
  TempDir dir;
  // The parent directory does not exist, so nothing at all can be created there.
  const std::string missing_dir = dir.File("no-such-dir/out.dat");
  auto result = RunMaptag({kKohonen, kMap, kItems, missing_dir});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "cannot save to data file " + missing_dir + "\n");
  EXPECT_FALSE(FileExists(missing_dir));

  // No new file can be made beside an earlier output: a directory that
  // the user (nobody) may not write.
  if (testsupport::CanRunAsNobody()) {
    const std::string locked = dir.File("locked");
    // Created by the test's own user with mode 0755, so nobody may read and enter it but cannot
    // create entries in it.
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string output = locked + "/out.dat";
    testsupport::TempDir inputs;
    // Both directories are opened to others so that nobody can reach and read the inputs and enter
    // dir.
    chmod(inputs.path().c_str(), 0755);
    chmod(dir.path().c_str(), 0755);
    const std::vector<std::string> args = {inputs.Write("k.net", ReadFile(kKohonen)),
                                           inputs.Write("map.dat", ReadFile(kMap)),
                                           inputs.Write("items.dat", ReadFile(kItems)), output};
    dir.Write("locked/out.dat", "earlier\n");
    // The earlier file itself is writable by nobody. The run is still expected to fail and leave
    // it unchanged, since no new file can be made beside it.
    chmod(output.c_str(), 0666);
    result = RunMaptag(args, {true, "", -1});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "cannot save to data file " + output + "\n");
    EXPECT_EQ(ReadFile(output), "earlier\n");
    // Nothing may be added to the locked directory, not even a partial file.
    EXPECT_EQ(testsupport::DirectoryNames(locked), std::set<std::string>{"out.dat"});
  }

  // The output path is a directory: the finished file cannot replace it.
  const std::string directory = dir.File("a-directory");
  // An empty directory at the output path. Afterwards it must still be empty, so nothing was
  // written into it.
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  result = RunMaptag({kKohonen, kMap, kItems, directory});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "cannot save to data file " + directory + "\n");
  EXPECT_TRUE(testsupport::DirectoryNames(directory).empty());
}

}  // namespace
