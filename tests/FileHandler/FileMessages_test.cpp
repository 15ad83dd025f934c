#include "Working/FileHandler/FileMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "Working/DataObject/Data.h"
#include "Working/DataObject/Labels.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/NetworkWriter.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Show;
using testsupport::TempDir;

// The size of TextInput's first block: a watch must see bytes on both sides.
constexpr std::size_t kFirstBlock = 256 * 1024;

TEST(FileMessages, LineOfOffset) {
  TempDir dir;
  const std::string file = dir.Write("f.txt", "ab\ncd\n\nef");
  const struct {
    std::int64_t offset;
    long long line;
  } cases[] = {
      {0, 1}, {1, 1}, {2, 1},  // the line feed belongs to the line it ends
      {3, 2}, {5, 2}, {6, 3}, {7, 4}, {8, 4},
      {100, 4},  // past the end: the lines there are
      {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LineOfOffset(file, c.offset), c.line) << c.offset;
  // Files that cannot be read again.
  EXPECT_EQ(LineOfOffset(dir.File("missing"), 0), 0);
  EXPECT_EQ(LineOfOffset(dir.path(), 0), 0);
  EXPECT_EQ(LineOfOffset("/dev/null", 0), 0);
}

TEST(FileMessages, Shapes) {
  TempDir dir;
  const std::string file = dir.Write("f.txt", "a\nb\n");
  EXPECT_EQ(FileLineMessage(file, 2, "what"), file + ": line 2: what");
  EXPECT_EQ(FileLineMessage(file, -1, "what"), file + ": what");
  EXPECT_EQ(FileLineMessage("/dev/null", 4, "what"), "/dev/null: byte 5: what");
  EXPECT_EQ(FileReasonMessage("x.dat", ENOENT), "x.dat: No such file or directory");
  EXPECT_EQ(FileReasonMessage("x.dat", EISDIR), "x.dat: Is a directory");
  EXPECT_EQ(FileReasonMessage("x.dat", EACCES), "x.dat: Permission denied");
  EXPECT_EQ(FileReasonMessage("x.dat", 0), "x.dat: cannot be opened");
  EXPECT_EQ(SplitLabelWarning(file, 3),
            file + ": line 2: bytes outside printable ASCII split this label; Mapimport keeps "
                   "such labels whole");

  FileTools::Error error("number-expected", nullptr, nullptr);
  EXPECT_EQ(FileErrorMessage(error), "number-expected");  // no file: the bare message
  error.file = file;
  error.offset = 2;
  EXPECT_EQ(FileErrorMessage(error), file + ": line 2: number-expected");
  error.system_error = ENOENT;
  EXPECT_EQ(FileErrorMessage(error), file + ": No such file or directory");
}

// The error a call throws, or a default one when it throws none.
FileTools::Error ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (FileTools::Error& e) {
    return e;
  }
  return FileTools::Error("nothing thrown", nullptr, nullptr);
}

