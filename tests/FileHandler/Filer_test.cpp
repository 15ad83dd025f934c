/*
 * Tests the dataset file reader and writer: header rules, row counts, label lists, number and
 * label round trips, block loading from an offset, file-level result codes, and the row-by-row
 * reader and writer. Most loads write text into a temporary directory and read it back through
 * LoadText or a fixture path. Tables are compared as one-line Dump strings, so every expectation
 * is plain text. Failures come back two ways, as a return code such as BAD_FORMAT, OPEN_FAILED or
 * BAD_ARGUMENT, or as a thrown FileTools::Error whose message is compared. Save tests also list
 * the directory, so a failed save must leave the earlier file as it was and no extra file behind.
 */
#include "Working/FileHandler/Filer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>

#include "Working/DataObject/Data.h"
#include "Working/DataObject/Labels.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/KQmessage/KQML.h"
#include "tests/support/TestSupport.h"

namespace {

// The exact text a save produces for a three-row, labels-only table: a label of value 1 is written
// as a bare name, any other value with nine decimals, and a row appended with no list is written
// as an empty "[]".
constexpr char kExample[] =
    "[FormatVersion = 1.0]\n"
    "\n"
    "[DataSet]\n"
    "[Rows = 3]\n"
    "[Inputs = 0]\n"
    "[ExpectedOutputs = Labels]\n"
    "[GeneratedOutputs = 0]\n"
    "[Error = 0]\n"
    "\n"
    "[Data]\n"
    "  [cat ] \n"
    "  [dog=2.500000000 cat ] \n"
    "  [] \n"
    "[~Data]\n"
    "\n"
    "[~DataSet]\n";

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Writes "[name=value ...]" in stored order; an empty list gives "[]". The list must not be null.
std::string DumpList(const TLabelList* list) {
  std::string text = "[";
  for (int i = 0; i < list->count; ++i) {
    if (i > 0) text += " ";
    text += std::string(list->labels[i].name) + "=" + Number(list->labels[i].value);
  }
  return text + "]";
}

// A table as one line: shape, then each stored row's values and labels
// (the tables here are never wrapped, so stored rows are slots 0, 1, ...).
std::string Dump(const Data* table) {
  // "none" lets a case state that the loader produced no table at all.
  if (table == nullptr) return "none";
  // The declared shape comes first, as rows x inputs / outputs plus "L" when the table is
  // labelled. For example, a table declared with 2000000000 rows that holds one stored row dumps
  // as "2000000000x2/0 | 1 2 :".
  std::string text = std::to_string(table->GetNumRows()) + "x" +
                     std::to_string(table->GetNumInputs()) + "/" +
                     std::to_string(table->GetNumOutputs()) + (table->HasLabels() ? "L" : "");
  // Only stored rows are walked, not the declared count, so a partly filled table shows just the
  // rows read before a failure.
  for (int slot = 0; slot < table->GetNumDataRows(); ++slot) {
    text += " |";
    for (int c = 0; c < table->GetNumInputs(); ++c) {
      text += ' ';
      text += Number(table->GetInputDatum(slot, c));
    }
    text += " :";
    for (int c = 0; c < table->GetNumOutputs(); ++c) {
      text += ' ';
      text += Number(table->GetOutputDatum(slot, c));
    }
    // Labels follow the outputs after a space, so " : [a=1]" marks a row with no outputs but one
    // label.
    if (table->HasLabels()) {
      text += ' ';
      text += DumpList(table->GetLabels(slot));
    }
  }
  return text;
}

// The outcome of one load. code stays 0 when an error was thrown, because LoadDataSet never
// returned.
struct Loaded {
  int code = 0;
  std::string first;
  std::string second;
  std::string error;  // the message of a FileTools::Error, if one was thrown
};

// Writes the text to a fresh temporary directory and loads both tables. Whatever tables were set
// before a throw are still dumped and freed.
Loaded LoadText(const std::string& text) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("in.dat", text);
  // Every filer call takes this caller-owned scratch buffer of kScratchSize bytes.
  char scratch[kScratchSize];
  Data* first = nullptr;
  Data* second = nullptr;
  Loaded result;
  try {
    result.code = LoadDataSet(scratch, path.c_str(), &first, &second, new TKQstructure("opts"));
  } catch (const FileTools::Error& e) {
    result.error = e.message;
  }
  // Ownership is taken after the try block, so tables that were assigned before an error are still
  // freed and shown in the result.
  std::unique_ptr<Data> owned_first(first);
  std::unique_ptr<Data> owned_second(second);
  result.first = Dump(owned_first.get());
  result.second = Dump(owned_second.get());
  return result;
}

// Builds only the opening tag, the attributes and "[Data]"; the caller adds the rows and the end
// tags.
std::string Header(const std::string& attributes) {
  return "[DataSet]\n" + attributes + "\n[Data]\n";
}

