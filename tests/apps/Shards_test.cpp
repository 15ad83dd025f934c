// End-to-end: Mapsplit, Mapjoin and Mapcells --merge on real files. Shards
// must be valid DataSet files that join back into the bytes of the file they
// were cut from; a tool run on every shard and joined must give the bytes of
// one run on the whole file; every refusal gives its one line, status 1, and
// leaves the files that were there as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ShardFiles.h"
#include "support/TestSupport.h"

namespace {

using testsupport::DirectoryNames;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::SourcePath;
using testsupport::TempDir;

// The bytes the library's whole-file path writes for a DataSet text: what
// a file written by the tools looks like.
std::string Canonical(const TempDir& dir, const std::string& text) {
  // Round-trips the text through LoadDataSet and SaveDataSet, so the result is what the tools
  // themselves write. Both tests can then compare joined and shard files byte for byte against it,
  // whatever spacing the source literal used.
  const std::string in = dir.Write("canonical-in.txt", text);
  const std::string out = dir.File("canonical-out.txt");
  char scratch[kScratchSize];
  Data* first = nullptr;
  Data* second = nullptr;
  EXPECT_EQ(LoadDataSet(scratch, in.c_str(), &first, &second, nullptr), SUCCESS);
  // The loader hands back two owned tables, and either pointer may stay null. The unique_ptrs free
  // both on every return path, including after a failed EXPECT.
  const std::unique_ptr<Data> a(first), b(second);
  EXPECT_EQ(SaveDataSet(scratch, out.c_str(), a.get(), b.get(), nullptr), SUCCESS);
  const std::string bytes = ReadFile(out);
  // Both scratch files are removed so that later listings of dir see only the files a test made
  // itself. SplitAndJoinRoundTrips counts exactly shards + 2 names.
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

// The shard names a split with that prefix wrote into dir, in order.
std::vector<std::string> Shards(const TempDir& dir, const std::string& prefix) {
  // DirectoryNames returns a std::set, so names come sorted. Zero-padded shard numbers such as
  // s-00002.dat therefore sort in shard order, which the index checks and joins below rely on.
  std::vector<std::string> shards;
  for (const std::string& name : DirectoryNames(dir.path())) {
    // rfind with position 0 is a starts-with test. Matching prefix plus "-" keeps, for prefix "s",
    // names like "s.dat" out while taking s-00000.dat.
    if (name.rfind(prefix + "-", 0) == 0) shards.push_back(dir.File(name));
  }
  return shards;
}

// The Rows a DataSet file's header declares, and whether the whole file
// loads.
int LoadedRows(const std::string& file) {
  char scratch[kScratchSize];
  Data* first = nullptr;
  Data* second = nullptr;
  // Returns -1 for a file that does not load, so a broken shard can never match an expected size,
  // including 0.
  const int code = LoadDataSet(scratch, file.c_str(), &first, &second, nullptr);
  const std::unique_ptr<Data> a(first), b(second);
  if (code != SUCCESS) return -1;
  // The row count is taken from the first table when present, else from the second. This covers
  // files that hold only one of the two tables.
  const Data* table = a != nullptr ? a.get() : b.get();
  return table == nullptr ? -1 : table->GetNumRows();
}

// Seven rows of every kind of column, with labels in both tables.
constexpr char kBothTables[] =
    "[DataSet] [Rows = 7] [Inputs = 2] [ExpectedOutputs = Labels] [GeneratedOutputs = Labels]"
    " [Error = 1] [Data]\n"
    "0.5 -1 0.25 [cat] [dog=2]\n"
    "1e-7 3 1 [] []\n"
    "2 2 -0 [a b=0.5 a] [c]\n"
    "0.1 0.2 7 [x] []\n"
    "4 5 6 [] [y z]\n"
    "123456789012345 0 1 [p=3] [q]\n"
    "0.3 0.3 0.3 [last] [one]\n"
    "[~Data] [~DataSet]\n";

// One input case: what labels the SCOPED_TRACE, and text is DataSet source that Canonical
// normalises before use.
struct Dataset {
  const char* what;
  std::string text;
};

// Every non-empty case has exactly seven rows, so the shard sizes in kCuts apply to each of them.
// The "no rows" case is recognised by its header at the start of the round-trip test.
const Dataset kDatasets[] = {
    {"inputs and labels",
     "[DataSet] [Rows = 7] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n"
     "0 0 [a] 0 1 [b=2] 1 0 [] 1 1 [a b] 0.5 0.5 [c=0.25] 2 2 [d] 3 3 [e]\n"
     "[~Data] [~DataSet]\n"},
    {"numbers in both tables",
     "[DataSet] [Rows = 7] [Inputs = 1] [ExpectedOutputs = 2] [GeneratedOutputs = 1] [Error = 1]"
     " [Data]\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30"
     " 31 32 33 34 35\n[~Data] [~DataSet]\n"},
    {"labels in both tables", kBothTables},
    {"no rows", "[DataSet] [Rows = 0] [Inputs = 3] [ExpectedOutputs = Labels] [Data] [~Data]"
                " [~DataSet]\n"},
};

// option is the cutting arguments passed to Mapsplit as given, either two words or one "--rows=3"
// word. sizes7 lists the expected rows in each shard, in shard order, for a seven-row input.
struct Cut {
  std::vector<std::string> option;
  std::vector<int> sizes7;  // shard sizes for seven rows
};

// The sizes show how each cut distributes rows. --parts 3 on 7 rows gives 3, 2, 2, so earlier
// shards take the remainder. --parts 9 gives seven one-row shards and two empty ones. --rows 3
// gives 3, 3, 1. --rows 100 leaves a single shard of 7.
const Cut kCuts[] = {
    {{"--parts", "1"}, {7}},
    {{"--parts", "3"}, {3, 2, 2}},
    {{"--parts", "9"}, {1, 1, 1, 1, 1, 1, 1, 0, 0}},
    {{"--rows", "1"}, {1, 1, 1, 1, 1, 1, 1}},
    {{"--rows=3"}, {3, 3, 1}},
    {{"--rows", "7"}, {7}},
    {{"--rows", "100"}, {7}},
};

TEST(Shards, SplitAndJoinRoundTrips) {
  for (const Dataset& data : kDatasets) {
    for (const Cut& cut : kCuts) {
      TempDir dir;
      const std::string canonical = Canonical(dir, data.text);
      // The row count is read off the literal header text, not parsed, so the check holds only for
      // the spacing "[Rows = 0]" used in kDatasets.
      const int rows = data.text.find("[Rows = 0]") != std::string::npos ? 0 : 7;
      std::vector<int> sizes = cut.sizes7;
      // With no rows, --parts N still writes N shards, all empty. --rows writes one empty shard.
      // For example, --parts 9 gives nine zeros, while --rows 3 gives {0}.
      if (rows == 0) sizes = cut.option[0].rfind("--parts", 0) == 0
                                 ? std::vector<int>(sizes.size(), 0)
                                 : std::vector<int>{0};
      SCOPED_TRACE(std::string(data.what) + ", " + cut.option[0]);
      // The input is already in canonical form, so the joined file must equal it exactly rather
      // than merely load to the same values.
      const std::string input = dir.Write("in.dat", canonical);
      std::vector<std::string> args = cut.option;
      args.push_back(input);
      args.push_back(dir.File("s"));
      auto result = RunTool("Mapsplit", args);
      ASSERT_EQ(result.status, 0) << result.err;
      // Success is silent: anything on stdout or stderr fails the case.
      EXPECT_EQ(result.out + result.err, "");
      const std::vector<std::string> shards = Shards(dir, "s");
      ASSERT_EQ(shards.size(), sizes.size());
      for (std::size_t i = 0; i < shards.size(); ++i) {
        // Each shard's path must be exactly what ShardName builds from the prefix and its index.
        // This ties the tool's file naming to the library function.
        EXPECT_EQ(shards[i], ShardName(dir.File("s"), static_cast<int>(i)));
        EXPECT_EQ(LoadedRows(shards[i]), sizes[i]) << shards[i];
      }
      std::vector<std::string> join = shards;
      join.push_back(dir.File("joined.dat"));
      result = RunTool("Mapjoin", join);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out + result.err, "");
      EXPECT_EQ(ReadFile(dir.File("joined.dat")), canonical);
      // The two extra names are in.dat and joined.dat. Any stray temporary file left by Mapsplit
      // or Mapjoin would raise the count.
      EXPECT_EQ(DirectoryNames(dir.path()).size(), shards.size() + 2);  // nothing left beside
    }
  }
}

// One shard in full, and shards joined in another order than cut.
TEST(Shards, ShardBytesAndJoinOrder) {
  TempDir dir;
  // --parts 3 on the seven rows of kBothTables makes shards of 3, 2 and 2 rows. Shard 2 therefore
  // holds the last two rows, and its header declares Rows = 2.
  const std::string input = dir.Write("in.dat", Canonical(dir, kBothTables));
  ASSERT_EQ(RunTool("Mapsplit", {"--parts", "3", input, dir.File("s")}).status, 0);
  const std::string header =
      "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = 2]\n[Inputs = 2]\n"
      "[ExpectedOutputs = Labels]\n[GeneratedOutputs = Labels]\n[Error = 1]\n\n[Data]\n";
  // Pins the exact written format: a FormatVersion line, one header field per line, and label
  // values with nine decimals, so p=3 becomes p=3.000000000.
  EXPECT_EQ(ReadFile(dir.File("s-00002.dat")),
            header +
                "123456789012345 0       1 [p=3.000000000 ] [q ] \n"
                "0.3 0.3       0.3 [last ] [one ] \n"
                "[~Data]\n\n[~DataSet]\n");
  // The same shard given twice is accepted. Rows are concatenated in argument order, and the Rows
  // field is the sum, 2 + 2 = 4.
  auto result = RunTool("Mapjoin", {dir.File("s-00002.dat"), dir.File("s-00002.dat"),
                                    dir.File("twice.dat")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(dir.File("twice.dat")),
            "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = 4]\n[Inputs = 2]\n"
            "[ExpectedOutputs = Labels]\n[GeneratedOutputs = Labels]\n[Error = 1]\n\n[Data]\n"
            "123456789012345 0       1 [p=3.000000000 ] [q ] \n"
            "0.3 0.3       0.3 [last ] [one ] \n"
            "123456789012345 0       1 [p=3.000000000 ] [q ] \n"
            "0.3 0.3       0.3 [last ] [one ] \n"
            "[~Data]\n\n[~DataSet]\n");
}

// A pipe is read once, shard after shard: the same shards as from the file.
TEST(Shards, SplitFromAPipe) {
  TempDir dir;
  const std::string input = dir.Write("in.dat", Canonical(dir, kBothTables));
  ASSERT_EQ(RunTool("Mapsplit", {"--rows", "3", input, dir.File("f")}).status, 0);
  // The shell pipes the file into Mapsplit through /dev/stdin. The tool then reads a stream it
  // cannot rewind, and must still write the same shards as from a regular file.
  const std::string command = "cat '" + input + "' | '" + MAPTAG_TOOL_DIR +
                              "/Mapsplit' --rows 3 /dev/stdin '" + dir.File("p") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::string> from_file = Shards(dir, "f");
  const std::vector<std::string> from_pipe = Shards(dir, "p");
  // --rows 3 on seven rows gives shards of 3, 3 and 1, so both prefixes must produce exactly three
  // files.
  ASSERT_EQ(from_pipe.size(), 3u);
  ASSERT_EQ(from_file.size(), 3u);
  for (std::size_t i = 0; i < from_pipe.size(); ++i) {
    EXPECT_EQ(ReadFile(from_pipe[i]), ReadFile(from_file[i]));
  }
}

// ---------------------------------------------------------------------------
// Refusals: the exact line, status 1, and every file as it was before.

const std::string kSplitUsage = "Usage: Mapsplit --parts N | --rows R DataFile Prefix\n";
// The usage lines end every argument refusal; file and content refusals end with their single
// message line instead.
const std::string kJoinUsage = "Usage: Mapjoin Shard... DataFile\n";

// Three rows, two inputs and a label list each: a valid file used as the input that refusals leave
// untouched.
constexpr char kGood[] =
    "[DataSet] [Rows = 3] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n"
    "1 2 [a]\n1 3 [b]\n3 4 []\n[~Data] [~DataSet]\n";

// One refusal case. Every file in files must keep its content, and the directory must end with
// exactly the names it started with.
struct Refusal {
  const char* what;
  const char* tool;
  // Files written into the directory before the run (name, content).
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;  // %D is the directory
  std::string err;                // %D as above
};

// Replaces every occurrence of %D, searching from the start of the text each time, so args and
// expected messages can name files inside a TempDir chosen at run time.
std::string Substitute(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("%D")) != std::string::npos;) text.replace(at, 2, dir);
  return text;
}

