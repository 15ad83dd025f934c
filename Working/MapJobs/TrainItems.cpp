#include "Working/MapJobs/TrainItems.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ShardFiles.h"

namespace {

// Largest block of items read from the files at a time, in bytes of
// doubles: what the streaming path holds besides the map.
constexpr long long kStreamBlockBytes = 2LL * 1024 * 1024;

std::string Limit(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

// Whether two statuses are of the same file with the same contents as far
// as the system tells: device, inode, size and modification time. A file
// replaced by a rename, written over in place or cut short differs.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Opens name with reader: the shape, or TTrainMapError.
void OpenReader(DataSetRowReader& reader, const std::string& name) {
  int code;
  try {
    code = reader.Open(name.c_str());
  } catch (FileTools::Error& e) {
    throw TTrainMapError(TJobStatus::FromReadError(e));
  }
  if (code != SUCCESS) throw TTrainMapError(TJobStatus::FromOpen(reader, name, code));
}

}  // namespace

TItemsFromFiles::TItemsFromFiles(std::vector<std::string> files, char* scratch)
    : scratch_(scratch) {
  for (std::string& name : files) {
    files_.emplace_back();
    files_.back().name = std::move(name);
  }
}

TItemsFromFiles::~TItemsFromFiles() = default;

void TItemsFromFiles::Open() {
  DataSetShape columns;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    TFile& file = files_[i];
    auto scratch = std::make_unique<char[]>(kScratchSize);
    auto reader = std::make_unique<DataSetRowReader>(scratch.get());
    OpenReader(*reader, file.name);
    const DataSetShape& shape = reader->Shape();
    if (i == 0) {
      if (shape.inputs <= 0 || !shape.first) {
        throw TTrainMapError(TJobCode::kMismatch, file.name,
                             "data file " + file.name + " has no input columns");
      }
      columns = shape;
    } else if (!SameColumns(shape, columns)) {
      throw TTrainMapError(TJobCode::kMismatch, file.name,
                           "data file " + file.name + ": its columns differ from those of " +
                           files_[0].name + " (" + DescribeColumns(shape) + " against " +
                           DescribeColumns(columns) + ")");
    }
    file.rows = std::max(shape.rows, 0);
    file.start = total_;
    total_ += file.rows;
    file.regular = reader->FileStatus(&file.identity) && S_ISREG(file.identity.st_mode);
    regular_ = regular_ && file.regular;
    std::error_code error;
    const auto size = std::filesystem::file_size(file.name, error);
    if (!error) bytes_ += size;
    if (!file.regular) {
      file.held = std::move(reader);
      file.held_scratch = std::move(scratch);
    }
  }
  if (total_ <= 0) {
    if (files_.size() == 1) {
      throw TTrainMapError(TJobCode::kBadData, FirstFile(),
                           "data file " + FirstFile() + " holds no items");
    }
    std::string names;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == files_.size() ? " and " : ", ") + files_[i].name;
    }
    throw TTrainMapError(TJobCode::kBadData, "", "data files " + names + " hold no items");
  }
  // Every number takes two bytes at least: a header that declares more
  // columns than the files could hold must not size the row buffer.
  if (static_cast<unsigned long long>(columns.inputs) > bytes_ / 2 && regular_) {
    throw TTrainMapError(TJobCode::kMalformed, FirstFile(),
                         FirstFile() + ": more input columns declared than the file holds");
  }
  inputs_ = columns.inputs;
  limit_ = LargestItemMagnitude(inputs_);
  Select(0, total_);
}

void TItemsFromFiles::Select(long long first, long long count) { SelectAt(first, count, 0, 0); }

void TItemsFromFiles::SelectAt(long long first, long long count, std::uint64_t at,
                               std::uint64_t end) {
  start_byte_ = files_.size() == 1 ? at : 0;
  end_byte_ = files_.size() == 1 ? end : 0;
  first_ = std::clamp(first, 0LL, total_);
  end_ = std::clamp(first_ + std::max(count, 0LL), first_, total_);
  const long long block = std::max(1LL, kStreamBlockBytes / (8LL * inputs_));
  block_ = static_cast<int>(std::max(1LL, std::min<long long>(block, end_ - first_)));
}

TTrainMapError TItemsFromFiles::Changed(const TFile& file) const {
  return TTrainMapError(TJobCode::kCannotRead, file.name,
                        "data file " + file.name + " changed while it was being read");
}