// Each case gives either an expected error message, or a code and two dumps; dump fields are left
// empty when an error is expected.
TEST(LoadDataSet, HeaderRules) {
  struct Case {
    std::string text;
    int code;
    const char* first;   // Dump, or the error message when error is set
    const char* second;
    const char* error;
  };
  // Six numbers: with Rows = 2, Inputs = 2 and ExpectedOutputs = 1, each row takes three of them.
  // Cases that declare fewer columns fail before the surplus matters.
  const std::string rows2 = "1 2 3\n4 5 6\n[~Data]\n[~DataSet]\n";
  // These cases show that attribute order does not matter, that names and tags are matched without
  // regard to case, and that a later ROWS overrides an earlier rows. Commas and line breaks
  // separate values just as spaces do. GeneratedOutputs and Error shape a second table, so "1.5e2
  // 2 3" gives a first table of 150 and a second of 2 : 3. A repeated Inputs, ExpectedOutputs or
  // GeneratedOutputs is BAD_FORMAT. A header with Rows but no columns yields no tables, while Rows
  // = 0 still yields an empty labelled table.
  const Case cases[] = {
      {Header("[Rows = 2][Inputs = 2][ExpectedOutputs = 1]") + rows2, SUCCESS,
       "2x2/1 | 1 2 : 3 | 4 5 : 6", "none", ""},
      {Header("[Inputs = 2][ExpectedOutputs = 1][Rows = 2]") + rows2, SUCCESS,
       "2x2/1 | 1 2 : 3 | 4 5 : 6", "none", ""},
      {Header("[Inputs = 2][Rows = 2][ExpectedOutputs = 1]") + rows2, SUCCESS,
       "2x2/1 | 1 2 : 3 | 4 5 : 6", "none", ""},
      {Header("[rows = 7][Inputs = 2][ROWS = 2][expectedoutputs = 1]") + rows2, SUCCESS,
       "2x2/1 | 1 2 : 3 | 4 5 : 6", "none", ""},
      {"[FormatVersion = 1.0]\n[dataset]\n[Rows=2][Inputs=3]\n[DATA]\n1,2,3\n4\n5\n6[~data][~DATASET]",
       SUCCESS, "2x3/0 | 1 2 3 : | 4 5 6 :", "none", ""},
      {Header("[Rows = 1][Inputs = 1][GeneratedOutputs = 1][Error = 1]") +
           "1.5e2 2 3\n[~Data]\n[~DataSet]\n",
       SUCCESS, "1x1/0 | 150 :", "1x1/1 | 2 : 3", ""},
      {Header("[Rows = 1][ExpectedOutputs = -5][Inputs = 1]") + rows2, BAD_FORMAT, "none",
       "none", ""},
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = -5]") + "7 [~Data][~DataSet]", SUCCESS,
       "1x1/0 | 7 :", "none", ""},
      {Header("[Rows = 1][ExpectedOutputs = labels]") + "[a] [~Data][~DataSet]", SUCCESS,
       "1x0/0L | : [a=1]", "none", ""},
      {Header("[Rows = 1][GeneratedOutputs = LABELS]") + "[b=2] [~Data][~DataSet]", SUCCESS,
       "none", "1x0/0L | : [b=2]", ""},
      {Header("[Rows = 3]") + "[~Data][~DataSet]", SUCCESS, "none", "none", ""},
      {Header("[Rows = 0][Inputs = 2][ExpectedOutputs = Labels]") + "[~Data][~DataSet]", SUCCESS,
       "0x2/0L", "none", ""},
      {Header("[Rows = 1][Colour = 2]") + rows2, BAD_FORMAT, "none", "none", ""},
      {Header("[Rows = 3 4]") + rows2, BAD_FORMAT, "none", "none", ""},
      {Header("[Error = 1][Inputs = 1][Rows = 1]") + rows2, BAD_FORMAT, "none", "none", ""},
      {Header("[Inputs = 1][Inputs = 1][Rows = 1]") + rows2, BAD_FORMAT, "none", "none", ""},
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = 1][ExpectedOutputs = 1]") + rows2,
       BAD_FORMAT, "none", "none", ""},
      {Header("[Rows = 1][Inputs = 0][ExpectedOutputs = Labels][ExpectedOutputs = Labels]") +
           "[a] [~Data][~DataSet]",
       BAD_FORMAT, "none", "none", ""},
      {Header("[Rows = 1][Inputs = 1][GeneratedOutputs = 1][Rows = 1][GeneratedOutputs = 1]") +
           rows2,
       BAD_FORMAT, "none", "none", ""},
      {Header("[Rows = 1][Inputs = Labels]") + rows2, SUCCESS, "", "", "No labels in inputs"},
      {Header("[Rows = 1][Error = -1]") + rows2, SUCCESS, "", "", "No labels in inputs"},
      {Header("[Rows = Labels]") + rows2, SUCCESS, "", "", "No labels in inputs"},
      {Header("[Rows = -2]") + rows2, SUCCESS, "", "", "No labels in inputs"},
      {Header("[Rows = x]") + rows2, SUCCESS, "", "", "integer-expected"},
      {Header("[Rows = 99999999999]") + rows2, SUCCESS, "", "", "integer-expected"},
      {Header("[Inputs = 2]") + rows2, SUCCESS, "", "", "DataSet header without Rows"},
      {"[Network]\n", SUCCESS, "", "", "[DATASET] expected"},
      {"", SUCCESS, "", "", "[DATASET] expected"},
      {"[DataSet][Rows = 1][Inputs = 1][Values]", SUCCESS, "", "", "[DATA] expected"},
      {"[DataSet][Rows = 1][Inputs = 1]", SUCCESS, "", "", "[DATA] expected"},
      {"[DataSet][Rows = 1][Inputs = 1][Data]1[~DataSet]", SUCCESS, "", "",
       "Unexpected End Tag"},
  };
  // The error is compared first. When an error is expected, the code and dumps are skipped,
  // because code stays 0 and the tables are whatever was left.
  for (const Case& c : cases) {
    const Loaded loaded = LoadText(c.text);
    EXPECT_EQ(loaded.error, c.error) << c.text;
    if (*c.error != '\0') continue;
    EXPECT_EQ(loaded.code, c.code) << c.text;
    EXPECT_EQ(loaded.first, c.first) << c.text;
    EXPECT_EQ(loaded.second, c.second) << c.text;
  }
}