TEST(Shards, Refusals) {
  // Placed at a name a tool would write, such as s-00000.dat or out.dat. This shows that a refused
  // run does not overwrite an earlier result.
  const std::string old = "earlier output\n";
  const std::string other_columns =
      "[DataSet] [Rows = 1] [Inputs = 3] [ExpectedOutputs = Labels] [Data]\n1 2 3 [a]\n"
      "[~Data] [~DataSet]\n";
  const Refusal cases[] = {
      // Mapsplit.
      {"no way to cut", "Mapsplit", {{"in.dat", kGood}}, {"%D/in.dat", "%D/s"},
       "Mapsplit: give either --parts or --rows\n" + kSplitUsage},
      {"both ways to cut", "Mapsplit", {{"in.dat", kGood}},
       {"--parts", "2", "--rows", "2", "%D/in.dat", "%D/s"},
       "Mapsplit: give either --parts or --rows\n" + kSplitUsage},
      {"no parts", "Mapsplit", {{"in.dat", kGood}}, {"--parts", "0", "%D/in.dat", "%D/s"},
       "Mapsplit: --parts needs a whole number from 1 to 100000, not \"0\"\n" + kSplitUsage},
      {"too many parts", "Mapsplit", {{"in.dat", kGood}}, {"--parts", "100001", "%D/in.dat", "%D/s"},
       "Mapsplit: --parts needs a whole number from 1 to 100000, not \"100001\"\n" + kSplitUsage},
      {"rows not a number", "Mapsplit", {{"in.dat", kGood}}, {"--rows", "2x", "%D/in.dat", "%D/s"},
       "Mapsplit: --rows needs a whole number from 1 to 2147483647, not \"2x\"\n" + kSplitUsage},
      {"one argument", "Mapsplit", {{"in.dat", kGood}}, {"--parts", "2", "%D/in.dat"},
       kSplitUsage},
      {"input missing", "Mapsplit", {{"s-00000.dat", old}}, {"--parts", "2", "%D/in.dat", "%D/s"},
       "Mapsplit: %D/in.dat: No such file or directory\n"},
      {"malformed header", "Mapsplit", {{"in.dat", "[DataSet] [Rows = x]"}, {"s-00000.dat", old}},
       {"--parts", "2", "%D/in.dat", "%D/s"},
       "Mapsplit: %D/in.dat: line 1: integer-expected\n"},
      {"malformed last row", "Mapsplit",
       {{"in.dat", "[DataSet] [Rows = 3] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n"
                   "1 2 [a]\n1 3 [b]\n3 x []\n[~Data] [~DataSet]\n"},
        {"s-00000.dat", old}},
       {"--rows", "1", "%D/in.dat", "%D/s"},
       "Mapsplit: %D/in.dat: line 4: number-expected\n"},
      {"fewer rows than declared", "Mapsplit",
       {{"in.dat", "[DataSet] [Rows = 4] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n"
                   "1 2 [a]\n1 3 [b]\n3 4 []\n[~Data] [~DataSet]\n"},
        {"s-00000.dat", old}},
       {"--parts", "2", "%D/in.dat", "%D/s"},
       "Mapsplit: %D/in.dat: line 5: Token (number) expected\n"},
      {"more rows than declared", "Mapsplit",
       {{"in.dat", "[DataSet] [Rows = 2] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n"
                   "1 2 [a]\n1 3 [b]\n3 4 []\n[~Data] [~DataSet]\n"},
        {"s-00000.dat", old}},
       {"--parts", "2", "%D/in.dat", "%D/s"}, "Mapsplit: %D/in.dat: line 4: End Tag expected\n"},
      {"no columns", "Mapsplit", {{"in.dat", "[DataSet] [Rows = 0] [Data] [~Data] [~DataSet]\n"}},
       {"--parts", "2", "%D/in.dat", "%D/s"},
       "Mapsplit: %D/in.dat: declares no columns, so its rows hold nothing to split\n"},
      {"more than 100000 shards", "Mapsplit",
       {{"in.dat", "[DataSet] [Rows = 100001] [Inputs = 1] [Data] 1 2 3\n"}},
       {"--rows", "1", "%D/in.dat", "%D/s"},
       "Mapsplit: %D/in.dat: would make more than 100000 shards\n"},
      {"a shard would replace the input", "Mapsplit", {{"s-00001.dat", kGood}},
       {"--parts", "2", "%D/s-00001.dat", "%D/s"},
       "Mapsplit: %D/s-00001.dat: is one of the inputs\n"},
      {"a shard cannot be written", "Mapsplit", {{"in.dat", kGood}},
       {"--parts", "2", "%D/in.dat", "%D/no/s"},
       "Mapsplit: %D/no/s-00000.dat: No such file or directory\n"},
      // Mapjoin.
      {"one argument", "Mapjoin", {{"a.dat", kGood}}, {"%D/a.dat"}, kJoinUsage},
      {"columns differ", "Mapjoin",
       {{"a.dat", kGood}, {"b.dat", other_columns}, {"out.dat", old}},
       {"%D/a.dat", "%D/a.dat", "%D/b.dat", "%D/out.dat"},
       "Mapjoin: %D/b.dat: its columns differ from those of %D/a.dat (Inputs 3, ExpectedOutputs "
       "Labels, GeneratedOutputs 0, Error 0 against Inputs 2, ExpectedOutputs Labels, "
       "GeneratedOutputs 0, Error 0)\n"},
      {"labels against numbers", "Mapjoin",
       {{"a.dat", kGood},
        {"b.dat", "[DataSet] [Rows = 0] [Inputs = 2] [ExpectedOutputs = 1] [Data] [~Data]"
                  " [~DataSet]"},
        {"out.dat", old}},
       {"%D/a.dat", "%D/b.dat", "%D/out.dat"},
       "Mapjoin: %D/b.dat: its columns differ from those of %D/a.dat (Inputs 2, ExpectedOutputs "
       "1, GeneratedOutputs 0, Error 0 against Inputs 2, ExpectedOutputs Labels, "
       "GeneratedOutputs 0, Error 0)\n"},
      {"shard missing", "Mapjoin", {{"a.dat", kGood}, {"out.dat", old}},
       {"%D/a.dat", "%D/b.dat", "%D/out.dat"}, "Mapjoin: %D/b.dat: No such file or directory\n"},
      {"malformed row in the last shard", "Mapjoin",
       {{"a.dat", kGood},
        {"b.dat", "[DataSet] [Rows = 2] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n"
                  "1 2 [a]\n1 2 a]\n[~Data] [~DataSet]\n"},
        {"out.dat", old}},
       {"%D/a.dat", "%D/b.dat", "%D/out.dat"}, "Mapjoin: %D/b.dat: line 3: Label list expected\n"},
      {"output is a shard", "Mapjoin", {{"a.dat", kGood}, {"b.dat", kGood}},
       {"%D/a.dat", "%D/b.dat", "%D/b.dat"}, "Mapjoin: %D/b.dat: is one of the inputs\n"},
      {"output cannot be written", "Mapjoin", {{"a.dat", kGood}}, {"%D/a.dat", "%D/no/out.dat"},
       "Mapjoin: %D/no/out.dat: No such file or directory\n"},
  };
  // Each case runs in its own TempDir, so files left by one case cannot affect the next.
  for (const Refusal& row : cases) {
    SCOPED_TRACE(std::string(row.tool) + ": " + row.what);
    TempDir dir;
    for (const auto& [name, content] : row.files) dir.Write(name, content);
    // The directory snapshot is taken after the setup files are written and before the run. Any
    // file created or removed by the tool, such as a partial shard, changes the set compared
    // below.
    const std::set<std::string> before = DirectoryNames(dir.path());
    std::vector<std::string> args;
    for (const std::string& arg : row.args) args.push_back(Substitute(arg, dir.path()));
    const auto result = RunTool(row.tool, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, Substitute(row.err, dir.path()));
    // Together with the content check on the next line, this demands that the directory be left
    // exactly as it was, not merely that the tool fail.
    EXPECT_EQ(DirectoryNames(dir.path()), before);
    for (const auto& [name, content] : row.files) EXPECT_EQ(ReadFile(dir.File(name)), content);
  }
}

