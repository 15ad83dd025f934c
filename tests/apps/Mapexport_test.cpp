// End-to-end: Mapexport on DataSet files and maps, and label texts of any
// bytes through the whole pipeline, from Mapimport to Mapexport.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::SourcePath;
using testsupport::TempDir;

const char kLabelled[] =
    "[FormatVersion = 1.0]\n[DataSet]\n[Rows = 4]\n[Inputs = 2]\n[ExpectedOutputs = Labels]\n"
    "[Data]\n"
    "0.5 -2  [apple=3.000000000 pear 50%25 5%2541 ]\n"
    "1e-7 0.1  [a b=2 c=2 ]\n"
    "3 4  []\n"
    "5 6  [M%2FG1 caf%C3%A9=0.5 a%3Bb%3Dc%25 %22q%2C ]\n"
    "[~Data]\n[~DataSet]\n";

// With no --labels option the table gets both a labels column and a strongest column. A label of
// weight 1 is written bare, and other weights are written shortest, so 3.000000000 becomes 3.
// Label text is percent-decoded except where a decoded byte would clash with the table's own
// syntax: %3B and %3D stay encoded, and so does %25 when two hex digits follow it, as in 5%2541.
// The strongest label is the first with the highest weight: b in "a b=2 c=2", and M/G1 (weight 1)
// over café (0.5).
TEST(MapexportTest, DataSetFileWithLabels) {
  TempDir dir;
  const std::string data = dir.Write("l.dat", kLabelled);
  const std::string table = dir.File("t.csv");
  auto run = RunTool("Mapexport", {data, table});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Numbers are written so they read back as the same double, in exponent form such as 1e-07. An
  // empty label list leaves both label fields empty. The last row is quoted because it holds a
  // quote and a comma, and its inner quote is doubled.
  EXPECT_EQ(ReadFile(table),
            "input1,input2,labels,strongest\n"
            "0.5,-2,apple=3;pear;50%;5%2541,apple\n"
            "1e-07,0.1,a;b=2;c=2,b\n"
            "3,4,,\n"
            "5,6,\"M/G1;café=0.5;a%3Bb%3Dc%;\"\"q,\",M/G1\n");
  // The run variable is reused for each option form. Only the table text is compared, which shows
  // which label columns each form keeps.
  run = RunTool("Mapexport", {"--labels", "strongest", data, table});
  EXPECT_EQ(ReadFile(table), "input1,input2,strongest\n0.5,-2,apple\n1e-07,0.1,b\n3,4,\n5,6,M/G1\n");
  run = RunTool("Mapexport", {"--labels", "all", data, table});
  // Only a prefix is compared, enough to show the header without a strongest column and the first
  // label list.
  EXPECT_EQ(ReadFile(table).substr(0, 35), "input1,input2,labels\n0.5,-2,apple=3");
}

// The header is spread over a single line and the rows span line breaks, so the reader goes by
// tokens, not lines. Column order is inputs, expected outputs, generated outputs, then error.
// 0.30000000000000004 keeps all its digits, and 1e300 comes out as 1e+300.
TEST(MapexportTest, CoordinateFileAndSecondTable) {
  TempDir dir;
  const std::string data = dir.Write(
      "c.dat",
      "[DataSet] [Rows = 2] [Inputs = 1] [ExpectedOutputs = 2] [GeneratedOutputs = 1] [Error = 1]\n"
      "[Data] 0.1 0 1 7 0.25\n 0.30000000000000004 2 3 8 1e300 [~Data] [~DataSet]\n");
  const std::string table = dir.File("t.csv");
  const auto run = RunTool("Mapexport", {data, table});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(table),
            "input1,output1,output2,generated1,error1\n"
            "0.1,0,1,7,0.25\n"
            "0.30000000000000004,2,3,8,1e+300\n");
}

