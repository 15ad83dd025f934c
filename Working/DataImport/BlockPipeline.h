// Rows in blocks: filled in order by one thread, worked on by several at
// once, and handed back in the order they were filled. The jobs of
// Mapimport and Mapexport read rows on the calling thread, format them on
// every thread and write them, in order, on the calling thread again, so
// that the output is the same for any number of threads.
//
//   BlockPipeline<Block> blocks(threads, work, done);
//   while (rows left) {
//     Block& block = blocks.Fill();   // may run work() or done() first
//     ... fill block ...
//     blocks.Push();
//   }
//   blocks.Drain();                   // every block worked and done
//
// work(block) runs on any of the threads, the calling one among them (it
// works while it would otherwise wait); done(block) runs on the calling
// thread only, for one block after the other in the order of Push. Only a
// few blocks are in flight, so memory does not grow with the rows. A
// failure thrown by done() leaves Fill or Drain; the workers stop when the
// pipeline is destroyed (after finishing the block each is working on).
// work() must not throw.
#ifndef MAPTAG_WORKING_DATAIMPORT_BLOCKPIPELINE_H_
#define MAPTAG_WORKING_DATAIMPORT_BLOCKPIPELINE_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Numbers in a block of rows, about: enough to make the threads' hand-over
// rare, few enough to keep the blocks in flight small.
constexpr int kPipelineBlockNumbers = 8192;

template <class Block>
class BlockPipeline {
 public:
  // At most this many blocks are in flight, whatever the threads.
  static constexpr int kMaxBlocks = 8;

  BlockPipeline(int threads, std::function<void(Block&)> work, std::function<void(Block&)> done)
      : work_(std::move(work)),
        done_(std::move(done)),
        slots_(threads <= 1 ? 1 : static_cast<std::size_t>(std::min(2 * threads, kMaxBlocks))) {
    threads = std::clamp(threads, 1, kMaxBlocks);
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~BlockPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // The next block to fill, in order (its contents are those it had when
  // it was last done, for reuse).
  Block& Fill() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (HandBack(lock)) continue;
      if (pushed_ - first_ < slots_.size()) break;
      WaitOrWork(lock);
    }
    return slots_[pushed_ % slots_.size()].block;
  }
  // The block from Fill is full: it may be worked on.
  void Push() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pushed_;
    }
    ready_.notify_one();
  }
  // Works and hands back every block pushed.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (first_ < pushed_) {
      if (HandBack(lock)) continue;
      WaitOrWork(lock);
    }
  }

 private:
  struct Slot {
    Block block;
    bool worked = false;
  };

  // Hands the oldest block to done() when it has been worked on.
  bool HandBack(std::unique_lock<std::mutex>& lock) {
    if (first_ == pushed_) return false;
    Slot& slot = slots_[first_ % slots_.size()];
    if (!slot.worked) return false;
    lock.unlock();
    done_(slot.block);
    lock.lock();
    slot.worked = false;
    ++first_;
    return true;
  }
  // Works on the next pushed block nobody has taken, or waits for a block
  // to be worked on.
  void WaitOrWork(std::unique_lock<std::mutex>& lock) {
    if (taken_ < pushed_) {
      RunOne(lock);
    } else {
      worked_.wait(lock);
    }
  }
  void RunOne(std::unique_lock<std::mutex>& lock) {
    Slot& slot = slots_[taken_++ % slots_.size()];
    lock.unlock();
    work_(slot.block);
    lock.lock();
    slot.worked = true;
    worked_.notify_all();
  }
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return stop_ || taken_ < pushed_; });
      if (stop_) return;
      RunOne(lock);
    }
  }

  std::function<void(Block&)> work_;
  std::function<void(Block&)> done_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;   // a block was pushed, or stop
  std::condition_variable worked_;  // a block was worked on
  std::size_t first_ = 0;   // the oldest block not yet handed back
  std::size_t taken_ = 0;   // blocks taken for work
  std::size_t pushed_ = 0;  // blocks pushed
  bool stop_ = false;
};

#endif  // MAPTAG_WORKING_DATAIMPORT_BLOCKPIPELINE_H_
