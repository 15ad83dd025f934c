// The streaming labeller must be indistinguishable from loading the whole
// coordinate table, labelling it and saving the result: each case runs both
// and compares outcome, message and output bytes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "Working/DataObject/Data.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/LabelItems.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

// An outcome as one string: "labelled", "not loaded", "not saved",
// "syntax: <message>" or "table: <message> / <origin>".
using Outcome = std::string;

// Runs the reference path: it loads the whole coordinate table, labels it against the map and
// saves the result. Every way out becomes one Outcome string so it can be compared with Streamed.
// Only the two exception types below are caught; any other propagates.
Outcome InMemory(char* scratch, const Data* map, const std::string& coordinates,
                 const std::string& output) {
  try {
    Data* loaded = nullptr;
    int code;
    try {
      // If LoadData throws, whatever it has already stored in loaded is deleted before rethrowing.
      // The unique_ptr takes ownership only once the call has returned.
      code = LoadData(scratch, coordinates.c_str(), &loaded);
    } catch (...) {
      delete loaded;  // a partly read table
      throw;
    }
    std::unique_ptr<Data> table(loaded);
    // A failing code and a null table both count as "not loaded". Streamed gives the same outcome
    // when its status message names the coordinate file.
    if (code != SUCCESS || table == nullptr) return "not loaded";
    std::unique_ptr<Data> labelled(LabelCoordinates(table.get(), map));
    // Saving is tried only after labelling has returned, so a labelling exception wins over an
    // unwritable output, as the last case in the table expects.
    if (SaveDataSet(scratch, output.c_str(), labelled.get(), nullptr, nullptr) != SUCCESS) {
      return "not saved";
    }
    return "labelled";
  } catch (const FileTools::Error& e) {
    return "syntax: " + e.message;
  } catch (const TException& e) {
    return std::string("table: ") + e.message + " / " + e.origin;
  }
}

// Runs the streaming job in one call. Success and the two messages naming the coordinate or output
// path map onto InMemory's outcomes. Any other status shows as "? " plus its text, which can never
// equal an expected outcome, since each of those starts with a word.
Outcome Streamed(char* scratch, const Data* map, const std::string& coordinates,
                 const std::string& output) {
  try {
    const TJobStatus status = LabelCoordinateFile(scratch, coordinates.c_str(), map, output.c_str());
    if (status.ok()) return "labelled";
    // The message is compared with the full path, as passed to the job, not only the file name.
    if (status.message() == "cannot load data file " + coordinates) return "not loaded";
    if (status.message() == "cannot save to data file " + output) return "not saved";
    return "? " + status.ToString();
  } catch (const FileTools::Error& e) {
    return "syntax: " + e.message;
  } catch (const TException& e) {
    return std::string("table: ") + e.message + " / " + e.origin;
  }
}

// A 3 x 4 map with one label per cell (cell k is labelled "c<k>").
std::string Map3x4() {
  // k / 4 gives the row and k % 4 the column. For example, k = 6 writes "1 2 [c6]": row 1, column
  // 2, label c6.
  std::string text = "[DataSet] [Rows = 12] [Inputs = 2] [ExpectedOutputs = Labels] [Data]\n";
  for (int k = 0; k < 12; ++k) {
    text += std::to_string(k / 4) + " " + std::to_string(k % 4) + " [c" + std::to_string(k) + "]\n";
  }
  return text + "[~Data] [~DataSet]\n";
}

// The two expected-output columns carry the map coordinates and the single input column is
// ignored. With Map3x4, "9 2 3" names row 2, column 3, which is cell 11 with label c11.
// header_extra goes just before [Data]. count is written into [Rows = ...], so a count larger than
// the rows given makes the reader run short.
std::string Coordinates(const std::string& header_extra, const std::string& rows, int count) {
  return "[DataSet] [Rows = " + std::to_string(count) + "] [Inputs = 1] [ExpectedOutputs = 2]" +
         header_extra + " [Data]\n" + rows + "[~Data] [~DataSet]\n";
}

struct Case {
  const char* name;
  std::string map;
  std::string coordinates;
  // When false, the outputs are aimed into a directory that is never created, so saving must fail.
  bool output_writable;
  Outcome expected;
};

