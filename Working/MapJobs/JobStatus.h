// The outcome of a job: success, or what went wrong, in which file, where,
// and the message the tool prints for it.
//
// Every file-level job (training a map, mapping items, labelling cells or
// items, drawing a picture, cutting and joining shards) returns one. The
// message is complete but for the tool's name: a tool writes it as one line
// "Tool: message" (ReportFailure in ToolOptions.h), Maptag writes its fixed
// messages as they are. No failure of this kind leaves a job as an
// exception. The library's own exceptions keep their shapes and still pass
// through: FileTools::Error for malformed text where a job documents it,
// TException from the data table, std::bad_alloc.
//
//   TJobStatus status = MapCoordinateFile(...);
//   if (!status.ok()) return ReportFailure("Mapcoords", status);
#ifndef MAPTAG_WORKING_MAPJOBS_JOBSTATUS_H_
#define MAPTAG_WORKING_MAPJOBS_JOBSTATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

class DataSetRowReader;
namespace FileTools {
class Error;
}

// What went wrong, as a kind the caller can act on.
enum class TJobCode {
  kOk,
  kCannotRead,   // an input cannot be opened or read, or changed while read
  kMalformed,    // an input's text does not follow its format
  kMismatch,     // an input does not fit the job or the other inputs
                 // (columns, grid, labels, the number of tables)
  kBadData,      // items the job cannot work with (none, a value out of
                 // range, an item that no cell wins)
  kTooLarge,     // the work is larger than the job allows (the memory it
                 // may take, the most shards or rows)
  kCannotWrite,  // an output cannot be written or names one of the inputs
};

class TJobStatus {
 public:
  // Success.
  TJobStatus() = default;
  // A failure (code other than kOk) of file (empty when no one file is at
  // fault), with the message.
  TJobStatus(TJobCode code, std::string file, std::string message);

  // The usual failures, their messages in the shapes of FileMessages.h:
  // "FILE: " and the system's reason for the errno value.
  static TJobStatus CannotRead(std::string_view file, int system_error);
  static TJobStatus CannotWrite(std::string_view file, int system_error);
  // "FILE: line L: what" for a fault found at byte offset of file.
  static TJobStatus AtOffset(TJobCode code, std::string_view file, std::int64_t offset,
                             std::string_view what);
  // A FileTools::Error raised while reading: kCannotRead when it carries
  // the system's reason, kMalformed (at its offset) otherwise. The message
  // is FileErrorMessage's.
  static TJobStatus FromReadError(const FileTools::Error& error);
  // A FileTools::Error raised while writing: kCannotWrite, with
  // FileErrorMessage's message.
  static TJobStatus FromWriteError(const FileTools::Error& error);
  // DataSetRowReader::Open's failure code on file: kCannotRead with the
  // system's reason, or kMalformed with the header's line.
  static TJobStatus FromOpen(const DataSetRowReader& reader, std::string_view file, int code);

  bool ok() const { return code_ == TJobCode::kOk; }
  TJobCode code() const { return code_; }
  const std::string& file() const { return file_; }
  // Where in file the fault was found: the byte offset (-1 when not known)
  // and its line, counting from 1 (0 when not known). The line is worked
  // out by reading the file up to the offset, when asked (LineOfOffset).
  std::int64_t offset() const { return offset_; }
  long long line() const;
  // Empty for success.
  const std::string& message() const { return message_; }
  // "OK", or the kind's name and the message: "mismatch: a.dat has ...",
  // for logs and tests.
  std::string ToString() const;

 private:
  TJobCode code_ = TJobCode::kOk;
  std::string file_;
  std::int64_t offset_ = -1;
  std::string message_;
};

#endif  // MAPTAG_WORKING_MAPJOBS_JOBSTATUS_H_