// ---------------------------------------------------------------------------
// Tools on shards against tools on the whole file.

// A 3 x 4 map on three inputs with assorted weights.
std::string MapNetwork() {
  // A fixed seed makes the weights, and so every tool output, the same on every run, allowing byte
  // comparison between runs.
  std::mt19937 rng(25);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  std::string text =
      "[NeuralNetwork] [NetworkType = Kohonen]"
      " [NetworkInformation] [NumberOfLayers = 3] [~NetworkInformation]"
      " [Dimensions = 2] [Dimension = 0 Size = 3] [Dimension = 1 Size = 4] [~Dimensions]"
      " [Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [~Layer]"
      " [Layer = 1] [LayerType = Input] [NumberOfNeurons = 3] [~Layer]"
      " [Layer = 2] [LayerType = Simple] [NumberOfNeurons = 12] [~Layer]"
      " [ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]"
      " [Matrix Weights]";
  char number[32];
  // 36 weights: 3 inputs fully connected to the 12 neurons of the 3 x 4 grid.
  for (int k = 0; k < 36; ++k) {
    std::snprintf(number, sizeof number, " %.4f", value(rng));
    text += number;
  }
  return text + " [~Matrix] [~ConnectionLayer] [~NeuralNetwork]\n";
}

// rows items on three inputs, each with a label list whose first label has
// a whole-number value (a bare name counts 1), some lists empty.
std::string LabelledItems(int rows, unsigned seed) {
  // "cat" and "Cat" are both present, so label names differing only in case appear in the data.
  static const char* const kNames[] = {"cat", "dog", "Cat", "ant", "bee", "eel"};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 5);
  // Rows is declared from the argument, and the loop below writes exactly that many rows, keeping
  // the header consistent.
  std::string text = "[DataSet] [Rows = " + std::to_string(rows) +
                     "] [Inputs = 3] [ExpectedOutputs = Labels] [Data]\n";
  char number[32];
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < 3; ++j) {
      std::snprintf(number, sizeof number, "%.6f ", value(rng));
      text += number;
    }
    text += "[";
    // pick gives 0..5, so pick % 3 gives 0, 1 or 2 labels with equal chance. An empty list []
    // therefore appears in about a third of the rows.
    for (int n = pick(rng) % 3; n > 0; --n) {
      text += std::string(" ") + kNames[pick(rng)];
      // With chance 1 in 6, a value from 1 to 6 is attached; otherwise the name stands bare.
      if (pick(rng) == 0) text += "=" + std::to_string(pick(rng) + 1);
    }
    text += "]\n";
  }
  return text + "[~Data] [~DataSet]\n";
}