// A map file yields one row per cell, with its coordinates before its input weights. The rows come
// with the last coordinate changing fastest.
TEST(MapexportTest, MapCells) {
  TempDir dir;
  const std::string table = dir.File("m.csv");
  const auto run = RunTool("Mapexport", {SourcePath("examples/fruit.net"), table});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(table),
            "coord1,coord2,input1,input2\n"
            "0,0,0.1,0.2\n0,1,0.5,0.2\n0,2,0.9,0.2\n1,0,0.1,0.8\n1,1,0.5,0.8\n1,2,0.9,0.8\n");
}

// Both scaling methods must survive a round trip. Mapimport writes the scaling file, and Mapexport
// --unscale turns the stored values back into the original numbers and takes the column names from
// that file. 1e-7 comes back in Mapexport's own spelling, 1e-07.
TEST(MapexportTest, UnscalingGivesBackTheOriginalNumbers) {
  TempDir dir;
  const std::string original =
      "sepal length,petal width,kind\n"
      "5.1,0.2,setosa\n4.9,0.2,setosa\n7,1.4,versicolor\n6.3,2.5,virginica\n"
      "0.001,123456.789,x\n-2.25,1e-7,y\n";
  const std::string table = dir.Write("t.csv", original);
  // Every pass writes over s.txt, d.dat and back.csv, so each method is checked against its own
  // files.
  for (const char* method : {"z", "range"}) {
    auto run = RunTool("Mapimport", {"--label", "kind", "--scale", method, "--scaling",
                                     dir.File("s.txt"), table, dir.File("d.dat")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool("Mapexport", {"--labels", "strongest", "--unscale", dir.File("s.txt"),
                                dir.File("d.dat"), dir.File("back.csv")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.File("back.csv")),
              "sepal length,petal width,strongest\n"
              "5.1,0.2,setosa\n4.9,0.2,setosa\n7,1.4,versicolor\n6.3,2.5,virginica\n"
              "0.001,123456.789,x\n-2.25,1e-07,y\n")
        << method;
    // --names takes only the column names from the scaling file, without unscaling. The prefix
    // covers only the header, since the scaled values differ by method.
    run = RunTool("Mapexport", {"--names", dir.File("s.txt"), "--labels", "all",
                                dir.File("d.dat"), dir.File("named.csv")});
    EXPECT_EQ(ReadFile(dir.File("named.csv")).substr(0, 31), "sepal length,petal width,labels");
  }
}

TEST(MapexportTest, Refusals) {
  TempDir dir;
  const std::string bad = dir.Write(
      "bad.dat", "[DataSet] [Rows = 2] [Inputs = 1]\n[Data]\n1\n2 x\n[~Data] [~DataSet]\n");
  auto run = RunTool("Mapexport", {bad, dir.File("t.csv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mapexport: " + bad + ": line 4: End Tag expected\n");
  // A refusal must not create the output table.
  EXPECT_FALSE(FileExists(dir.File("t.csv")));

  const std::string scaling = dir.Write("s.txt", "scale none\ncolumns 2\na 0 1\nb 0 1\n");
  const std::string one = dir.Write("one.dat", "[DataSet] [Rows = 1] [Inputs = 1] [Data] 1 [~Data] [~DataSet]");
  // The scaling announces 2 columns but the data has 1 input, so the counts must match before any
  // unscaling.
  run = RunTool("Mapexport", {"--unscale", scaling, one, dir.File("t.csv")});
  EXPECT_EQ(run.err, "Mapexport: " + one + " has 1 input columns, the scaling in " + scaling + " has 2\n");
  run = RunTool("Mapexport", {dir.File("none.dat"), dir.File("t.csv")});
  EXPECT_EQ(run.err, "Mapexport: " + dir.File("none.dat") + ": No such file or directory\n");
  // Giving the input path as the output is refused, so the input is not overwritten.
  run = RunTool("Mapexport", {one, one});
  EXPECT_EQ(run.err, "Mapexport: " + one + ": is one of the inputs\n");
  // A bad option value gets its own message followed by the usage line.
  run = RunTool("Mapexport", {"--labels", "first", one, dir.File("t.csv")});
  EXPECT_EQ(run.err, "Mapexport: --labels needs all, strongest or both, not \"first\"\n"
                     "Usage: Mapexport [options] DataFile Table\n");
  const std::string network = dir.Write("n.net", "[NeuralNetwork] [NetworkType = Basic]\n");
  run = RunTool("Mapexport", {network, dir.File("t.csv")});
  EXPECT_EQ(run.status, 1);
  // Only the prefix naming the file is fixed; the reader's message after it is not pinned here.
  EXPECT_EQ(run.err.substr(0, 11 + network.size()), "Mapexport: " + network);
  EXPECT_FALSE(FileExists(dir.File("t.csv")));
}

// Failures in the one-line shape of every tool but Maptag: the file, the
// line where the text went wrong, the reader's own message; status 1 and
// no table.
TEST(MapexportTest, FailuresNameTheFileAndTheLine) {
  TempDir dir;
  // The example map is corrupted in one place so that the reader fails at a known line.
  std::string fruit = ReadFile(SourcePath("examples/fruit.net"));
  const std::string sizes = "[Dimension = 1 Size = 3]";
  // The find must succeed before the replace, since replace with npos would throw.
  ASSERT_NE(fruit.find(sizes), std::string::npos);
  fruit.replace(fruit.find(sizes), sizes.size(), "[Dimension = 1 Size = x]");
  const std::string broken_map = dir.Write("broken.net", fruit);
  const std::string grid_map = dir.Write(
      "grid.net", "[NeuralNetwork]\n[NetworkType = Kohonen]\n\n[Layers = 3]\n");
  // A directory named like a data file checks that opening it reports the system error.
  mkdir(dir.File("dir.dat").c_str(), 0755);
  const struct {
    std::string input;
    std::string err;
  } cases[] = {
      {broken_map, broken_map + ": line 21: integer-expected"},
      {grid_map, grid_map + ": line 4: [NETWORKINFORMATION] expected"},
      {dir.Write("header.dat", "[DataSet]\n[Rows = 2]\n[Bogus = 1]\n"),
       dir.File("header.dat") +
           ": line 3: malformed DataSet header: an attribute unknown, out of order or not closed"},
      {dir.File("dir.dat"), dir.File("dir.dat") + ": Is a directory"},
  };
  // Each case must fail the same way: status 1, nothing on standard output, one error line, and no
  // table created.
  for (const auto& c : cases) {
    const auto run = RunTool("Mapexport", {c.input, dir.File("t.csv")});
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Mapexport: " + c.err + "\n");
    EXPECT_FALSE(FileExists(dir.File("t.csv")));
  }
}

// A label list holding raw UTF-8 was split by the reader: the export says
// so once, with the line of the first such byte, and still writes the
// table as the file reads.
TEST(MapexportTest, WarnsOnceOfSplitLabels) {
  TempDir dir;
  const std::string data = dir.Write(
      "u.dat",
      "[DataSet] [Rows = 3] [Inputs = 1] [ExpectedOutputs = Labels]\n[Data]\n1 [a]\n"
      "2 [caf\xC3\xA9 b]\n3 [\xE8\x8B\xB9]\n[~Data] [~DataSet]\n");
  const auto run = RunTool("Mapexport", {data, dir.File("t.csv")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Mapexport: " + data +
                         ": line 4: bytes outside printable ASCII split this label; Mapimport "
                         "keeps such labels whole\n");
  EXPECT_EQ(ReadFile(dir.File("t.csv")), "input1,labels,strongest\n1,a,a\n2,caf;b,caf\n3,,\n");
  // A failure after the split label still gives the warning, then the failure.
  const std::string bad = dir.Write(
      "bad.dat",
      "[DataSet] [Rows = 2] [Inputs = 1] [ExpectedOutputs = Labels]\n[Data]\n1 [\x01x]\n"
      "y []\n[~Data] [~DataSet]\n");
  const auto failed = RunTool("Mapexport", {bad, dir.File("b.csv")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Mapexport: " + bad +
                            ": line 3: bytes outside printable ASCII split this label; Mapimport "
                            "keeps such labels whole\nMapexport: " + bad +
                            ": line 4: number-expected\n");
  EXPECT_FALSE(FileExists(dir.File("b.csv")));
}

// The names of a labels column ("a=2;b") as a set.
std::set<std::string> ListNames(const std::string& list) {
  std::set<std::string> names;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ';')) names.insert(item.substr(0, item.find('=')));
  return names;
}

// The last field of each data row of a CSV without quoted line breaks,
// quotes removed.
std::vector<std::string> LastFields(const std::string& csv) {
  std::vector<std::string> fields;
  std::stringstream in(csv);
  std::string line;
  // The first getline skips the header row.
  std::getline(in, line);
  while (std::getline(in, line)) {
    // rfind returns npos on a line without a comma, and npos + 1 wraps to 0, so the whole line is
    // taken.
    std::string field = line.substr(line.rfind(',') + 1);
    // Only the outer pair of quotes is removed; doubled quotes inside stay doubled.
    if (!field.empty() && field.front() == '"') field = field.substr(1, field.size() - 2);
    fields.push_back(field);
  }
  return fields;
}

TEST(MapexportTest, LabelsOfAnyTextThroughThePipeline) {
  // The texts cover a slash, a space, a percent sign and multibyte UTF-8, each of which the file
  // format must encode.
  const std::vector<std::string> texts = {"M/G1", "a b", "50%", "caf\xC3\xA9", "na\xC3\xAFve",
                                          "\xE8\x8B\xB9\xE6\x9E\x9C"};
  TempDir dir;
  std::string csv = "x,y,class\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // x is 0, 10, 20 and so on, and y alternates 0 and 1. Each label is quoted so its bytes reach
    // Mapimport unchanged.
    csv += std::to_string(i * 10) + "," + std::to_string(i % 2) + ",\"" + texts[i] + "\"\n";
  }
  const std::string table = dir.Write("t.csv", csv);
  const std::string items = dir.File("items.dat");
  auto run = RunTool("Mapimport", {"--label", "class", "--scale", "z", table, items});
  ASSERT_EQ(run.status, 0) << run.err;

  run = RunTool("Mapexport", {"--labels", "strongest", items, dir.File("items.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  // In a DataSet file each item has exactly one label, so the strongest column must give back the
  // texts in row order.
  EXPECT_EQ(LastFields(ReadFile(dir.File("items.csv"))), texts);

  const std::string net = dir.File("map.net");
  // The trained map feeds Mapcells and Mapcoords. Their outputs then go to Maptag, with one thread
  // each.
  run = RunTool("Maptrain", {"--grid", "3x2", "--quiet", items, net});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool("Mapcells", {"--threads", "1", net, items, dir.File("map.dat")});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool("Mapcoords", {"--threads", "1", net, items, dir.File("coords.dat")});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool("Maptag", {net, dir.File("map.dat"), dir.File("coords.dat"), dir.File("tagged.dat")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // Every item's label is on the map, and every item is tagged with its own.
  run = RunTool("Mapexport", {"--labels", "all", dir.File("map.dat"), dir.File("map.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> on_map;
  for (const std::string& list : LastFields(ReadFile(dir.File("map.csv")))) {
    for (const std::string& name : ListNames(list)) on_map.insert(name);
  }
  EXPECT_EQ(on_map, std::set<std::string>(texts.begin(), texts.end()));
  run = RunTool("Mapexport", {"--labels", "all", dir.File("tagged.dat"), dir.File("tagged.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> tagged = LastFields(ReadFile(dir.File("tagged.csv")));
  ASSERT_EQ(tagged.size(), texts.size());
  // count on a set is 0 or 1, so each tagged row must name its own item's text.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ListNames(tagged[i]).count(texts[i]), 1u) << tagged[i];
  }
}

}  // namespace