// A failing row leaves the tables in the results, filled up to the row
// before it: they exist from the end of the header on. Only a row width
// that would cost real memory and that the rest of the file cannot hold
// waits for a complete first row.
TEST(LoadDataSet, RowCountsMustMatch) {
  struct Case {
    std::string text;
    const char* error;
    const char* first;  // the table left in the first result
  };
  // Two rows of two inputs, so four numbers fill the table exactly.
  const std::string header = Header("[Rows = 2][Inputs = 2]");
  // An incomplete second row keeps the first row. An end tag where a number belongs gives "Token
  // (number) expected", and any surplus value after the rows gives "End Tag expected", while a
  // trailing comment is accepted. With 2000000000 declared rows, only the rows actually read are
  // stored. With labels after one input, "1 2" fails because the second number sits where a label
  // list is due, leaving the table empty. 131072 inputs is the widest case built at the end of the
  // header; one more column waits for a full row and so stays "none".
  const Case cases[] = {
      {header + "1 2 3 4 [~Data][~DataSet]", "", "2x2/0 | 1 2 : | 3 4 :"},
      {header + "1 2 3 [~Data][~DataSet]", "Token (number) expected", "2x2/0 | 1 2 :"},
      {header + "1 2 3", "Unexpected end of file", "2x2/0 | 1 2 :"},
      {header + "1", "Unexpected end of file", "2x2/0"},
      {header + "x", "number-expected", "2x2/0"},
      {Header("[Rows = 2][ExpectedOutputs = Labels]") + "[a", "Unexpected end of file", "2x0/0L"},
      {header + "1 2 3 4 5 [~Data][~DataSet]", "End Tag expected", "2x2/0 | 1 2 : | 3 4 :"},
      {header + "1 2 3 4 [~Data][~DataSet] 5", "End Tag expected", "2x2/0 | 1 2 : | 3 4 :"},
      {header + "1 2 3 4 [~Data][~DataSet] /* a comment */ ", "", "2x2/0 | 1 2 : | 3 4 :"},
      {header + "1 2 3 4 [~Data]", "Unexpected end of file", "2x2/0 | 1 2 : | 3 4 :"},
      {header + "1 2 3 x [~Data][~DataSet]", "number-expected", "2x2/0 | 1 2 :"},
      {header + "1 2 3 4 [~Values][~DataSet]", "Unexpected End Tag", "2x2/0 | 1 2 : | 3 4 :"},
      {Header("[Rows = 2000000000][Inputs = 2]") + "1 2 [~Data][~DataSet]",
       "Token (number) expected", "2000000000x2/0 | 1 2 :"},
      {Header("[Rows = 2000000000][ExpectedOutputs = Labels]") + "[a] [b]",
       "Unexpected end of file", "2000000000x0/0L | : [a=1] | : [b=1]"},
      {Header("[Rows = 2][Inputs = 1][ExpectedOutputs = Labels]") + "1 2 [a] 3 [b]",
       "Label list expected", "2x1/0L"},
      {Header("[Rows = 1][Inputs = 131072]") + "1 2", "Unexpected end of file", "1x131072/0"},
      {Header("[Rows = 1][Inputs = 131073]") + "1 2", "Unexpected end of file", "none"},
      {Header("[Rows = 1][Inputs = 2000000000]") + "1 2", "Unexpected end of file", "none"},
  };
  // Unlike HeaderRules, the table is checked even on error, because a failing row must still leave
  // the rows read before it.
  for (const Case& c : cases) {
    const Loaded loaded = LoadText(c.text);
    EXPECT_EQ(loaded.error, c.error) << c.text;
    EXPECT_EQ(loaded.first, c.first) << c.text;
  }
}