// Mapsplit with the cut, tool on every shard, Mapjoin: the bytes of the tool
// on the whole file.
void ExpectShardedRunMatches(const TempDir& dir, const std::string& tool,
                             const std::vector<std::string>& cut, const std::string& net,
                             const std::string& middle, const std::string& input) {
  // cut must hold two words, a flag and its number. The one-word "--rows=3" form is not used here.
  SCOPED_TRACE(tool + " " + cut[0] + " " + cut[1]);
  const std::string whole = dir.File("whole.dat");
  std::vector<std::string> args = {net};
  // middle is an extra argument placed between the network and the data file, here the map file
  // Maptag needs; it is empty for Mapcoords.
  if (!middle.empty()) args.push_back(middle);
  args.push_back(input);
  args.push_back(whole);
  // The whole-file run writes whole.dat in dir, and each call overwrites it, so calls in a loop do
  // not interfere.
  auto result = RunTool(tool, args);
  ASSERT_EQ(result.status, 0) << result.err;

  // Shards go into their own TempDir so that Shards() sees only them and not dir's files. The
  // per-shard outputs are named shard + ".out" beside them.
  TempDir shards_dir;
  ASSERT_EQ(RunTool("Mapsplit", {cut[0], cut[1], input, shards_dir.File("s")}).status, 0);
  std::vector<std::string> outputs;
  // Shards is evaluated once, before any .out file exists, so outputs added during the loop are
  // never taken for shards.
  for (const std::string& shard : Shards(shards_dir, "s")) {
    args.assign({net});
    if (!middle.empty()) args.push_back(middle);
    args.push_back(shard);
    outputs.push_back(shard + ".out");
    args.push_back(outputs.back());
    result = RunTool(tool, args);
    ASSERT_EQ(result.status, 0) << shard << ": " << result.err;
  }
  // Mapjoin takes its output last, so the joined file is appended after the per-shard outputs,
  // which are in shard order.
  outputs.push_back(dir.File("joined.dat"));
  result = RunTool("Mapjoin", outputs);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(outputs.back()), ReadFile(whole));
}