TEST(LabelCoordinateFile, BehavesExactlyLikeTheTablePath) {
  const std::string map = Map3x4();
  const std::string flat_map =  // 1 x 5: the radix scan runs off the map
      "[DataSet] [Rows = 5] [Inputs = 2] [ExpectedOutputs = Labels] [Data]"
      " 0 0 [a] 0 1 [b] 0 2 [c] 0 3 [d] 0 4 [e] [~Data] [~DataSet]";
  const std::string unlabelled_map =
      "[DataSet] [Rows = 2] [Inputs = 1] [Data] 0 1 [~Data] [~DataSet]";
  // A 2 x 2 map whose lists hold values, empty lists and repeated names;
  // with more items than cells each cell's row text is prepared once.
  const std::string valued_map =
      "[DataSet] [Rows = 4] [Inputs = 2] [ExpectedOutputs = Labels] [Data]"
      " 0 0 [a=2.5 b] 0 1 [] 1 0 [c] 1 1 [a a=0.125] [~Data] [~DataSet]";
  // Input columns in every form a number may take, checked but not used.
  auto wide = [](const std::string& rows, int count) {
    return "[DataSet] [Rows = " + std::to_string(count) +
           "] [Inputs = 5] [ExpectedOutputs = 2] [Data]\n" + rows + "[~Data] [~DataSet]\n";
  };
  const std::string wide_rows =
      "0.25397 0x1p3 -inf nan(7) 1.5abc  1 1\n"
      "/* c */ 7. +8,-.5 1e999 12345678901234567890123456789012345678901234567890  0 0\n"
      "1 2 3 4 5 1 0\n"
      "0.1 0.2 0.3 0.4 0.5  0 1\n"
      "9 9 9 9 9 1.5 1.5\n"
      "[FormatVersion = 1] 1 2 3 4 5 0 1\n";
  // A syntax error anywhere in the file beats a row outside the map or a radix scan failure
  // earlier in it, because the table path reads the whole file before labelling. The streamed path
  // has to report the same first failure.
  const Case cases[] = {
      {"more items than cells", valued_map, wide(wide_rows, 6), true, "labelled"},
      {"more items than cells, one outside the map", valued_map,
       wide(wide_rows + "1 2 3 4 5 2 0\n", 7), true, "table: Invalid Data Row / Data::GetLabels"},
      {"more items than cells, an unused column is no number", valued_map,
       wide(wide_rows + "1 2 x 4 5 0 0\n", 7), true, "syntax: number-expected"},
      {"more items than cells, an unused column is a special", valued_map,
       wide(wide_rows + "1 2 = 4 5 0 0\n", 7), true, "syntax: number-expected"},
      {"good rows", map, Coordinates("", "9 2 3\n9 1 0\n9 1.99 0.5\n9 0 4\n", 4), true, "labelled"},
      {"no rows", map, Coordinates("", "", 0), true, "labelled"},
      {"map without labels", unlabelled_map,
       "[DataSet] [Rows = 2] [ExpectedOutputs = 1] [Data] 1 0 [~Data] [~DataSet]", true,
       "labelled"},
      {"row outside the map", map, Coordinates("", "9 1 1\n9 3 0\n9 0 0\n", 3), true,
       "table: Invalid Data Row / Data::GetLabels"},
      {"syntax error after a row outside the map", map,
       Coordinates("", "9 3 0\n9 1 1\n9 x 0\n", 3), true, "syntax: number-expected"},
      {"too few rows after a row outside the map", map, Coordinates("", "9 3 0\n", 2), true,
       "syntax: Token (number) expected"},
      {"radix scan fails", flat_map, Coordinates("", "9 0 1\n", 1), true,
       "table: Invalid Data Row / Data::GetInputDatum"},
      {"radix scan fails, syntax error later", flat_map, Coordinates("", "9 0 1\n9 0\n", 2), true,
       "syntax: Token (number) expected"},
      {"columns do not match", map,
       "[DataSet] [Rows = 1] [ExpectedOutputs = 3] [Data] 0 0 0 [~Data] [~DataSet]", true,
       "table: Coordinate Columns Do Not Match Map / LabelCoordinates"},
      {"second table", map, Coordinates(" [Error = 1]", "9 0 0 5\n", 1), true, "not loaded"},
      {"second table with a syntax error", map, Coordinates(" [Error = 1]", "9 0 0 y\n", 1), true,
       "syntax: number-expected"},
      {"no table", map, "[DataSet] [Rows = 2] [Data] [~Data] [~DataSet]", true, "not loaded"},
      {"header out of order", map,
       "[DataSet] [ExpectedOutputs = 2] [Inputs = 1] [Rows = 0] [Data] [~Data] [~DataSet]", true,
       "not loaded"},
      {"content after the data set", map, Coordinates("", "9 0 0\n", 1) + "[Extra]", true,
       "syntax: End Tag expected"},
      {"output cannot be written", map, Coordinates("", "9 0 0\n", 1), false, "not saved"},
      {"labelling failure wins over the output", map, Coordinates("", "9 5 0\n", 1), false,
       "table: Invalid Data Row / Data::GetLabels"},
  };
  // Each case gets a fresh temporary directory and a freshly loaded map, so no output carries over
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    // One scratch buffer serves the map load and both paths in turn.
    char scratch[kScratchSize];
    Data* loaded_map = nullptr;
    ASSERT_EQ(LoadData(scratch, dir.Write("map.dat", c.map).c_str(), &loaded_map), SUCCESS);
    std::unique_ptr<Data> map_table(loaded_map);
    const std::string coordinates = dir.Write("coordinates.dat", c.coordinates);
    const std::string out_dir = c.output_writable ? dir.path() : dir.File("missing");
    const std::string reference = out_dir + "/reference.dat";
    const std::string streamed = out_dir + "/streamed.dat";

    // The two paths write to different names in the same directory, so their files can be compared
    // afterwards.
    EXPECT_EQ(InMemory(scratch, map_table.get(), coordinates, reference), c.expected);
    EXPECT_EQ(Streamed(scratch, map_table.get(), coordinates, streamed), c.expected);
    // Bytes are compared only on success. On any failure the streamed output must not exist at
    // all, not even partly written.
    if (c.expected == "labelled") {
      EXPECT_EQ(testsupport::ReadFile(streamed), testsupport::ReadFile(reference));
    } else {
      EXPECT_FALSE(testsupport::FileExists(streamed));
    }
    std::set<std::string> names;  // nothing is left beside the outputs
    if (c.output_writable) names = {"map.dat", "coordinates.dat"};
    // When the output is unwritable, names stays empty, since out_dir is then the directory that
    // was never created.
    if (c.output_writable && c.expected == "labelled") names.insert({"reference.dat", "streamed.dat"});
    EXPECT_EQ(testsupport::DirectoryNames(out_dir), names);
  }
}

