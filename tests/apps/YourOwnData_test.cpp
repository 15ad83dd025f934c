// The README's walkthrough "Your own data", command by command, on the
// shipped iris table: every output it shows is a fixture here, and the
// README must show each fixture as it stands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::SourcePath;
using testsupport::TempDir;

std::string Fixture(const std::string& name) {
  return ReadFile(SourcePath("tests/fixtures/walkthrough/iris/" + name));
}

// text as the README shows it: inside a numbered step, each line indented
// by seven blanks.
std::string Indented(const std::string& text) {
  std::istringstream in(text);
  std::string shown;
  std::string line;
  while (std::getline(in, line)) shown += "       " + line + "\n";
  return shown;
}

// The lines of text whose number (counting the header as 1) passes keep,
// with the header: what awk 'NR == 1 || ...' prints.
std::string Lines(const std::string& text, bool (*keep)(int)) {
  std::istringstream in(text);
  std::string kept;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1 || keep(number)) kept += line + "\n";
  }
  return kept;
}

TEST(YourOwnDataTest, TheWalkthroughGivesWhatTheReadmeShows) {
  TempDir dir;
  const std::string iris = ReadFile(SourcePath("examples/iris.csv"));
  const std::string train = dir.Write("train.csv", Lines(iris, [](int n) { return n % 5 != 2; }));
  const std::string held_out = dir.Write("held-out.csv", Lines(iris, [](int n) { return n % 5 == 2; }));
  auto file = [&](const char* name) { return dir.File(name); };
  auto quiet = [](const testsupport::RunResult& run) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  };

  quiet(RunTool("Mapimport", {"--label", "Species", "--scale", "z", "--scaling",
                              file("iris-scaling.txt"), train, file("train.dat")}));
  EXPECT_EQ(ReadFile(file("iris-scaling.txt")), Fixture("iris-scaling.txt"));
  auto run = RunTool("Maptrain", {"--grid", "6x6", file("train.dat"), file("iris.net")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, Fixture("maptrain.err"));
  quiet(RunTool("Mapcells", {file("iris.net"), file("train.dat"), file("iris-map.dat")}));
  quiet(RunTool("Mapview", {"--labels", "2", file("iris.net"), file("iris-map.dat"),
                            file("iris-map.svg")}));
  quiet(RunTool("Mapimport", {"--label", "Species", "--apply", file("iris-scaling.txt"), held_out,
                              file("held-out.dat")}));
  quiet(RunTool("Mapcoords", {file("iris.net"), file("held-out.dat"), file("held-out-coordinates.dat")}));
  quiet(RunTool("Maptag", {file("iris.net"), file("iris-map.dat"), file("held-out-coordinates.dat"),
                           file("held-out-tagged.dat")}));
  quiet(RunTool("Mapexport", {"--labels", "strongest", file("held-out-tagged.dat"),
                              file("predicted.csv")}));
  // paste -d, held-out.csv predicted.csv
  std::istringstream left(ReadFile(held_out));
  std::istringstream right(ReadFile(file("predicted.csv")));
  std::string compared;
  std::string a;
  std::string b;
  while (std::getline(left, a) && std::getline(right, b)) compared += a + "," + b + "\n";
  EXPECT_EQ(compared, Fixture("compared.csv"));
  quiet(RunTool("Mapexport", {"--unscale", file("iris-scaling.txt"), file("iris.net"),
                              file("codebook.csv")}));
  EXPECT_EQ(ReadFile(file("codebook.csv")).substr(0, Fixture("codebook-head.csv").size()),
            Fixture("codebook-head.csv"));

  const std::string readme = ReadFile(SourcePath("README.md"));
  for (const char* name : {"iris-scaling.txt", "maptrain.err", "compared.csv", "codebook-head.csv"}) {
    EXPECT_NE(readme.find(Indented(Fixture(name))), std::string::npos) << name;
  }
}

}  // namespace
