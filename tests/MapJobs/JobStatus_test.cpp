/*
 * Tests TJobStatus, the result a map job reports: a code, an optional file, a byte offset, a line
 * and a message. A default status is success; failures are built directly, through named
 * factories, from a failed DataSetRowReader::Open or from a FileTools::Error. When a status has an
 * offset, it reads the file again to turn that offset into a line number, and when the file cannot
 * be read it names the byte instead. ReportFailure prints a status for a tool and gives the exit
 * code.
 */
#include "Working/MapJobs/JobStatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ToolOptions.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// One line per status: "code|file|offset|line|message".
std::string Show(const TJobStatus& status) {
  // Joins the text form, file, offset and line with "|", so one string compares every field at
  // once.
  return status.ToString() + "|" + status.file() + "|" + std::to_string(status.offset()) + "|" +
         std::to_string(status.line());
}

TEST(TJobStatus, SuccessCarriesNothing) {
  const TJobStatus ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), TJobCode::kOk);
  EXPECT_EQ(Show(ok), "OK||-1|0");
  EXPECT_EQ(ok.message(), "");
}

TEST(TJobStatus, FailuresSayWhatWhichFileAndWhere) {
  TempDir dir;
  // Offset 9 is the "x" on line 3.
  const std::string text = dir.Write("text.dat", "ab\ncd\nefxg\n");
  const std::string missing = dir.File("missing.dat");
  const struct {
    TJobStatus status;
    std::string shown;
  } cases[] = {
      {TJobStatus(TJobCode::kMismatch, "a.dat", "a.dat has 3 input columns"),
       "mismatch: a.dat has 3 input columns|a.dat|-1|0"},
      {TJobStatus(TJobCode::kTooLarge, "", "a 9x9 grid needs about 9 MB"),
       "too large: a 9x9 grid needs about 9 MB||-1|0"},
      {TJobStatus::CannotRead(missing, ENOENT),
       "cannot read: " + missing + ": No such file or directory|" + missing + "|-1|0"},
      {TJobStatus::CannotWrite("out.dat", 0), "cannot write: out.dat: cannot be opened|out.dat|-1|0"},
      {TJobStatus::AtOffset(TJobCode::kMalformed, text, 8, "bad"),
       "malformed: " + text + ": line 3: bad|" + text + "|8|3"},
      {TJobStatus::AtOffset(TJobCode::kBadData, text, 0, "first"),
       "bad data: " + text + ": line 1: first|" + text + "|0|1"},
      {TJobStatus::AtOffset(TJobCode::kMismatch, text, -1, "somewhere"),
       "mismatch: " + text + ": somewhere|" + text + "|-1|0"},
      // A file that cannot be read again has no line: the byte instead.
      {TJobStatus::AtOffset(TJobCode::kMalformed, missing, 4, "gone"),
       "malformed: " + missing + ": byte 5: gone|" + missing + "|4|0"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.shown;
    EXPECT_EQ(Show(c.status), c.shown);
  }
}

TEST(TJobStatus, FromTheReadersFailures) {
  TempDir dir;
  char scratch[kScratchSize];
  const std::string missing = dir.File("missing.dat");
  const std::string header =
      dir.Write("header.dat", "[DataSet] [Rows = 1]\n\n[Error = 1] [Inputs = 1]\n[Data] 1 2");
  const struct {
    std::string file;
    std::string shown;
    bool offset_known;
  } cases[] = {
      {missing, "cannot read: " + missing + ": No such file or directory|" + missing + "|-1|0",
       false},
      {header,
       "malformed: " + header + ": line 3: malformed DataSet header: an attribute unknown, out of "
                                "order or not closed|" + header,
       true},
  };
  for (const auto& c : cases) {
    DataSetRowReader reader(scratch);
    const int code = reader.Open(c.file.c_str());
    ASSERT_NE(code, SUCCESS) << c.file;
    const TJobStatus status = TJobStatus::FromOpen(reader, c.file, code);
    // Only a prefix is compared, because the header message may go on past the part given.
    EXPECT_EQ(Show(status).substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(status.offset() >= 0, c.offset_known) << Show(status);
    EXPECT_EQ(status.line(), c.offset_known ? 3 : 0);
  }

  FileTools::Error syntax("number-expected", nullptr, nullptr);
  syntax.file = dir.Write("syntax.dat", "1\n2\n3 x\n");
  syntax.offset = 6;
  EXPECT_EQ(Show(TJobStatus::FromReadError(syntax)),
            "malformed: " + syntax.file + ": line 3: number-expected|" + syntax.file + "|6|3");
  FileTools::Error unopened("Error on File Open", nullptr, nullptr);
  unopened.file = missing;
  unopened.system_error = ENOENT;
  // A system error turns a read failure into "cannot read" and a write failure into "cannot
  // write", both with the system's text.
  EXPECT_EQ(Show(TJobStatus::FromReadError(unopened)),
            "cannot read: " + missing + ": No such file or directory|" + missing + "|-1|0");
  EXPECT_EQ(Show(TJobStatus::FromWriteError(unopened)),
            "cannot write: " + missing + ": No such file or directory|" + missing + "|-1|0");
  // An error that names no file keeps its bare message.
  const FileTools::Error bare("Unexpected end of file", nullptr, nullptr);
  EXPECT_EQ(Show(TJobStatus::FromReadError(bare)), "malformed: Unexpected end of file||-1|0");
}

TEST(TJobStatus, ToolsReportTheMessageAfterTheirName) {
  testing::internal::CaptureStderr();
  const int status =
      ReportFailure("Mapcoords", TJobStatus(TJobCode::kBadData, "i.dat", "i.dat: item 2 is far"));
  // The tool's name, a colon and the message go to standard error on one line, and the exit status
  // is 1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Mapcoords: i.dat: item 2 is far\n");
  EXPECT_EQ(status, 1);
}

}  // namespace
