/*
 * Builds job outcomes from a code, the file at fault and a message. The factories take their
 * messages from the FileMessages helpers and record a byte offset only for faults found at a place
 * in a file. The offset stays -1 otherwise. line() turns a known offset into a line number only
 * when asked.
 */
#include "Working/MapJobs/JobStatus.h"

#include <utility>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"

TJobStatus::TJobStatus(TJobCode code, std::string file, std::string message)
    : code_(code), file_(std::move(file)), message_(std::move(message)) {}

TJobStatus TJobStatus::CannotRead(std::string_view file, int system_error) {
  return TJobStatus(TJobCode::kCannotRead, std::string(file),
                    FileReasonMessage(file, system_error));
}

TJobStatus TJobStatus::CannotWrite(std::string_view file, int system_error) {
  return TJobStatus(TJobCode::kCannotWrite, std::string(file),
                    FileReasonMessage(file, system_error));
}

TJobStatus TJobStatus::AtOffset(TJobCode code, std::string_view file, std::int64_t offset,
                                std::string_view what) {
  TJobStatus status(code, std::string(file), FileLineMessage(file, offset, what));
  // Any negative offset is stored as -1, meaning not known.
  status.offset_ = offset < 0 ? -1 : offset;
  return status;
}

TJobStatus TJobStatus::FromReadError(const FileTools::Error& error) {
  // A system reason means the file could not be read. Without one the text is malformed, and the
  // offset is kept only when a file is named and the offset is not negative.
  if (error.system_error != 0) {
    return TJobStatus(TJobCode::kCannotRead, error.file, FileErrorMessage(error));
  }
  TJobStatus status(TJobCode::kMalformed, error.file, FileErrorMessage(error));
  if (!error.file.empty() && error.offset >= 0) status.offset_ = error.offset;
  return status;
}

TJobStatus TJobStatus::FromWriteError(const FileTools::Error& error) {
  return TJobStatus(TJobCode::kCannotWrite, error.file, FileErrorMessage(error));
}

TJobStatus TJobStatus::FromOpen(const DataSetRowReader& reader, std::string_view file, int code) {
  // Only OPEN_FAILED carries the system's reason; every other code is a malformed header, at the
  // reader's current offset.
  if (code == OPEN_FAILED) return CannotRead(file, reader.OpenError());
  TJobStatus status(TJobCode::kMalformed, std::string(file),
                    DataSetOpenMessage(reader, file, code));
  status.offset_ = reader.Offset();
  return status;
}

// Gives 0 when the offset is not known; otherwise LineOfOffset works out the line from the file on
// each call.
long long TJobStatus::line() const { return offset_ < 0 ? 0 : LineOfOffset(file_, offset_); }

std::string TJobStatus::ToString() const {
  const char* kind = "OK";
  switch (code_) {
    // Success is written as "OK" alone, without a message.
    case TJobCode::kOk: return kind;
    case TJobCode::kCannotRead: kind = "cannot read"; break;
    case TJobCode::kMalformed: kind = "malformed"; break;
    case TJobCode::kMismatch: kind = "mismatch"; break;
    case TJobCode::kBadData: kind = "bad data"; break;
    case TJobCode::kTooLarge: kind = "too large"; break;
    case TJobCode::kCannotWrite: kind = "cannot write"; break;
  }
  return std::string(kind) + ": " + message_;
}
