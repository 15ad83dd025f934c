#include "Working/MapJobs/WinnerPipeline.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/NeuralNets/WinnerSearch.h"

// Two locks, always taken in this order when both are needed: the file
// (read_mutex_), which one thread at a time reads from, and the batch
// bookkeeping (order_mutex_): the free buffers and the finished batches
// waiting for their turn. The in-order step runs outside both, by one
// thread at a time (handing_).
namespace {

constexpr long long kNoFailure = LLONG_MAX;

class Pipeline {
 public:
  Pipeline(DataSetRowReader& reader, const TWinnerSearch& search, int threads,
           const TBatchSteps& steps)
      : reader_(reader), search_(search), steps_(steps), rows_(reader.Shape().rows) {
    const long long batches = (rows_ + kBatchItems - 1) / kBatchItems;
    threads_ = static_cast<int>(std::max(1LL, std::min<long long>(threads, batches)));
    const std::size_t items =
        static_cast<std::size_t>(std::min<long long>(kBatchItems, std::max(rows_, 1LL)));
    const std::size_t width = static_cast<std::size_t>(search.NumInputs());
    for (int i = 0; i < threads_ + 2; ++i) {
      auto batch = std::make_unique<TItemBatch>();
      batch->inputs.assign(items * width, 0.0);
      batch->winners.assign(items, -1);
      if (steps.read_labels) batch->labels.resize(items);
      free_.push_back(batch.get());
      pool_.push_back(std::move(batch));
    }
  }

  long long Run() {
    std::vector<std::thread> helpers;
    try {
      for (int i = 1; i < threads_; ++i) helpers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the work and its result stay the same.
    }
    Work();
    for (std::thread& t : helpers) t.join();
    if (syntax_error_) throw *syntax_error_;
    if (step_error_) std::rethrow_exception(step_error_);
    const long long failure = first_failure_.load();
    return failure == kNoFailure ? -1 : failure;
  }

 private:
  void Work() {
    for (;;) {
      TItemBatch* batch = TakeFreeBatch();
      if (batch == nullptr) return;
      if (!Read(batch)) {
        Release(batch);
        return;
      }
      Process(batch);
      Hand(batch);
    }
  }

  // A free buffer, or null once there is nothing more to read.
  TItemBatch* TakeFreeBatch() {
    std::unique_lock<std::mutex> lock(order_mutex_);
    order_ready_.wait(lock, [this] { return !free_.empty() || reading_over_.load(); });
    if (reading_over_.load()) return nullptr;
    TItemBatch* batch = free_.back();
    free_.pop_back();
    return batch;
  }

  void Release(TItemBatch* batch) {
    std::lock_guard<std::mutex> lock(order_mutex_);
    free_.push_back(batch);
    order_ready_.notify_all();
  }

  // Reads the next batch; false when there was nothing left or reading
  // failed.
  bool Read(TItemBatch* batch) {
    std::lock_guard<std::mutex> lock(read_mutex_);
    if (reading_over_.load()) return false;
    batch->first_row = next_row_;
    batch->count = static_cast<int>(std::min<long long>(kBatchItems, rows_ - next_row_));
    batch->searched = false;
    const std::size_t width = static_cast<std::size_t>(search_.NumInputs());
    bool failed = false;
    try {
      for (int k = 0; k < batch->count; ++k) {
        TLabelList* labels = nullptr;
        if (steps_.read_labels) {
          labels = &batch->labels[static_cast<std::size_t>(k)];
          labels->Clear();
        }
        reader_.ReadRow(batch->inputs.data() + k * width, nullptr, nullptr, nullptr, labels,
                        nullptr);
      }
      next_row_ += batch->count;
      if (next_row_ == rows_) reader_.Finish();
    } catch (FileTools::Error& e) {
      syntax_error_.emplace(e);
      stopped_.store(true);
      failed = true;
    } catch (...) {
      Fail(std::current_exception());
      failed = true;
    }
    if (failed || next_row_ == rows_) EndReading();
    return !failed && batch->count > 0;
  }

  void EndReading() {
    std::lock_guard<std::mutex> lock(order_mutex_);
    reading_over_.store(true);
    order_ready_.notify_all();
  }

  void Fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(order_mutex_);
    if (!step_error_) step_error_ = error;
    stopped_.store(true);
  }

  // Winners and the per-batch step, unless the run has failed before this
  // batch.
  void Process(TItemBatch* batch) {
    if (stopped_.load() || batch->first_row > first_failure_.load()) return;
    const std::size_t width = static_cast<std::size_t>(search_.NumInputs());
    search_.FindMany(batch->inputs.data(), batch->count, width, batch->winners.data(), nullptr);
    for (int k = 0; k < batch->count; ++k) {
      if (batch->winners[static_cast<std::size_t>(k)] < 0) {
        NoteFailure(batch->first_row + k);
        return;
      }
    }
    try {
      if (steps_.after_search) steps_.after_search(*batch);
      batch->searched = true;
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  void NoteFailure(long long row) {
    long long seen = first_failure_.load();
    while (row < seen && !first_failure_.compare_exchange_weak(seen, row)) {
    }
  }

  // Queues a finished batch and, unless another thread is at it, hands every
  // batch that is due to the in-order step.
  void Hand(TItemBatch* batch) {
    std::unique_lock<std::mutex> lock(order_mutex_);
    finished_.emplace(batch->first_row, batch);
    if (handing_) return;
    handing_ = true;
    for (;;) {
      const auto due = finished_.find(next_hand_row_);
      if (due == finished_.end()) break;
      TItemBatch* next = due->second;
      finished_.erase(due);
      lock.unlock();
      if (next->searched && !stopped_.load() &&
          next->first_row + next->count <= first_failure_.load() && steps_.in_order) {
        try {
          steps_.in_order(*next);
        } catch (...) {
          Fail(std::current_exception());
        }
      }
      lock.lock();
      next_hand_row_ += next->count;
      free_.push_back(next);
      order_ready_.notify_all();
    }
    handing_ = false;
  }

  DataSetRowReader& reader_;
  const TWinnerSearch& search_;
  const TBatchSteps& steps_;
  const long long rows_;
  int threads_ = 1;
  std::vector<std::unique_ptr<TItemBatch>> pool_;

  std::mutex read_mutex_;
  long long next_row_ = 0;                     // under read_mutex_
  std::optional<FileTools::Error> syntax_error_;  // under read_mutex_

  std::mutex order_mutex_;
  std::condition_variable order_ready_;
  std::vector<TItemBatch*> free_;                // under order_mutex_
  std::map<long long, TItemBatch*> finished_;    // by first row; under order_mutex_
  long long next_hand_row_ = 0;                  // under order_mutex_
  bool handing_ = false;                         // under order_mutex_
  std::exception_ptr step_error_;                // under order_mutex_

  std::atomic<bool> reading_over_{false};
  std::atomic<bool> stopped_{false};  // a step failed or the file is malformed
  std::atomic<long long> first_failure_{kNoFailure};
};

}  // namespace

long long RunWinnerPipeline(DataSetRowReader& reader, const TWinnerSearch& search, int threads,
                            const TBatchSteps& steps) {
  Pipeline pipeline(reader, search, threads, steps);
  return pipeline.Run();
}

void SkipAllRows(DataSetRowReader& reader) {
  const int rows = reader.Shape().rows;
  for (int row = 0; row < rows; ++row) {
    reader.ReadRow(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  reader.Finish();
}