// Cuts of a long file; short files are cut into one-row and empty shards
// below (every shard costs a run of the tool).
const std::vector<std::vector<std::string>> kToolCuts = {
    {"--parts", "1"}, {"--parts", "4"}, {"--rows", "777"}};

TEST(Shards, MapcoordsAndMaptagOnShardsMatchOneRun) {
  TempDir dir;
  const std::string net = dir.Write("map.net", MapNetwork());
  // 1500 items: --parts 4 gives four shards of 375, and --rows 777 gives shards of 777 and 723.
  const std::string items = dir.Write("items.dat", LabelledItems(1500, 1));
  const std::string map = dir.File("map.dat");
  // Mapcells builds the labelled map that Maptag reads, and Mapcoords writes the coordinates file
  // that is Maptag's data input. Both come from whole-file runs.
  ASSERT_EQ(RunTool("Mapcells", {net, items, map}).status, 0);
  const std::string coordinates = dir.File("coordinates.dat");
  ASSERT_EQ(RunTool("Mapcoords", {net, items, coordinates}).status, 0);
  for (const auto& cut : kToolCuts) {
    ExpectShardedRunMatches(dir, "Mapcoords", cut, net, "", items);
    ExpectShardedRunMatches(dir, "Maptag", cut, net, map, coordinates);
  }
  // The bundled example (five items): one item per shard, and two empty
  // shards at the end.
  const std::string fruit = SourcePath("examples/fruit.net");
  // Five items cut with --rows 1 give five one-row shards. --parts 7 gives five one-row shards
  // plus two empty ones, so tools must handle empty input.
  for (const std::vector<std::string>& cut :
       {std::vector<std::string>{"--rows", "1"}, {"--parts", "7"}}) {
    ExpectShardedRunMatches(dir, "Mapcoords", cut, fruit, "",
                            SourcePath("examples/fruit-new.dat"));
    ExpectShardedRunMatches(dir, "Maptag", cut, fruit, SourcePath("examples/fruit-map.dat"),
                            SourcePath("tests/fixtures/walkthrough/coordinates.dat"));
  }
}

