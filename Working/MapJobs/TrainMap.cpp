#include "Working/MapJobs/TrainMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <system_error>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkWriter.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// How a failure leaves the depths of a run (the training pulls the items
// through TTrainingItems): thrown here, returned by TrainMapFile.
struct TTrainFailure {
  TJobStatus status;
};

[[noreturn]] void Fail(TJobCode code, const std::string& file, std::string message) {
  throw TTrainFailure{TJobStatus(code, file, std::move(message))};
}

// Largest block of items read from the file at a time, in bytes of doubles:
// what the streaming path holds besides the map.
constexpr long long kStreamBlockBytes = 2LL * 1024 * 1024;

std::string Number(double value, int digits) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  return std::string(text, result.ptr);
}

// Whether two statuses are of the same file with the same contents as far
// as the system tells: device, inode, size and modification time. A file
// replaced by a rename, written over in place or cut short differs.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The items of a DataSet file, read again from the file on every pass, in
// blocks. Every value is checked as it is read. Every pass of a regular
// file checks that it read the file the first pass read, unchanged; a file
// that is not regular (a FIFO, a pipe, a terminal) cannot be read twice and
// must be held in memory after its one pass.
class TItemsFromFile : public TTrainingItems {
 public:
  TItemsFromFile(std::string file, char* scratch) : file_(std::move(file)), scratch_(scratch) {}

  // Opens the file for the first pass and learns its shape.
  void Open() {
    reader_ = std::make_unique<DataSetRowReader>(scratch_);
    int code;
    try {
      code = reader_->Open(file_.c_str());
    } catch (FileTools::Error& e) {
      throw TTrainFailure{TJobStatus::FromReadError(e)};
    }
    if (code != SUCCESS) throw TTrainFailure{TJobStatus::FromOpen(*reader_, file_, code)};
    regular_ = reader_->FileStatus(&identity_) && S_ISREG(identity_.st_mode);
    const DataSetShape& shape = reader_->Shape();
    if (shape.inputs <= 0 || !shape.first) {
      Fail(TJobCode::kMismatch, file_, "data file " + file_ + " has no input columns");
    }
    if (shape.rows <= 0) Fail(TJobCode::kBadData, file_, "data file " + file_ + " holds no items");
    // Every number takes two bytes at least: a header that declares more
    // columns than the file could hold must not size the row buffer.
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    if (!error && static_cast<unsigned long long>(shape.inputs) > size / 2) {
      Fail(TJobCode::kMalformed, file_,
           file_ + ": more input columns declared than the file holds");
    }
    inputs_ = shape.inputs;
    items_ = shape.rows;
    limit_ = LargestItemMagnitude(inputs_);
    const long long block = std::max(1LL, kStreamBlockBytes / (8LL * inputs_));
    block_ = static_cast<int>(std::min<long long>(block, items_));
    opened_ = true;
  }

  int NumInputs() const override { return inputs_; }
  // After a complete pass: where a label list first held a byte outside
  // printable ASCII, or -1.
  std::int64_t SplitLabelOffset() const { return split_label_at_; }
  long long NumItems() const override { return items_; }
  // False for a file that cannot be opened a second time to read the same
  // items (anything but a regular file).
  bool CanReadAgain() const { return regular_; }

  void Rewind() override {
    if (opened_) {
      opened_ = false;  // the first pass reads from the reader Open made
    } else {
      reader_ = std::make_unique<DataSetRowReader>(scratch_);
      int code;
      try {
        code = reader_->Open(file_.c_str());
      } catch (FileTools::Error&) {
        throw Changed();
      }
      const DataSetShape& shape = reader_->Shape();
      if (code != SUCCESS || shape.inputs != inputs_ || shape.rows != items_) throw Changed();
      CheckSameFile();
    }
    read_ = 0;
    buffer_.resize(static_cast<std::size_t>(block_) * inputs_);
  }