void TItemsFromFiles::CheckSameFile(const TFile& file) const {
  if (!file.regular) return;
  struct stat now {};
  if (!reader_->FileStatus(&now) || !SameFile(now, file.identity)) throw Changed(file);
}

void TItemsFromFiles::OpenForPass(std::size_t index, long long skip) {
  current_ = index;
  row_ = 0;
  TFile& file = files_[index];
  if (file.held) {
    // The one pass a file that cannot be opened again allows.
    if (passes_ > 0) throw Changed(file);
    reader_ = std::move(file.held);
  } else {
    reader_ = std::make_unique<DataSetRowReader>(scratch_);
    int code;
    try {
      code = reader_->Open(file.name.c_str());
    } catch (FileTools::Error&) {
      throw Changed(file);
    }
    if (code != SUCCESS || reader_->Shape().inputs != inputs_ ||
        std::max(reader_->Shape().rows, 0) != file.rows) {
      throw Changed(file);
    }
    CheckSameFile(file);
  }
  if (skip > 0 && start_byte_ > 0) {
    // The run starts at a known row boundary.
    if (!reader_->SeekTo(start_byte_)) throw Changed(file);
    row_ = skip;
  }
  try {
    for (; row_ < skip; ++row_) reader_->ReadRow(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  } catch (FileTools::Error& e) {
    if (passes_ > 0) throw Changed(file);
    throw TTrainMapError(TJobStatus::FromReadError(e));
  }
}

void TItemsFromFiles::CloseFile(bool complete) {
  const TFile& file = files_[current_];
  if (complete) {
    try {
      reader_->Finish();
    } catch (FileTools::Error& e) {
      if (passes_ > 0) throw Changed(file);
      throw TTrainMapError(TJobStatus::FromReadError(e));
    }
  }
  // The pass read the file it opened first, unchanged throughout.
  CheckSameFile(file);
  if (passes_ == 0 && split_label_at_ < 0 && reader_->SplitLabelOffset() >= 0) {
    split_label_at_ = reader_->SplitLabelOffset();
    split_label_file_ = file.name;
  }
  reader_.reset();
}

void TItemsFromFiles::Rewind() {
  reader_.reset();
  at_ = first_;
  buffer_.resize(static_cast<std::size_t>(block_) * inputs_);
}

const double* TItemsFromFiles::Next(int* count) {
  *count = 0;
  if (at_ >= end_) return nullptr;
  const int n = static_cast<int>(std::min<long long>(block_, end_ - at_));
  for (int r = 0; r < n; ++r) {
    // The file that holds item at_ (empty files are passed by).
    while (!reader_ || row_ == files_[current_].rows) {
      std::size_t next = 0;
      if (reader_) {
        CloseFile(true);
        next = current_ + 1;
      } else if (at_ > 0) {
        while (files_[next].start + files_[next].rows <= at_) ++next;
      }
      OpenForPass(next, at_ - files_[next].start);
    }
    double* row = buffer_.data() + static_cast<std::size_t>(r) * inputs_;
    try {
      reader_->ReadRow(row, nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (FileTools::Error& e) {
      if (passes_ > 0) throw Changed(files_[current_]);
      throw TTrainMapError(TJobStatus::FromReadError(e));
    }
    ++row_;
    ++at_;
    for (int j = 0; j < inputs_; ++j) {
      if (!(std::fabs(row[j]) <= limit_)) {
        throw TTrainMapError(TJobCode::kBadData, files_[current_].name,
                             "data file " + files_[current_].name + ": item " +
                             std::to_string(row_) +
                             " holds a value that is not finite or beyond " + Limit(limit_));
      }
    }
  }
  if (at_ == end_) {
    // The last file of the share is read to its end only when the share
    // ends with it; files after it (empty ones) belong to no pass.
    CloseFile(row_ == files_[current_].rows);
    if (end_ == total_) {
      for (std::size_t i = current_ + 1; i < files_.size(); ++i) {
        OpenForPass(i, 0);
        CloseFile(true);
      }
    }
    ++passes_;
  }
  *count = n;
  return buffer_.data();
}

TItemsLoaded::TItemsLoaded(TItemsFromFiles& files) {
  const long long count = files.NumItems() * files.NumInputs();
  // The headers' row counts are only a claim: never reserve more than the
  // files could hold (every number takes two bytes at least).
  const long long most = static_cast<long long>(files.TotalBytes() / 2);
  values_.reserve(static_cast<std::size_t>(std::min(count, most)));
  files.Rewind();
  int got = 0;
  while (const double* block = files.Next(&got)) {
    values_.insert(values_.end(), block, block + static_cast<std::size_t>(got) * files.NumInputs());
  }
  items_ = std::make_unique<TItemsInMemory>(values_.data(), files.NumItems(), files.NumInputs());
}

void TItemsInOrder::Rewind() {
  first_.Rewind();
  second_.Rewind();
  in_second_ = false;
}

const double* TItemsInOrder::Next(int* count) {
  if (!in_second_) {
    const double* block = first_.Next(count);
    if (block != nullptr && *count > 0) return block;
    in_second_ = true;
  }
  return second_.Next(count);
}

TItemsLoaded::TItemsLoaded(TItemValues values, long long count, int inputs)
    : values_(std::move(values)),
      items_(std::make_unique<TItemsInMemory>(values_.data(), count, inputs)) {}

void TItemsFromFiles::NoteSplitLabel(std::int64_t offset) {
  if (split_label_at_ >= 0 || offset < 0) return;
  split_label_at_ = offset;
  split_label_file_ = FirstFile();
}

namespace {

// The first line start at or after offset in the file (size when none).
std::uint64_t LineStartFrom(std::FILE* file, std::uint64_t offset, std::uint64_t size) {
  if (offset == 0 || offset >= size) return std::min(offset, size);
  if (std::fseek(file, static_cast<long>(offset - 1), SEEK_SET) != 0) return size;
  std::uint64_t at = offset - 1;
  for (int c; (c = std::getc(file)) != EOF; ++at) {
    if (c == '\n') return at + 1;
  }
  return size;
}

}  // namespace

bool TItemsFromFiles::ReadBytePart(int part, int parts, TBytePart* share) {
  *share = TBytePart();
  if (files_.size() != 1 || !regular_ || parts < 1 || part < 0 || part >= parts) return false;
  const TFile& file = files_.front();
  try {
    DataSetRowReader reader(scratch_);
    if (reader.Open(file.name.c_str()) != SUCCESS) return false;
    struct stat now {};
    if (!reader.FileStatus(&now) || !SameFile(now, file.identity)) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(now.st_size);
    const std::uint64_t rows_from = reader.Position();
    const auto cut = [&](int k) -> std::uint64_t {
      if (k == 0) return rows_from;
      if (k == parts) return size;
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> raw(std::fopen(file.name.c_str(), "rb"),
                                                          &std::fclose);
      if (!raw) throw Changed(file);
      const std::uint64_t from = rows_from + (size - rows_from) / parts * k +
                                 (size - rows_from) % parts * k / parts;
      return std::max(rows_from, LineStartFrom(raw.get(), from, size));
    };
    share->start = cut(part);
    share->end = std::max(share->start, cut(part + 1));
    const bool last = part + 1 == parts;
    if (share->start > rows_from && !reader.SeekTo(share->start)) return false;
    // Room for the part's share of the header's rows and a little more
    // (growing the values by doubling costs copies and fresh pages), never
    // more than its bytes could hold (every number takes two bytes at
    // least).
    const std::uint64_t bytes = share->end - share->start;
    const double claimed = static_cast<double>(total_) * static_cast<double>(bytes) /
                           static_cast<double>(std::max<std::uint64_t>(size - rows_from, 1));
    share->values.reserve(static_cast<std::size_t>(
        std::min((claimed * 1.02 + 64) * inputs_, static_cast<double>(bytes / 2 + inputs_))));
    std::vector<double> row(inputs_);
    for (;;) {
      std::uint64_t at = 0;
      bool over = false;
      const int c = reader.PeekPastSpace(share->end, &at, &over);
      // A comment across the cut: the next part starts inside it.
      if (over && !last) return false;
      // The data's end tag, or the end of the file: the last part ends
      // there; a part before it ends early, which proves nothing.
      if (c == '[' || c < 0) {
        if (!last) return false;
        reader.Finish();
        break;
      }
      if (!last && at >= share->end) break;
      reader.ReadRow(row.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
      // A row that runs past the cut: the cut is inside it.
      if (!last && reader.Position() > share->end) return false;
      for (int j = 0; j < inputs_; ++j) {
        if (!(std::fabs(row[j]) <= limit_)) return false;
      }
      share->values.insert(share->values.end(), row.begin(), row.end());
      ++share->rows;
    }
    share->split_label_at = reader.SplitLabelOffset();
    if (!reader.FileStatus(&now) || !SameFile(now, file.identity)) return false;
  } catch (FileTools::Error&) {
    return false;
  } catch (TTrainMapError&) {
    return false;
  }
  return true;
}