TEST(Shards, MergedMapFilesMatchMapcellsOnTheConcatenatedItems) {
  TempDir dir;
  const std::string net = dir.Write("map.net", MapNetwork());
  const std::string long_items = dir.Write("long.dat", LabelledItems(3000, 2));
  const std::string short_items = dir.Write("short.dat", LabelledItems(10, 3));
  // Each run pairs an items file with a cut. The long file is cut three ways, and 3000 rows with
  // --rows 777 gives four shards, the last of 669 rows.
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  for (const auto& cut : kToolCuts) runs.emplace_back(long_items, cut);
  runs.push_back({short_items, {"--rows", "1"}});
  // Ten rows in thirteen parts gives ten one-row shards and three empty ones.
  runs.push_back({short_items, {"--parts", "13"}});  // three empty shards
  for (const auto& [items, cut] : runs) {
    SCOPED_TRACE(items + " " + cut[0] + " " + cut[1]);
    const std::string whole = dir.File("whole.dat");
    ASSERT_EQ(RunTool("Mapcells", {net, items, whole}).status, 0);
    TempDir shards_dir;
    ASSERT_EQ(RunTool("Mapsplit", {cut[0], cut[1], items, shards_dir.File("s")}).status, 0);
    // The argument list grows as the shard maps are made: --merge, the network, each map file in
    // shard order, and finally the merged output.
    std::vector<std::string> args = {"--merge", net};
    for (const std::string& shard : Shards(shards_dir, "s")) {
      args.push_back(shard + ".map");
      // args.back() is the map path pushed just above. --threads 2 on the shard runs still has to
      // give the same merged result as one plain run on the whole file.
      ASSERT_EQ(RunTool("Mapcells", {"--threads", "2", net, shard, args.back()}).status, 0);
    }
    args.push_back(dir.File("merged.dat"));
    const auto result = RunTool("Mapcells", args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadFile(dir.File("merged.dat")), ReadFile(whole));
  }
}