// Every reader that opens a file by name says which file and where; the
// message itself stays the reader's.
TEST(FileMessages, ReadersSayWhere) {
  TempDir dir;
  char scratch[kScratchSize];
  const std::string bad_data =
      dir.Write("bad.dat", "[DataSet] [Rows = 2] [Inputs = 1]\n[Data]\n1\nx\n[~Data] [~DataSet]\n");
  const std::string long_data =
      dir.Write("long.dat", "[DataSet] [Rows = 1] [Inputs = 1]\n[Data]\n1 2\n[~Data] [~DataSet]\n");
  const std::string bad_net =
      dir.Write("bad.net", "[NeuralNetwork]\n[NetworkType = Kohonen]\n[Layer = 0]\n");
  const std::string missing = dir.File("missing");
  const struct {
    const char* what;
    std::function<void()> call;
    std::string message;  // FileErrorMessage of what it throws
    std::string bare;     // the error's own message, as Maptag prints it
  } cases[] = {
      {"LoadData", [&] {
         Data* table = nullptr;
         try {
           LoadData(scratch, bad_data.c_str(), &table);
         } catch (...) {
           delete table;
           throw;
         }
       },
       bad_data + ": line 4: number-expected", "number-expected"},
      {"LoadDataBlock", [&] {
         Data* table = nullptr;
         long offset = 0;
         try {
           LoadDataBlock(scratch, bad_data.c_str(), &offset, 2, &table);
         } catch (...) {
           delete table;
           throw;
         }
       },
       bad_data + ": line 4: number-expected", "number-expected"},
      {"DataSetRowReader::ReadRow", [&] {
         DataSetRowReader reader(scratch);
         ASSERT_EQ(reader.Open(bad_data.c_str()), SUCCESS);
         double value = 0;
         reader.ReadRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
         reader.ReadRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       bad_data + ": line 4: number-expected", "number-expected"},
      {"DataSetRowReader::Finish", [&] {
         DataSetRowReader reader(scratch);
         ASSERT_EQ(reader.Open(long_data.c_str()), SUCCESS);
         double value = 0;
         reader.ReadRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
         reader.Finish();
       },
       long_data + ": line 3: End Tag expected", "End Tag expected"},
      {"LoadNetwork, malformed", [&] { delete LoadNetwork(scratch, bad_net.c_str(), nullptr); },
       bad_net + ": line 3: [NETWORKINFORMATION] expected", "[NETWORKINFORMATION] expected"},
      {"LoadNetwork, missing", [&] { delete LoadNetwork(scratch, missing.c_str(), nullptr); },
       missing + ": No such file or directory", "Error on File Open"},
      {"LoadNetwork, a directory", [&] { delete LoadNetwork(scratch, dir.path().c_str(), nullptr); },
       dir.path() + ": Is a directory", "Error on File Open"},
      {"SaveNetwork", [&] {
         const int sizes[] = {2};
         TKohonenNetwork net(1, 1, sizes);
         SaveNetwork(scratch, (missing + "/out.net").c_str(), &net, nullptr);
       },
       missing + "/out.net: No such file or directory", "Error on File Create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileTools::Error error = ErrorOf(c.call);
    EXPECT_EQ(FileErrorMessage(error), c.message);
    EXPECT_EQ(error.message, c.bare);
  }

  // Text in memory: the offset of the last byte read, no file.
  TextInput in(std::string("[A = 1]\n  ]"));
  const FileTools::Error error = ErrorOf([&] {
    ReadTag(scratch, nullptr, in, false);
    ReadTag(scratch, nullptr, in, false);
  });
  EXPECT_EQ(error.message, "Unexpected ']'");
  EXPECT_EQ(error.offset, 10);
  EXPECT_EQ(error.file, "");
}

TEST(FileMessages, OpenAndHeaderFailures) {
  TempDir dir;
  char scratch[kScratchSize];
  const std::string header =
      dir.Write("header.dat", "[DataSet] [Rows = 1]\n\n[Error = 1] [Inputs = 1]\n[Data] 1 2");
  const std::string second =
      dir.Write("second.dat", "[DataSet] [Rows = 0] [Inputs = 1] [Error = 1] [Data]");
  const std::string none = dir.Write("none.dat", "[DataSet] [Rows = 0] [Data]");
  const std::string good = dir.Write("good.dat", "[DataSet] [Rows = 0] [Inputs = 1] [Data]");
  const struct {
    std::string file;
    std::string message;  // DataSetOpenMessage, or DataSetTablesMessage after SUCCESS
  } cases[] = {
      {dir.File("missing.dat"), dir.File("missing.dat") + ": No such file or directory"},
      {dir.path(), dir.path() + ": Is a directory"},
      {header, header + ": line 3: malformed DataSet header: an attribute unknown, out of "
                        "order or not closed"},
      {second, second + ": holds a second table (GeneratedOutputs or Error) where one is "
                        "expected"},
      {none, none + ": declares no columns and no labels"},
      {good, ""},
  };
  for (const auto& c : cases) {
    DataSetRowReader reader(scratch);
    const int code = reader.Open(c.file.c_str());
    EXPECT_EQ(code == SUCCESS ? DataSetTablesMessage(c.file, reader.Shape())
                              : DataSetOpenMessage(reader, c.file, code),
              c.message);
  }

  // Writers keep the system's reason.
  const std::string nowhere = dir.File("missing/out.dat");
  DataSetShape shape;
  shape.first = true;
  shape.inputs = 1;
  shape.rows = 0;
  DataSetRowWriter writer(scratch);
  EXPECT_EQ(writer.Open(nowhere.c_str(), shape), OPEN_FAILED);
  EXPECT_EQ(writer.SystemError(), ENOENT);
  const Data table(1, 1, 0, false);
  errno = 0;
  EXPECT_EQ(SaveDataSet(scratch, dir.path().c_str(), &table, nullptr, nullptr), OPEN_FAILED);
  EXPECT_EQ(errno, EISDIR);
}

// The row reader notes the first byte outside printable ASCII inside a
// label list, and reads the lists exactly as before.
TEST(FileMessages, SplitLabelOffsets) {
  TempDir dir;
  char scratch[kScratchSize];
  // "^" marks the byte that must be found; none: -1.
  const struct {
    std::string rows;
    std::string labels;  // the lists read, "|" between rows
  } cases[] = {
      {"1 [a b=2]\n2 [c]\n", "a=1 b=2|c=1"},
      {"1 [a\tb\r\n]\n2 []\n", "a=1 b=1|"},  // tab, CR, LF are blanks
      {"1 [caf^\xC3\xA9]\n2 [b]\n", "caf=1|b=1"},
      {"1 [a]\n2 [b ^\x01 c \xFF]\n", "a=1|b=1 c=1"},
      {"1 [a=^\x7F" "2]\n2 [b]\n", "a=2|b=1"},
      {"1 /* caf\xC3\xA9 */ [a]\n2 \xFF [b]\n", "a=1|b=1"},  // outside the lists
      {"1 [a /* ^\xC3\xA9 */]\n2 [b]\n", "a=1|b=1"},        // a comment inside one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string head = "[DataSet] [Rows = 2] [Inputs = 1] [ExpectedOutputs = Labels] [Data]\n";
    std::string text = head + c.rows + "[~Data] [~DataSet]\n";
    const std::size_t mark = text.find('^');
    if (mark != std::string::npos) text.erase(mark, 1);
    const std::string file = dir.Write("labels.dat", text);

    DataSetRowReader reader(scratch);
    ASSERT_EQ(reader.Open(file.c_str()), SUCCESS);
    std::string labels;
    for (int row = 0; row < 2; ++row) {
      double value = 0;
      TLabelList list;
      reader.ReadRow(&value, nullptr, nullptr, nullptr, &list, nullptr);
      labels += (row > 0 ? "|" : "") + Show(&list);
    }
    reader.Finish();
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(reader.SplitLabelOffset(),
              mark == std::string::npos ? -1 : static_cast<std::int64_t>(mark));

    // The whole-file reader reads the same lists.
    Data* table = nullptr;
    ASSERT_EQ(LoadData(scratch, file.c_str(), &table), SUCCESS);
    const std::unique_ptr<Data> owned(table);
    EXPECT_EQ(Show(table->GetLabels(0)) + "|" + Show(table->GetLabels(1)), c.labels);
  }
}

// A list that runs across the end of the reader's first block: the bytes on
// either side of the refill are watched.
TEST(FileMessages, SplitLabelAcrossBlocks) {
  TempDir dir;
  char scratch[kScratchSize];
  for (const std::int64_t from_end : {-3, -1, 0, 1, 4}) {  // the byte's place from the block end
    SCOPED_TRACE(from_end);
    const std::string head = "[DataSet] [Rows = 2] [Inputs = 1] [ExpectedOutputs = Labels] [Data]\n";
    std::string first_row = "1 [";
    const std::size_t odd = kFirstBlock + from_end;
    // Short words up to the byte (a word must fit the scratch area).
    while (head.size() + first_row.size() < odd) first_row += "abcdefg ";
    first_row.resize(odd - head.size());
    first_row += "\xC3" "cc]\n";
    const std::string file =
        dir.Write("long.dat", head + first_row + "2 [d]\n[~Data] [~DataSet]\n");
    DataSetRowReader reader(scratch);
    ASSERT_EQ(reader.Open(file.c_str()), SUCCESS);
    for (int row = 0; row < 2; ++row) {
      double value = 0;
      reader.ReadRow(&value, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    reader.Finish();
    EXPECT_EQ(reader.SplitLabelOffset(), static_cast<std::int64_t>(odd));
  }
}

}  // namespace