// A repeated name sums its values, so "a a" gives a=2 and "x=-1 x" gives x=0. A bare name counts
// as 1, and names keep their case, so Cat and cat are separate labels. Commas and comments are
// skipped. Inside a list, "[~Data" is read as an ordinary name rather than an end tag.
TEST(ReadLabelList, Forms) {
  struct Case {
    const char* text;
    const char* expected;  // the list, or the error message
  };
  const Case cases[] = {
      {"[a a b=0.5]", "[a=2 b=0.5]"},
      {"[ a , b ]", "[a=1 b=1]"},
      {"[]", "[]"},
      {" \n [ ]", "[]"},
      {"/* c */[/* d */]", "[]"},
      {"[x=-1 x]", "[x=0]"},
      {"[Cat cat=2.5]", "[Cat=1 cat=2.5]"},
      {"[a=1e2 /*c*/ b]", "[a=100 b=1]"},
      {"", "Unexpected end of file"},
      {"  ", "Unexpected end of file"},
      {"[", "Unexpected end of file"},
      {"[a", "Unexpected end of file"},
      {"[a b", "Unexpected end of file"},
      {"[a=", "Unexpected end of file"},
      {"x", "Label list expected"},
      {"3 [a]", "Label list expected"},
      {"[~Data]", "[~Data=1]"},
      {"[a=]", "Unexpected special character"},
      {"[a=x]", "number-expected"},
  };
  for (const Case& c : cases) {
    char scratch[kScratchSize];
    TextInput in(c.text);
    std::string result;
    try {
      // The returned list belongs to the caller.
      std::unique_ptr<TLabelList> list(ReadLabelList(scratch, in));
      result = DumpList(list.get());
    } catch (const FileTools::Error& e) {
      result = e.message;
    }
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

// Reads the header up to the first tag that is not a count, and returns that tag in place of
// consuming it.
TEST(ReadDataSetHeader, CountsAndClosingTag) {
  char scratch[kScratchSize];
  TextInput in("[Rows = 3] [Inputs = 2] [ExpectedOutputs = Labels] [Data]");
  int inputs, expected, generated, error, rows;
  TTag tag;
  EXPECT_EQ(ReadDataSetHeader(scratch, in, &inputs, &expected, &generated, &error, &rows, &tag),
            SUCCESS);
  EXPECT_EQ(inputs, 2);
  // ExpectedOutputs = Labels comes back as -1 instead of a column count. Counts missing from the
  // header come back as 0, as generated and error show.
  EXPECT_EQ(expected, -1);
  EXPECT_EQ(generated, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(tag.kind, TagOpen);
  EXPECT_EQ(tag.name, "Data");
}

// Each test gets its own temporary directory and scratch buffer.
class FilerFiles : public testing::Test {
 protected:
  // Only forms the path inside the directory; it creates no file.
  std::string Path(const char* name) { return dir_.File(name); }
  testsupport::TempDir dir_;
  char scratch_[kScratchSize];
};

TEST_F(FilerFiles, ExampleIsWrittenExactlyAndReadsBack) {
  // Three rows, no inputs or outputs, labelled; rows are added with AppendRow.
  Data table(3, 0, 0, true);
  TLabelList cat("cat", 1.0);
  TLabelList dog_cat("dog", 2.5);
  dog_cat.AddLabel("cat", 1.0);
  table.AppendRow(nullptr, nullptr, &cat);
  table.AppendRow(nullptr, nullptr, &dog_cat);
  // A null label list is stored as an empty list, and it is written as "[]".
  table.AppendRow(nullptr, nullptr, nullptr);
  const std::string path = Path("labelled.dat");
  ASSERT_EQ(SaveDataSet(scratch_, path.c_str(), &table, nullptr, new TKQstructure("x")), SUCCESS);
  EXPECT_EQ(testsupport::ReadFile(path), kExample);
  // The directory holds only the saved file, so the save leaves no temporary file behind.
  EXPECT_EQ(testsupport::DirectoryNames(dir_.path()), std::set<std::string>{"labelled.dat"});

  Data* loaded = nullptr;
  ASSERT_EQ(LoadData(scratch_, path.c_str(), &loaded), SUCCESS);
  std::unique_ptr<Data> owned(loaded);
  EXPECT_EQ(Dump(loaded), "3x0/0L | : [cat=1] | : [dog=2.5 cat=1] | : []");
}

TEST_F(FilerFiles, NumbersAndLabelValuesRoundTrip) {
  // A fixed seed keeps the fifty rows, and so the expected text, the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> values(-1e6, 1e6);
  Data first(50, 3, 2, false);
  std::string expected_rows;
  for (int row = 0; row < 50; ++row) {
    double in[3], out[2];
    for (double& v : in) v = values(random);
    // Scaled by 1e-9, the outputs fall within about ±1e-3, which tests small magnitudes.
    for (double& v : out) v = values(random) * 1e-9;
    // Row 0 tests extremes: a value near the double maximum, negative zero and the smallest
    // subnormal, each of which must survive %.15g text.
    if (row == 0) in[0] = 1e300, in[1] = -0.0, in[2] = 5e-324;
    first.AppendRow(in, out, nullptr);
    char text[64];
    // The expected layout is each value in %.15g followed by a space, two spaces between the input
    // and output groups, and a newline per row.
    for (double v : in) std::snprintf(text, sizeof text, "%.15g ", v), expected_rows += text;
    expected_rows += "  ";
    for (double v : out) std::snprintf(text, sizeof text, "%.15g ", v), expected_rows += text;
    expected_rows += "\n";
  }
  const std::string path = Path("numbers.dat");
  ASSERT_EQ(SaveDataSet(scratch_, path.c_str(), &first, nullptr, nullptr), SUCCESS);
  const std::string file = testsupport::ReadFile(path);
  // Adding 7 skips "[Data]\n", so the slice runs from the first row up to the end tag.
  const std::size_t begin = file.find("[Data]\n") + 7;
  EXPECT_EQ(file.substr(begin, file.find("[~Data]") - begin), expected_rows);

  Data* loaded = nullptr;
  ASSERT_EQ(LoadData(scratch_, path.c_str(), &loaded), SUCCESS);
  std::unique_ptr<Data> owned(loaded);
  for (int row = 0; row < 50; ++row) {
    for (int c = 0; c < 3; ++c) {
      char text[64];
      std::snprintf(text, sizeof text, "%.15g", first.GetInputDatum(row, c));
      // A loaded value must equal the 15-digit text read back with strtod, not the original
      // double, because that text is all the file keeps.
      EXPECT_EQ(loaded->GetInputDatum(row, c), std::strtod(text, nullptr));
    }
  }

  Data labelled(1, 0, 0, true);
  TLabelList list("one", 1.0);
  list.AddLabel("two", 2.0);
  list.AddLabel("third", 1.0 / 3);
  list.AddLabel("neg", -0.5);
  labelled.AppendRow(nullptr, nullptr, &list);
  // Saving again to the same path replaces the earlier file.
  ASSERT_EQ(SaveDataSet(scratch_, path.c_str(), &labelled, nullptr, nullptr), SUCCESS);
  // Label values are written with nine decimals, so 1/3 becomes 0.333333333. The value 1 is
  // written as the bare name.
  EXPECT_NE(testsupport::ReadFile(path).find(
                "  [one two=2.000000000 third=0.333333333 neg=-0.500000000 ] \n"),
            std::string::npos);
}

TEST_F(FilerFiles, TwoTablesRoundTripInEveryShape) {
  struct Shape {
    int inputs, outputs;
    bool labels1;
    int generated, errors;
    bool labels2;
  };
  // Each shape picks the columns of both tables. The two all-label shapes check that label lists
  // alone can carry either table.
  const Shape shapes[] = {
      {2, 1, false, 1, 2, false}, {1, 0, true, 2, 1, false}, {0, 0, true, 0, 0, true},
      {1, 0, true, 0, 2, true},   {0, 2, false, 0, 1, true}, {0, 1, false, 0, 0, true},
  };
  for (const Shape& s : shapes) {
    Data first(4, s.inputs, s.outputs, s.labels1);
    Data second(4, s.generated, s.errors, s.labels2);
    for (int row = 0; row < 4; ++row) {
      // Three values are supplied for every row. Each table takes only as many as its shape asks
      // for, so the arrays cover every column count used here.
      double a[3] = {row + 0.5, row * 2.0, -1.0 * row};
      double b[3] = {row * 10.0, 0.25, 7.0};
      const std::string name = std::string("L").append(std::to_string(row));
      TLabelList la(name.c_str(), row + 1.0);
      TLabelList lb("M", 0.5 * row);
      first.AppendRow(a, b, &la);
      second.AppendRow(b, a, &lb);
    }
    const std::string path = Path("two.dat");
    ASSERT_EQ(SaveDataSet(scratch_, path.c_str(), &first, &second, nullptr), SUCCESS);
    Data* loaded1 = nullptr;
    Data* loaded2 = nullptr;
    // On a failure the file text is printed to help diagnose it.
    ASSERT_EQ(LoadDataSet(scratch_, path.c_str(), &loaded1, &loaded2, nullptr), SUCCESS)
        << testsupport::ReadFile(path);
    std::unique_ptr<Data> owned1(loaded1), owned2(loaded2);
    EXPECT_EQ(Dump(loaded1), Dump(&first)) << testsupport::ReadFile(path);
    EXPECT_EQ(Dump(loaded2), Dump(&second)) << testsupport::ReadFile(path);

    Data* only = nullptr;
    // The one-table LoadData returns BAD_FORMAT on a file that also holds a second table, yet it
    // still hands back the first table in full.
    EXPECT_EQ(LoadData(scratch_, path.c_str(), &only), BAD_FORMAT);
    std::unique_ptr<Data> owned_only(only);
    EXPECT_EQ(Dump(only), Dump(&first));
  }
}

TEST_F(FilerFiles, LoadDataBlockGoesOnFromTheOffset) {
  // Here the first table has one input and labels, and the second table has one generated column.
  // In each row the second number goes to the second table, while the list goes to the first.
  std::string text = "[DataSet] [Rows = 5] [Inputs = 1] [ExpectedOutputs = Labels]\n"
                     "[GeneratedOutputs = 1] [Data]\n";
  for (int row = 0; row < 5; ++row) {
    text += std::to_string(row) + " " + std::to_string(row * 10) + " [r" + std::to_string(row) +
            "]\n";
  }
  text += "[~Data]\n[~DataSet]\n";
  const std::string path = dir_.Write("block.dat", text);
  long offset = 0;
  std::string rows;
  // Each call reads count rows from offset and moves offset past them, so 2, 2 and 1 read all five
  // rows.
  for (int count : {2, 2, 1}) {
    Data* first = nullptr;
    Data* second = nullptr;
    ASSERT_EQ(LoadDataBlock(scratch_, path.c_str(), &offset, count, &first, &second), SUCCESS);
    std::unique_ptr<Data> owned1(first), owned2(second);
    rows += Dump(first) + " / " + Dump(second) + "\n";
  }
  EXPECT_EQ(rows,
            "2x1/0L | 0 : [r0=1] | 1 : [r1=1] / 2x1/0 | 0 : | 10 :\n"
            "2x1/0L | 2 : [r2=1] | 3 : [r3=1] / 2x1/0 | 20 : | 30 :\n"
            "1x1/0L | 4 : [r4=1] / 1x1/0 | 40 :\n");
  // The offset counts characters from just after the "[Data]" tag. After the last row it points at
  // the line break before "[~Data]".
  EXPECT_EQ(static_cast<std::size_t>(offset),
            text.find("\n[~Data]") - (text.find("[Data]") + 6));

  // The one-table form drops the second table; past the last row it fails
  // on the end tag.
  long again = 0;
  Data* first = nullptr;
  ASSERT_EQ(LoadDataBlock(scratch_, path.c_str(), &again, 3, &first), SUCCESS);
  std::unique_ptr<Data> owned(first);
  EXPECT_EQ(Dump(first), "3x1/0L | 0 : [r0=1] | 1 : [r1=1] | 2 : [r2=1]");
  Data* past = nullptr;
  try {
    // offset is already past the last row, so the end tag sits where a number is expected and an
    // error is thrown.
    LoadDataBlock(scratch_, path.c_str(), &offset, 1, &past);
    ADD_FAILURE() << "no error";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Token (number) expected");
  }
  // past is freed in case the call set it before throwing.
  delete past;
  long negative = -1;
  // A negative offset is rejected before any reading.
  EXPECT_EQ(LoadDataBlock(scratch_, path.c_str(), &negative, 1, &past), BAD_ARGUMENT);
}

TEST_F(FilerFiles, FileLevelResults) {
  // A non-null pointer that is never dereferenced; it shows that an open failure leaves the output
  // untouched.
  Data* untouched = reinterpret_cast<Data*>(8);
  EXPECT_EQ(LoadData(scratch_, Path("missing.dat").c_str(), &untouched), OPEN_FAILED);
  EXPECT_EQ(untouched, reinterpret_cast<Data*>(8));
  EXPECT_EQ(LoadData(scratch_, dir_.path().c_str(), &untouched), OPEN_FAILED);
  long offset = 0;
  EXPECT_EQ(LoadDataBlock(scratch_, Path("missing.dat").c_str(), &offset, 1, &untouched),
            OPEN_FAILED);

  // Error = 1 on its own still makes a second table, one with no generated columns and one error
  // column, and there is no first table.
  const std::string error1 = dir_.Write("e.dat", Header("[Rows = 1][Error = 1]") +
                                                     "1 [~Data][~DataSet]");
  Data* first = reinterpret_cast<Data*>(8);
  // The one-table form reports the unexpected second table, and it sets its result to null because
  // the file has no first table.
  EXPECT_EQ(LoadData(scratch_, error1.c_str(), &first), BAD_FORMAT);
  EXPECT_EQ(first, nullptr);

  Data three(3, 1, 0, false);
  Data four(4, 1, 0, false);
  const std::string path = Path("out.dat");
  const std::set<std::string> before = testsupport::DirectoryNames(dir_.path());
  EXPECT_EQ(SaveDataSet(scratch_, path.c_str(), nullptr, nullptr, new TKQstructure("o")),
            BAD_ARGUMENT);
  // Tables whose row counts differ, here 3 and 4, are rejected. Like the call with two null
  // tables, this creates no file, as the directory listing confirms.
  EXPECT_EQ(SaveDataSet(scratch_, path.c_str(), &three, &four, nullptr), BAD_ARGUMENT);
  EXPECT_EQ(testsupport::DirectoryNames(dir_.path()), before);
  // A negative count is rejected, and so are rows with no table to take them from.
  EXPECT_EQ(WriteDataSetHeader(scratch_, path.c_str(), 0, 0, 0, 0, -1), BAD_ARGUMENT);
  EXPECT_EQ(WriteDataSetRows(scratch_, path.c_str(), nullptr, nullptr, nullptr), BAD_ARGUMENT);
}

TEST_F(FilerFiles, FailedWritesAreReported) {
  Data table(1, 1, 0, false);
  const double one = 1.0;
  table.AppendRow(&one, nullptr, nullptr);
  const std::string nowhere = Path("no/such/dir/out.dat");
  EXPECT_EQ(SaveDataSet(scratch_, nowhere.c_str(), &table, nullptr, nullptr), OPEN_FAILED);
  // A directory that does not exist makes every piece fail with OPEN_FAILED, including the
  // trailer.
  EXPECT_EQ(WriteDataSetHeader(scratch_, nowhere.c_str(), 1, 0, 0, 0, 1), OPEN_FAILED);
  EXPECT_EQ(WriteDataSetRows(scratch_, nowhere.c_str(), &table, nullptr, nullptr), OPEN_FAILED);
  EXPECT_EQ(WriteDataSetTrailer(scratch_, nowhere.c_str()), OPEN_FAILED);
  struct stat info;
  // /dev/full accepts the open but refuses writes. These checks show that a failed write is also
  // reported as OPEN_FAILED, and they run only where the device exists.
  if (stat("/dev/full", &info) == 0) {
    EXPECT_EQ(WriteDataSetHeader(scratch_, "/dev/full", 1, 0, 0, 0, 1), OPEN_FAILED);
    EXPECT_EQ(WriteDataSetTrailer(scratch_, "/dev/full"), OPEN_FAILED);
  }

  // A device that refuses the bytes fails the save; a directory cannot be
  // replaced by the file.
  if (stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode)) {
    EXPECT_EQ(SaveDataSet(scratch_, "/dev/full", &table, nullptr, nullptr), OPEN_FAILED);
  }
  EXPECT_EQ(SaveDataSet(scratch_, dir_.path().c_str(), &table, nullptr, nullptr), OPEN_FAILED);

  // A save that cannot complete leaves the earlier file as it was.
  const std::string path = dir_.Write("kept.dat", "earlier content");

  // So does a table that cannot supply its rows; no partial file stays.
  Data short_table(3, 1, 0, false);
  // The table declares three rows but holds one. The save asks for row 1 and the table throws;
  // that exception passes through the save unchanged.
  short_table.AppendRow(&one, nullptr, nullptr);
  try {
    SaveDataSet(scratch_, path.c_str(), &short_table, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const TException& e) {
    EXPECT_STREQ(e.message, "Invalid Data Row");
    EXPECT_STREQ(e.origin, "Data::GetInputDatum");
  }
  EXPECT_EQ(testsupport::ReadFile(path), "earlier content");
  EXPECT_EQ(testsupport::DirectoryNames(dir_.path()), std::set<std::string>{"kept.dat"});

  // The three pieces written one by one make the same file as a save.
  const std::string pieces = Path("pieces.dat");
  // Header, rows and trailer are each written to the same path in turn, so each call adds its part
  // to the file.
  ASSERT_EQ(WriteDataSetHeader(scratch_, pieces.c_str(), 1, 0, 0, 0, 1), SUCCESS);
  ASSERT_EQ(WriteDataSetRows(scratch_, pieces.c_str(), &table, nullptr, nullptr), SUCCESS);
  ASSERT_EQ(WriteDataSetTrailer(scratch_, pieces.c_str()), SUCCESS);
  ASSERT_EQ(SaveDataSet(scratch_, path.c_str(), &table, nullptr, nullptr), SUCCESS);
  EXPECT_EQ(testsupport::ReadFile(pieces), testsupport::ReadFile(path));

  // So does writing to memory, which reads back from memory as from the file.
  TextOutput text;
  // A memory output with one table gives text equal to the file save; with no table it is
  // BAD_ARGUMENT.
  ASSERT_EQ(WriteDataSet(scratch_, text, &table, nullptr), SUCCESS);
  EXPECT_EQ(text.text(), testsupport::ReadFile(path));
  EXPECT_EQ(WriteDataSet(scratch_, text, nullptr, nullptr), BAD_ARGUMENT);
  // A memory input reads the same as the file. The block form leaves the second result null
  // because there is no second table.
  TextInput in(text.text());
  Data* first = nullptr;
  ASSERT_EQ(LoadData(scratch_, in, &first), SUCCESS);
  const std::unique_ptr<Data> read_back(first);
  EXPECT_EQ(read_back->GetInputDatum(0, 0), 1.0);
  TextInput again(text.text());
  long offset = 0;
  Data* block = nullptr;
  Data* block2 = nullptr;
  ASSERT_EQ(LoadDataBlock(scratch_, again, &offset, 1, &block, &block2), SUCCESS);
  const std::unique_ptr<Data> block_table(block);
  EXPECT_EQ(block2, nullptr);
  EXPECT_EQ(block_table->GetInputDatum(0, 0), 1.0);
}

TEST(FilerDeathTest, LabelledTablesWithColumnsInTheirPlaceAreFatal) {
  testsupport::TempDir dir;
  char scratch[kScratchSize];
  // A labelled first table that also has output columns, and a labelled second table that also has
  // generated columns. Saving either one fails an assertion and ends the process, and the expected
  // text names the failed condition.
  Data first(1, 0, 2, true);
  Data second(1, 2, 0, true);
  const std::string path = dir.File("x.dat");
  EXPECT_DEATH(SaveDataSet(scratch, path.c_str(), &first, nullptr, nullptr),
               "Assertion failed: LngExpectedOutputs == 0, file Working/FileHandler/Filer.cpp, "
               "line 498");
  EXPECT_DEATH(SaveDataSet(scratch, path.c_str(), nullptr, &second, nullptr),
               "Assertion failed: LngCalculatedOutputs == 0, file Working/FileHandler/Filer.cpp, "
               "line 513");
}

}  // namespace

namespace {

TEST_F(FilerFiles, RowByRowReadsAndWritesWhatTheTableFormsDo) {
  const std::string text =
      "[DataSet] [Rows = 2] [Inputs = 1] [ExpectedOutputs = 2] [GeneratedOutputs = Labels]\n"
      "[Data]\n 1.5  2 3  [a b=2] \n -1  0 1e2  [] \n[~Data] [~DataSet]\n";
  const std::string in_path = dir_.Write("in.dat", text);
  // Open reads the header, and Shape then gives its counts and flags. first and second tell which
  // tables exist, and labels2 tells that the second table is labelled.
  DataSetRowReader reader(scratch_);
  ASSERT_EQ(reader.Open(in_path.c_str()), SUCCESS);
  const DataSetShape& shape = reader.Shape();
  EXPECT_EQ(shape.rows, 2);
  EXPECT_EQ(shape.inputs, 1);
  EXPECT_EQ(shape.expected, 2);
  EXPECT_TRUE(shape.first);
  EXPECT_TRUE(shape.second);
  EXPECT_TRUE(shape.labels2);

  // Copy the rows through the row writer, and once more as rows formatted
  // apart into a reused string output, and compare with a table save.
  const std::string out_path = Path("out.dat");
  DataSetRowWriter writer(scratch_);
  // The writer takes its layout from the shape it is opened with. The named file only appears at
  // Commit, as checked after the loop.
  ASSERT_EQ(writer.Open(out_path.c_str(), shape), SUCCESS);
  const std::string formatted_path = Path("formatted.dat");
  DataSetRowWriter formatted(scratch_);
  ASSERT_EQ(formatted.Open(formatted_path.c_str(), shape), SUCCESS);
  TextOutput row_text;
  Data first(2, 1, 2, false);
  Data second(2, 0, 0, true);
  // The row arguments give inputs, expected outputs, then three more parts and the second table's
  // labels. A part the shape lacks is passed as null.
  for (int row = 0; row < shape.rows; ++row) {
    double input = 0;
    double expected[2] = {0, 0};
    TLabelList labels;
    reader.ReadRow(&input, expected, nullptr, nullptr, nullptr, &labels);
    writer.WriteRow(&input, expected, nullptr, nullptr, nullptr, &labels);
    // row_text is cleared before each row so it can be reused. AppendRowText formats the row into
    // it, and WriteRowText then writes that text.
    row_text.ClearText();
    formatted.AppendRowText(row_text, &input, expected, nullptr, nullptr, nullptr, &labels);
    formatted.WriteRowText(row_text.text());
    first.AppendRow(&input, expected, nullptr);
    second.AppendRow(nullptr, nullptr, &labels);
  }
  // Finish is called after the declared rows have been read.
  reader.Finish();
  EXPECT_FALSE(testsupport::FileExists(out_path));  // not before Commit
  ASSERT_EQ(writer.Commit(), SUCCESS);
  ASSERT_EQ(formatted.Commit(), SUCCESS);
  EXPECT_EQ(testsupport::ReadFile(formatted_path), testsupport::ReadFile(out_path));
  EXPECT_EQ(Dump(&first), "2x1/2 | 1.5 : 2 3 | -1 : 0 100");
  EXPECT_EQ(Dump(&second), "2x0/0L | : [a=1 b=2] | : []");
  const std::string saved = Path("saved.dat");
  ASSERT_EQ(SaveDataSet(scratch_, saved.c_str(), &first, &second, nullptr), SUCCESS);
  // Copying row by row must produce the same file as saving the two tables that were gathered from
  // the same rows.
  EXPECT_EQ(testsupport::ReadFile(out_path), testsupport::ReadFile(saved));
}

TEST_F(FilerFiles, RowByRowFailuresLeaveNoPartialFile) {
  // The second value, x, is not a number, so the first row reads and the second throws.
  const std::string in_path =
      dir_.Write("bad.dat", "[DataSet] [Rows = 2] [Inputs = 1] [Data] 1 x [~Data] [~DataSet]");
  DataSetRowReader reader(scratch_);
  ASSERT_EQ(reader.Open(in_path.c_str()), SUCCESS);
  double value = 0;
  reader.ReadRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(value, 1);
  try {
    reader.ReadRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "number-expected");
  }
  DataSetRowReader missing(scratch_);
  EXPECT_EQ(missing.Open(Path("missing.dat").c_str()), OPEN_FAILED);

  // The writer below is destroyed without Commit, so the earlier content must survive and no
  // temporary file may remain.
  const std::string path = dir_.Write("kept.dat", "earlier content");
  {
    DataSetRowWriter writer(scratch_);
    DataSetShape shape;
    shape.first = true;
    shape.inputs = 1;
    shape.rows = 1;
    ASSERT_EQ(writer.Open(path.c_str(), shape), SUCCESS);
    writer.WriteRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
  }  // abandoned without Commit
  EXPECT_EQ(testsupport::ReadFile(path), "earlier content");
  EXPECT_EQ(testsupport::DirectoryNames(dir_.path()), (std::set<std::string>{"bad.dat", "kept.dat"}));
  DataSetRowWriter no_table(scratch_);
  // A default shape declares neither table, so Open refuses it.
  EXPECT_EQ(no_table.Open(path.c_str(), DataSetShape{}), BAD_ARGUMENT);
}

}  // namespace