// Values that are not whole numbers are added per shard and rounded to nine
// decimals in the map files: the merge adds the rounded sums.
TEST(Shards, MergeAddsTheWrittenValues) {
  TempDir dir;
  const std::string net = dir.Write("map.net", MapNetwork());
  const std::string map = dir.File("map.dat");
  // One item whose label carries ten decimals, one more than the map files keep.
  const std::string items = dir.Write(
      "items.dat", "[DataSet] [Rows = 1] [Inputs = 3] [ExpectedOutputs = Labels] [Data]\n"
                   "0.5 0.5 0.5 [a=0.1234567891]\n[~Data] [~DataSet]\n");
  ASSERT_EQ(RunTool("Mapcells", {net, items, map}).status, 0);
  // The same map file is given three times as input, and the output is a different file, so
  // repeated inputs are accepted.
  const auto result = RunTool("Mapcells", {"--merge", net, map, map, map, dir.File("out.dat")});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string once = ReadFile(map);
  const std::string thrice = ReadFile(dir.File("out.dat"));
  ASSERT_NE(once.find("a=0.123456789 "), std::string::npos);
  // 0.123456789 written once, added three times, gives 3 x 0.123456789 = 0.370370367.
  EXPECT_NE(thrice.find("a=0.370370367 "), std::string::npos) << thrice;
}