  const double* Next(int* count) override {
    *count = 0;
    if (read_ >= items_) return nullptr;
    const int n = static_cast<int>(std::min<long long>(block_, items_ - read_));
    try {
      for (int r = 0; r < n; ++r) {
        double* row = buffer_.data() + static_cast<std::size_t>(r) * inputs_;
        reader_->ReadRow(row, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (int j = 0; j < inputs_; ++j) {
          if (!(std::fabs(row[j]) <= limit_)) {
            Fail(TJobCode::kBadData, file_,
                 "data file " + file_ + ": item " + std::to_string(read_ + r + 1) +
                     " holds a value that is not finite or beyond " + Number(limit_, 6));
          }
        }
      }
      read_ += n;
      if (read_ == items_) reader_->Finish();
    } catch (FileTools::Error& e) {
      if (passes_ > 0) throw Changed();
      throw TTrainFailure{TJobStatus::FromReadError(e)};
    }
    if (read_ == items_) {
      // The pass read the file the first pass opened, unchanged throughout.
      CheckSameFile();
      if (passes_ == 0) split_label_at_ = reader_->SplitLabelOffset();
      ++passes_;
      reader_.reset();
    }
    *count = n;
    return buffer_.data();
  }

 private:
  TTrainFailure Changed() const {
    return {TJobStatus(TJobCode::kCannotRead, file_,
                       "data file " + file_ + " changed while it was being read")};
  }

  void CheckSameFile() const {
    if (!regular_) return;
    struct stat now {};
    if (!reader_->FileStatus(&now) || !SameFile(now, identity_)) throw Changed();
  }

  std::string file_;
  char* scratch_;
  std::unique_ptr<DataSetRowReader> reader_;
  bool opened_ = false;
  int inputs_ = 0;
  long long items_ = 0;
  double limit_ = 0;
  int block_ = 1;
  long long read_ = 0;
  int passes_ = 0;  // complete passes so far
  bool regular_ = false;
  struct stat identity_ {};  // the file the first pass opened
  std::int64_t split_label_at_ = -1;
  std::vector<double> buffer_;
};

// Holds every item as doubles, read in one pass of the file.
class TItemsLoaded {
 public:
  TItemsLoaded(TItemsFromFile& file, const std::string& name) {
    const long long count = file.NumItems() * file.NumInputs();
    // The header's row count is only a claim: never reserve more than the
    // file could hold (every number takes two bytes at least).
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    const long long most = error ? 0 : static_cast<long long>(size / 2);
    values_.reserve(static_cast<std::size_t>(std::min(count, most)));
    file.Rewind();
    int got = 0;
    while (const double* block = file.Next(&got)) {
      values_.insert(values_.end(), block, block + static_cast<std::size_t>(got) * file.NumInputs());
    }
    items_ = std::make_unique<TItemsInMemory>(values_.data(), file.NumItems(), file.NumInputs());
  }
  TTrainingItems& Items() { return *items_; }

 private:
  std::vector<double> values_;
  std::unique_ptr<TItemsInMemory> items_;
};

std::string GridText(const std::vector<int>& grid) {
  std::string text;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    if (k > 0) text += "x";
    text += std::to_string(grid[k]);
  }
  return text;
}

// The machine's memory in bytes (infinite when the system does not say).
double PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return HUGE_VAL;
  return static_cast<double>(pages) * static_cast<double>(page);
}

std::string Seconds(double s) { return Number(s, s < 10 ? 2 : 4) + " s"; }

// The map and the work of training may take --memory, and never less than
// this (--memory 0 streams the items, it does not forbid a map).
constexpr long long kLeastWorkBytes = 64LL * 1024 * 1024;

// Refuses, before it starts, work that needs more memory than that.
void CheckWorkFits(long long bytes, long long memory_bytes, const std::string& work) {
  const long long budget = std::max(memory_bytes, kLeastWorkBytes);
  if (bytes <= budget) return;
  const long long mb = 1024 * 1024;
  Fail(TJobCode::kTooLarge, "",
       work + " needs about " + std::to_string((bytes + mb - 1) / mb) +
           " MB, more than --memory allows (" + std::to_string(budget / mb) + " MB)");
}

// The topology of the settings for a grid; a refusal when it does not fit.
TMapTopology TopologyFor(const TTrainMapSettings& settings, const std::vector<int>& grid) {
  TMapTopology topology = settings.topology;
  if (settings.wrap_all) topology.wrapped.assign(grid.size(), true);
  const std::string problem = TopologyProblem(topology, grid);
  if (!problem.empty()) Fail(TJobCode::kMismatch, "", "grid " + GridText(grid) + ": " + problem);
  return topology;
}

}  // namespace

std::string QualitySummary(const TMapQuality& quality) {
  return "quantization error " + Number(quality.quantization_error, 6) + ", topographic error " +
         Number(quality.topographic_error, 6);
}

