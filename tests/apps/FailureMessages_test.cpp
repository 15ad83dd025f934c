// End-to-end: every map tool but Maptag reports a failure as one line on
// standard error, naming the tool and the file at fault:
//   Tool: FILE: line L: message   a malformed file (the reader's message)
//   Tool: FILE: reason            a file that cannot be opened or created
//   Tool: FILE: is one of the inputs
// and ends with status 1, writing nothing. Label lists split by bytes
// outside printable ASCII are warned of once per file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::CanRunAsNobody;
using testsupport::DirectoryNames;
using testsupport::ReadFile;
using testsupport::RunMaptag;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::SourcePath;
using testsupport::TempDir;

// Six rows that fit the example map's 2 x 3 grid; row 3 (line 5) is
// malformed.
constexpr char kBadData[] =
    "[DataSet] [Rows = 6] [Inputs = 2] [ExpectedOutputs = Labels]\n"
    "[Data]\n"
    "0 0 [a]\n"
    "0 1 [b]\n"
    "0 x [c]\n"
    "1 0 [d]\n"
    "1 1 [e]\n"
    "1 2 [f]\n"
    "[~Data] [~DataSet]\n";

// A network file whose third line holds a layer where the network
// information is due.
constexpr char kBadNet[] =
    "[NeuralNetwork]\n"
    "[NetworkType = Kohonen]\n"
    "[Layer = 0]\n";

// The files every case starts from, in the directory it runs in. As
// nobody, "secret.*" cannot be read and "ro" cannot be written.
class Place {
 public:
  Place() {
    dir_.Write("map.net", ReadFile(SourcePath("examples/fruit.net")));
    dir_.Write("items.dat", ReadFile(SourcePath("examples/fruit-training.dat")));
    dir_.Write("cells.dat", ReadFile(SourcePath("examples/fruit-map.dat")));
    dir_.Write("bad.dat", kBadData);
    dir_.Write("bad.net", kBadNet);
    chmod(dir_.Write("secret.dat", ReadFile(SourcePath("examples/fruit-map.dat"))).c_str(), 0);
    chmod(dir_.Write("secret.net", ReadFile(SourcePath("examples/fruit.net"))).c_str(), 0);
    mkdir(dir_.File("folder").c_str(), 0777);
    mkdir(dir_.File("ro").c_str(), 0555);
    chmod(dir_.path().c_str(), 0777);
  }
  const TempDir& dir() const { return dir_; }

  // Every file's content, by name (the two folders' names listed inside).
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : DirectoryNames(dir_.path())) {
      struct stat info;
      lstat(dir_.File(name).c_str(), &info);
      if (S_ISDIR(info.st_mode)) {
        for (const std::string& inner : DirectoryNames(dir_.File(name))) files[name] += inner + " ";
      } else {
        chmod(dir_.File(name).c_str(), 0644);
        files[name] = ReadFile(dir_.File(name));
        chmod(dir_.File(name).c_str(), info.st_mode & 07777);
      }
    }
    return files;
  }

 private:
  TempDir dir_;
};

struct Case {
  const char* tool;
  std::vector<std::string> args;  // names within the case's directory
  std::string err;                // all of standard error
  bool as_nobody = false;         // needs a user that root's rights do not cover
};