TEST(Shards, MergeRefusals) {
  TempDir dir;
  const std::string net = dir.Write("map.net", MapNetwork());
  const std::string items = dir.Write("items.dat", LabelledItems(50, 3));
  const std::string good = dir.File("good.dat");
  ASSERT_EQ(RunTool("Mapcells", {net, items, good}).status, 0);
  const std::string good_text = ReadFile(good);
  // Rows 2 and 3 (lines 12 and 13) swapped.
  std::string swapped = good_text;
  {
    // The first "0 1 " and "0 2 " are taken as the starts of rows 2 and 3, the cells at (0,1) and
    // (0,2) in grid order. line2 runs up to row3, so it includes its own newline.
    const std::size_t row2 = swapped.find("0 1 ");
    const std::size_t row3 = swapped.find("0 2 ");
    const std::size_t end3 = swapped.find('\n', row3) + 1;
    const std::string line2 = swapped.substr(row2, row3 - row2);
    const std::string line3 = swapped.substr(row3, end3 - row3);
    // Rows 2 and 3 are replaced by the same two lines in the other order, so the row count and
    // content are unchanged and only the order breaks.
    swapped.replace(row2, end3 - row2, line3 + line2);
  }
  // Row 5 (line 15) with a letter for its first coordinate.
  std::string malformed = good_text;
  // "\n1 0 " begins row 5, the cell (1,0), after (0,0) to (0,3) in the 3 x 4 grid. The +1 skips
  // the newline, so the letter replaces the first coordinate.
  malformed[malformed.find("\n1 0 ") + 1] = 'x';
  const std::string earlier = "earlier output\n";
  struct Case {
    const char* what;
    std::string content;  // of the second map file
    std::string err;      // %B names the second map file
  };
  // In "the items instead of a map file", the items file has 3 inputs, so the coordinate-column
  // check fires before anything about labels or rows.
  const Case cases[] = {
      {"rows out of grid order", swapped,
       "Mapcells: %B: line 12: row 2 does not hold the coordinates of cell 2 (rows follow the "
       "grid order)\n"},
      {"too few cells",
       "[DataSet] [Rows = 2] [Inputs = 2] [ExpectedOutputs = Labels] [Data] 0 0 [] 0 1 []"
       " [~Data] [~DataSet]",
       "Mapcells: %B: has 2 rows, the map has 12 cells\n"},
      {"other grid dimensions",
       "[DataSet] [Rows = 12] [Inputs = 1] [ExpectedOutputs = Labels] [Data] [~Data] [~DataSet]",
       "Mapcells: %B: has 1 coordinate columns, the map has 2 grid dimensions\n"},
      {"no labels",
       "[DataSet] [Rows = 12] [Inputs = 2] [ExpectedOutputs = 0] [Data] [~Data] [~DataSet]",
       "Mapcells: %B: has no labels (its header must say ExpectedOutputs = Labels)\n"},
      {"the items instead of a map file", ReadFile(items),
       "Mapcells: %B: has 3 coordinate columns, the map has 2 grid dimensions\n"},
      {"malformed", malformed, "Mapcells: %B: line 15: number-expected\n"},
      {"missing", "", "Mapcells: %B: No such file or directory\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    const std::string second = dir.File("second.dat");
    // The previous case's file is removed. An empty content then leaves second.dat absent, which
    // is the "missing" case.
    std::remove(second.c_str());
    if (!row.content.empty()) dir.Write("second.dat", row.content);
    // out.dat is rewritten with earlier before each case, so the check at the end shows that this
    // refused merge did not touch it.
    const std::string out = dir.Write("out.dat", earlier);
    const auto result = RunTool("Mapcells", {"--merge", net, good, second, out});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string err = row.err;
    // Only the first %B is replaced; each expected message names the second file once.
    err.replace(err.find("%B"), 2, second);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(ReadFile(out), earlier);
  }
  // The output may not be one of the map files, and --threads has no use.
  auto result = RunTool("Mapcells", {"--merge", net, good, good});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Mapcells: " + good + ": is one of the inputs\n");
  // --merge combined with --threads is an argument refusal: both usage forms follow the message,
  // and x.dat is not created.
  result = RunTool("Mapcells", {"--merge", "--threads", "2", net, good, dir.File("x.dat")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Mapcells: --merge takes no --threads\n"
            "Usage: Mapcells [--threads N] WeightFile LabelledDataFile MapFile\n"
            "       Mapcells --merge WeightFile MapFile... MapFile\n");
  EXPECT_FALSE(FileExists(dir.File("x.dat")));
  EXPECT_EQ(ReadFile(good), good_text);
}

}  // namespace