namespace {

TTrainMapResult TrainMapOrFail(const std::string& data_file, const std::string& weight_file,
                               const TTrainMapSettings& settings, std::ostream* progress) {
  if (!settings.grid.empty()) TopologyFor(settings, settings.grid);
  char scratch[kScratchSize];
  TItemsFromFile file(data_file, scratch);
  file.Open();

  const bool need_statistics = settings.grid.empty() || settings.init == TMapInit::kLinear;
  const int directions = std::max<int>(2, static_cast<int>(settings.grid.size()));
  const long long statistics_bytes =
      need_statistics ? ItemStatisticsBytes(file.NumInputs(), file.NumItems(), directions) : 0;
  CheckWorkFits(statistics_bytes, settings.memory_bytes,
                "finding the principal directions of " + std::to_string(file.NumInputs()) +
                    " inputs");
  auto check_grid = [&](const std::vector<int>& grid) {
    CheckWorkFits(TrainingBytes(grid, file.NumInputs(), settings.threads,
                                TopologyFor(settings, grid), settings.neighbourhood),
                  settings.memory_bytes,
                  "a " + GridText(grid) + " grid over " + std::to_string(file.NumInputs()) +
                      " inputs");
  };
  if (!settings.grid.empty()) check_grid(settings.grid);

  TTrainMapResult result;
  result.items = file.NumItems();
  // In double: the header's counts may claim more than 2^63 bytes.
  const double bytes = 8.0 * static_cast<double>(file.NumItems()) * file.NumInputs();
  // A file that cannot be read again is held in memory whatever the budget:
  // a second pass would wait for input that never comes.
  result.in_memory = bytes <= static_cast<double>(settings.memory_bytes) || !file.CanReadAgain();
  std::unique_ptr<TItemsLoaded> loaded;
  if (!file.CanReadAgain()) {
    const std::string refusal = "data file " + data_file + " cannot be read twice and its " +
                                std::to_string(file.NumItems()) + " items of " +
                                std::to_string(file.NumInputs()) +
                                " inputs do not fit in memory";
    if (bytes > PhysicalMemoryBytes()) Fail(TJobCode::kTooLarge, data_file, refusal);
    try {
      loaded = std::make_unique<TItemsLoaded>(file, data_file);
    } catch (const std::bad_alloc&) {
      Fail(TJobCode::kTooLarge, data_file, refusal);
    }
  } else if (result.in_memory) {
    loaded = std::make_unique<TItemsLoaded>(file, data_file);
  }
  TTrainingItems& items = result.in_memory ? loaded->Items() : file;

  // A streamed file's items are checked by whichever pass comes first (the
  // statistics or the random initialisation), before any training.
  TItemStatistics statistics;
  if (need_statistics) statistics = ComputeItemStatistics(items, directions);
  result.grid = settings.grid.empty() ? DefaultGridSizes(statistics) : settings.grid;
  if (settings.grid.empty()) check_grid(result.grid);

  TKohonenNetwork net(items.NumInputs(), static_cast<int>(result.grid.size()),
                      result.grid.data());
  net.SetTopology(TopologyFor(settings, result.grid));
  if (settings.init == TMapInit::kLinear) {
    InitializeLinear(net, statistics);
  } else {
    InitializeRandom(net, items, settings.seed);
  }

  TTrainingSchedule schedule;
  schedule.epochs = settings.epochs;
  schedule.threads = settings.threads;
  schedule.neighbourhood = settings.neighbourhood;
  if (settings.radius_given) {
    schedule.radius_start = settings.radius_start;
    schedule.radius_end = settings.radius_end;
  } else {
    schedule.radius_start = *std::max_element(result.grid.begin(), result.grid.end()) / 2.0;
    schedule.radius_end = 1.0;
  }
  const auto start = std::chrono::steady_clock::now();
  if (progress != nullptr) {
    schedule.progress = [&](const TEpochReport& report) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double left = elapsed / report.epoch * (report.epochs - report.epoch);
      *progress << "\rMaptrain: " << GridText(result.grid) << " grid, epoch " << report.epoch
                << "/" << report.epochs << ", radius " << Number(report.radius, 4)
                << ", quantization error " << Number(report.quantization_error, 6) << ", "
                << Seconds(elapsed) << " elapsed, " << Seconds(left) << " left\x1b[K"
                << std::flush;
    };
  }
  TrainBatch(net, items, schedule);
  if (progress != nullptr) *progress << "\n" << std::flush;
  result.quality = MeasureMap(net, items, settings.threads);
  result.split_label_at = file.SplitLabelOffset();  // every item has been read by now

  try {
    SaveNetwork(scratch, weight_file.c_str(), &net, nullptr);
  } catch (FileTools::Error& e) {
    throw TTrainFailure{TJobStatus::FromWriteError(e)};
  }
  return result;
}

}  // namespace

TJobStatus TrainMapFile(const std::string& data_file, const std::string& weight_file,
                        const TTrainMapSettings& settings, std::ostream* progress,
                        TTrainMapResult* result) {
  try {
    *result = TrainMapOrFail(data_file, weight_file, settings, progress);
  } catch (const TTrainFailure& failure) {
    return failure.status;
  }
  return TJobStatus();
}