TEST(FailureMessages, OneLineStatusOneNothingWritten) {
  const std::string number = "line 5: number-expected\n";
  const std::string network = "line 3: [NETWORKINFORMATION] expected\n";
  const std::string missing = "No such file or directory\n";
  const std::string folder = "Is a directory\n";
  const std::string denied = "Permission denied\n";
  const std::string input = "is one of the inputs\n";
  const std::vector<Case> cases = {
      {"Mapcoords", {"map.net", "bad.dat", "out.dat"}, "Mapcoords: bad.dat: " + number},
      {"Mapcoords", {"bad.net", "items.dat", "out.dat"}, "Mapcoords: bad.net: " + network},
      {"Mapcoords", {"map.net", "missing.dat", "out.dat"}, "Mapcoords: missing.dat: " + missing},
      {"Mapcoords", {"missing.net", "items.dat", "out.dat"}, "Mapcoords: missing.net: " + missing},
      {"Mapcoords", {"map.net", "folder", "out.dat"}, "Mapcoords: folder: " + folder},
      {"Mapcoords", {"secret.net", "items.dat", "out.dat"}, "Mapcoords: secret.net: " + denied, true},
      {"Mapcoords", {"map.net", "secret.dat", "out.dat"}, "Mapcoords: secret.dat: " + denied, true},
      {"Mapcoords", {"map.net", "items.dat", "items.dat"}, "Mapcoords: items.dat: " + input},
      {"Mapcoords", {"map.net", "items.dat", "none/out.dat"}, "Mapcoords: none/out.dat: " + missing},
      {"Mapcoords", {"map.net", "items.dat", "folder"}, "Mapcoords: folder: " + folder},
      {"Mapcoords", {"map.net", "items.dat", "ro/out.dat"}, "Mapcoords: ro/out.dat: " + denied, true},

      {"Mapcells", {"map.net", "bad.dat", "out.dat"}, "Mapcells: bad.dat: " + number},
      {"Mapcells", {"bad.net", "items.dat", "out.dat"}, "Mapcells: bad.net: " + network},
      {"Mapcells", {"map.net", "missing.dat", "out.dat"}, "Mapcells: missing.dat: " + missing},
      {"Mapcells", {"folder", "items.dat", "out.dat"}, "Mapcells: folder: " + folder},
      {"Mapcells", {"map.net", "secret.dat", "out.dat"}, "Mapcells: secret.dat: " + denied, true},
      {"Mapcells", {"map.net", "items.dat", "map.net"}, "Mapcells: map.net: " + input},
      {"Mapcells", {"map.net", "items.dat", "none/out.dat"}, "Mapcells: none/out.dat: " + missing},
      {"Mapcells", {"map.net", "items.dat", "folder"}, "Mapcells: folder: " + folder},
      {"Mapcells", {"map.net", "items.dat", "ro/out.dat"}, "Mapcells: ro/out.dat: " + denied, true},

      {"Maptrain", {"--grid", "2x2", "bad.dat", "out.net"}, "Maptrain: bad.dat: " + number},
      {"Maptrain", {"--grid", "2x2", "missing.dat", "out.net"}, "Maptrain: missing.dat: " + missing},
      {"Maptrain", {"--grid", "2x2", "folder", "out.net"}, "Maptrain: folder: " + folder},
      {"Maptrain", {"--grid", "2x2", "secret.dat", "out.net"}, "Maptrain: secret.dat: " + denied,
       true},
      {"Maptrain", {"--grid", "2x2", "items.dat", "items.dat"}, "Maptrain: items.dat: " + input},
      {"Maptrain", {"--grid", "2x2", "items.dat", "none/out.net"},
       "Maptrain: none/out.net: " + missing},
      {"Maptrain", {"--grid", "2x2", "items.dat", "folder"}, "Maptrain: folder: " + folder},
      {"Maptrain", {"--grid", "2x2", "items.dat", "ro/out.net"}, "Maptrain: ro/out.net: " + denied,
       true},

      {"Mapview", {"map.net", "bad.dat", "out.svg"}, "Mapview: bad.dat: " + number},
      {"Mapview", {"bad.net", "cells.dat", "out.svg"}, "Mapview: bad.net: " + network},
      {"Mapview", {"map.net", "missing.dat", "out.svg"}, "Mapview: missing.dat: " + missing},
      {"Mapview", {"--hits", "missing.dat", "map.net", "cells.dat", "out.svg"},
       "Mapview: missing.dat: " + missing},
      {"Mapview", {"map.net", "folder", "out.svg"}, "Mapview: folder: " + folder},
      {"Mapview", {"map.net", "secret.dat", "out.svg"}, "Mapview: secret.dat: " + denied, true},
      {"Mapview", {"map.net", "cells.dat", "cells.dat"}, "Mapview: cells.dat: " + input},
      {"Mapview", {"map.net", "cells.dat", "none/out.svg"}, "Mapview: none/out.svg: " + missing},
      {"Mapview", {"map.net", "cells.dat", "folder"}, "Mapview: folder: " + folder},
      {"Mapview", {"map.net", "cells.dat", "ro/out.svg"}, "Mapview: ro/out.svg: " + denied, true},
  };
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    if (c.as_nobody && !CanRunAsNobody()) {
      ++skipped;
      continue;
    }
    Place place;
    const auto before = place.Snapshot();
    RunOptions options;
    options.tool = c.tool;
    options.directory = place.dir().path();
    options.as_nobody = c.as_nobody;
    const RunResult result = RunMaptag(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(place.Snapshot(), before);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need to run as nobody";
}

// Raw UTF-8 and control bytes in label lists: the tools read the file as
// the format reads it, warn once per file with the line of the first such
// byte, and go on.
TEST(FailureMessages, SplitLabelsAreWarnedOfOncePerFile) {
  const std::string items =
      "[DataSet] [Rows = 4] [Inputs = 2] [ExpectedOutputs = Labels]\n"
      "[Data]\n"
      "0.1 0.1 [apple]\n"
      "0.2 0.9 /* caf\xC3\xA9 in a comment is no label */ [pear]\n"
      "0.9 0.9 [caf\xC3\xA9 na\xC3\xAFve=2]\n"
      "0.5 0.5 [\xE8\x8B\xB9\xE6\x9E\x9C \x01x]\n"
      "[~Data] [~DataSet]\n";
  const std::string warning =
      ": items.dat: line 5: bytes outside printable ASCII split this label; Mapimport keeps such "
      "labels whole\n";
  std::string map = ReadFile(SourcePath("examples/fruit-map.dat"));
  const std::size_t row = map.find("0 2  [");
  ASSERT_NE(row, std::string::npos);
  map.insert(row + 6, "\x7F");  // DEL, a control byte, in the third cell's list
  const int map_line = 1 + static_cast<int>(std::count(map.begin(), map.begin() + row, '\n'));

  TempDir dir;
  dir.Write("items.dat", items);
  dir.Write("cells.dat", map);
  dir.Write("map.net", ReadFile(SourcePath("examples/fruit.net")));
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string err;  // standard error up to its last line, which Maptrain adds
  } cases[] = {
      {"Mapcoords", {"map.net", "items.dat", "out.dat"}, "Mapcoords" + warning},
      {"Mapcells", {"map.net", "items.dat", "out.dat"}, "Mapcells" + warning},
      {"Maptrain", {"--grid", "2x2", "items.dat", "out.net"}, "Maptrain" + warning},
      {"Mapview", {"map.net", "cells.dat", "out.svg"},
       "Mapview: cells.dat: line " + std::to_string(map_line) +
           ": bytes outside printable ASCII split this label; Mapimport keeps such labels "
           "whole\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    RunOptions options;
    options.tool = c.tool;
    options.directory = dir.path();
    const RunResult result = RunMaptag(c.args, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    const bool summary = std::string(c.tool) == "Maptrain";
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), summary ? 2 : 1)
        << result.err;
  }
  // The labels are what the format reads: split at those bytes.
  const std::string cells = ReadFile(dir.File("out.dat"));
  EXPECT_NE(cells.find("[caf ]"), std::string::npos) << cells;
  EXPECT_EQ(cells.find("\xC3"), std::string::npos) << cells;

  // Encoded labels (all bytes printable) draw no warning, and Mapview shows
  // them decoded.
  std::string encoded = map;
  encoded.erase(row + 6, 1);
  encoded.replace(encoded.find("[", row), 1, "[caf%C3%A9=5 %E8%8B%B9%E6%9E%9C=4 ");
  dir.Write("encoded.dat", encoded);
  RunOptions options;
  options.tool = "Mapview";
  options.directory = dir.path();
  const RunResult drawn =
      RunMaptag({"--labels", "2", "map.net", "encoded.dat", "encoded.svg"}, options);
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.err, "");
  const std::string svg = ReadFile(dir.File("encoded.svg"));
  EXPECT_NE(svg.find(">caf\xC3\xA9<"), std::string::npos);
  EXPECT_NE(svg.find(">\xE8\x8B\xB9\xE6\x9E\x9C<"), std::string::npos);
  EXPECT_EQ(svg.find("%C3"), std::string::npos);
}

}  // namespace