// The bad file declares two rows but the second, "9 1", lacks a number, so parsing throws. Once
// that happens, the earlier contents of out.dat must still be intact.
TEST(LabelCoordinateFile, LeavesAnEarlierOutputInPlaceOnFailure) {
  testsupport::TempDir dir;
  char scratch[kScratchSize];
  Data* loaded_map = nullptr;
  ASSERT_EQ(LoadData(scratch, dir.Write("map.dat", Map3x4()).c_str(), &loaded_map), SUCCESS);
  std::unique_ptr<Data> map(loaded_map);
  const std::string output = dir.Write("out.dat", "earlier");
  const std::string bad = dir.Write("bad.dat", Coordinates("", "9 1 1\n9 1\n", 2));
  EXPECT_THROW(LabelCoordinateFile(scratch, bad.c_str(), map.get(), output.c_str()),
               FileTools::Error);
  EXPECT_EQ(testsupport::ReadFile(output), "earlier");
  const std::string good = dir.Write("good.dat", Coordinates("", "9 2 3\n", 1));
  EXPECT_TRUE(LabelCoordinateFile(scratch, good.c_str(), map.get(), output.c_str()).ok());
  // Coordinates 2, 3 give cell 2 * 4 + 3 = 11, so the successful run must have replaced "earlier"
  // with a table carrying label c11.
  EXPECT_NE(testsupport::ReadFile(output).find("  [c11 ] \n"), std::string::npos);
}

}  // namespace
