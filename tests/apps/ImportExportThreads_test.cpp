// End-to-end: Mapimport and Mapexport on tables of many blocks of rows
// give the same files, the same refusals and the same absence of output
// on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::DirectoryNames;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;

constexpr int kRows = 6000;  // several blocks of 16 inputs
const char* const kThreads[] = {"1", "2", "7"};

// A table of 16 numeric columns (mixed magnitudes and forms) and a label
// column of varied texts.
std::string Table(int rows) {
  const char* kinds[] = {"setosa", "M/G1", "a b", "caf\xC3\xA9", ""};
  std::string text = "c1";
  for (int c = 2; c <= 16; ++c) text += ",c" + std::to_string(c);
  text += ",kind\n";
  char field[64];
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 16; ++c) {
      const double x = ((r * 7919 + c * 104729) % 20011 - 10005) * (c % 3 == 0 ? 0.37 : 1e-3);
      std::snprintf(field, sizeof field, c % 5 == 0 ? "%.7g" : c % 5 == 1 ? "%.3e" : "%.9g", x);
      text += field;
      text += ',';
    }
    text += kinds[r % 5];
    text += '\n';
  }
  return text;
}

TEST(ImportExportThreadsTest, SameFilesOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string table = dir.Write("t.csv", Table(kRows));
  std::string imported;
  std::string scaling;
  std::string exported;
  for (const char* threads : kThreads) {
    const std::string data = dir.File(std::string("t") + threads + ".dat");
    const std::string saved = dir.File(std::string("s") + threads + ".txt");
    auto run = RunTool("Mapimport", {"--threads", threads, "--scale", "z", "--label", "kind",
                                     "--scaling", saved, table, data});
    ASSERT_EQ(run.status, 0) << threads << run.err;
    EXPECT_EQ(run.err, "") << threads;
    if (imported.empty()) {
      imported = ReadFile(data);
      scaling = ReadFile(saved);
      ASSERT_NE(imported.find("[Rows = 6000]"), std::string::npos);
    } else {
      EXPECT_TRUE(ReadFile(data) == imported) << threads;
      EXPECT_EQ(ReadFile(saved), scaling) << threads;
    }
    const std::string csv = dir.File(std::string("t") + threads + ".csv");
    run = RunTool("Mapexport", {"--threads", threads, "--unscale", saved, data, csv});
    ASSERT_EQ(run.status, 0) << threads << run.err;
    EXPECT_EQ(run.err, "") << threads;
    if (exported.empty()) {
      exported = ReadFile(csv);
      // The unscaled export gives back the table's rows (here all of them
      // written in their shortest form), labels decoded, and a strongest
      // column.
      ASSERT_EQ(std::count(exported.begin(), exported.end(), '\n'), kRows + 1);
      EXPECT_EQ(exported.substr(0, exported.find('\n') + 10),
                "c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15,c16,labels,strongest\n"
                "-3701.85,");
      for (const char* row_end : {",M/G1,M/G1\n", ",a b,a b\n", ",caf\xC3\xA9,caf\xC3\xA9\n", ",,\n"}) {
        EXPECT_NE(exported.find(row_end), std::string::npos) << row_end;
      }
    } else {
      EXPECT_TRUE(ReadFile(csv) == exported) << threads;
    }
  }
}

TEST(ImportExportThreadsTest, TheFirstFailureInFileOrderAndNoOutput) {
  TempDir dir;
  // Scaled with a factor that makes large values infinite: rows 3000 and
  // 5500 (lines 3002 and 5502) overflow, in different blocks.
  std::string text = "a,b\n";
  for (int r = 0; r < kRows; ++r) {
    text += (r == 3000 || r == 5500 ? "1e300," : "1,") + std::to_string(r) + "\n";
  }
  const std::string table = dir.Write("t.csv", text);
  const std::string saved =
      dir.Write("s.txt", "scale z\ncolumns 2\na 0 1e-300\nb 0 1\n");
  // A DataSet file whose row 5900 (line 5910, in the third block) is malformed.
  std::string data = "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = 6000]\n[Inputs = 2]\n"
                     "[ExpectedOutputs = 0]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n";
  for (int r = 0; r < kRows; ++r) data += r == 5899 ? "1 x   \n" : std::to_string(r) + " 2.5   \n";
  data += "[~Data]\n\n[~DataSet]\n";
  const std::string bad = dir.Write("bad.dat", data);
  const std::set<std::string> inputs{"t.csv", "s.txt", "bad.dat"};
  for (const char* threads : kThreads) {
    auto run = RunTool("Mapimport", {"--threads", threads, "--apply", saved, table,
                                     dir.File("out.dat")});
    EXPECT_EQ(run.status, 1) << threads;
    EXPECT_EQ(run.err, "Mapimport: " + table +
                           ": line 3002, column 1 (a): the scaled value is not finite\n")
        << threads;
    run = RunTool("Mapexport", {"--threads", threads, bad, dir.File("out.csv")});
    EXPECT_EQ(run.status, 1) << threads;
    EXPECT_EQ(run.err, "Mapexport: " + bad + ": line 5910: number-expected\n") << threads;
    EXPECT_EQ(DirectoryNames(dir.path()), inputs) << threads;
  }
}

TEST(ImportExportThreadsTest, RefusesABadThreadCount) {
  TempDir dir;
  const std::string table = dir.Write("t.csv", "1,2\n");
  for (const char* tool : {"Mapimport", "Mapexport"}) {
    const auto run = RunTool(tool, {"--threads", "0", table, dir.File("out")});
    EXPECT_EQ(run.status, 1) << tool;
    EXPECT_EQ(run.err.rfind(std::string(tool) +
                                ": --threads needs a whole number from 1 to 1024, not \"0\"\n",
                            0),
              0u)
        << run.err;
  }
}

}  // namespace
