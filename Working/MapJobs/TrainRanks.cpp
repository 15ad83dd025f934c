#include "Working/MapJobs/TrainRanks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <exception>
#include <utility>

#include "Working/MapJobs/TrainFailure.h"
#include "Working/MapJobs/TrainMap.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// Runs step; its failure, if it failed as a training step fails.
std::exception_ptr TryStep(const std::function<void()>& step) {
  try {
    step();
  } catch (const TTrainMapError&) {
    return std::current_exception();
  } catch (const TOtherRankFailed&) {
    return std::current_exception();
  }
  return nullptr;
}

// Every rank calls this with its own outcome: returns when no rank failed;
// rethrows on the lowest failed rank; throws TOtherRankFailed on the others.
void AgreeOnFailure(TRankGroup& group, const std::exception_ptr& failure) {
  std::int64_t first = failure ? group.Rank() : INT64_MAX;
  group.MinAll(&first, 1);
  if (first == INT64_MAX) return;
  if (first == group.Rank()) std::rethrow_exception(failure);
  throw TOtherRankFailed();
}

// Whole numbers summed over the ranks beside the exact sums.
struct TCounts {
  long long* values;
  std::size_t count;
};

// The sums over all ranks of what step adds to exact and counts. The
// exact sums' windows must be the same on every rank before (as they are
// after every reduction, and when they are new). When step widened no
// window on any rank, one reduction carries the outcome, the counts and
// the digits of the sums up to kInlineWords words (copied into it); larger
// sums are added up where they are, one more reduction each. When a window
// was widened, the ranks agree on the windows and sum the digits again.
void SumTogether(TRankGroup& group, const std::function<void()>& step,
                 const std::vector<TExactSums*>& exact, const std::vector<TCounts>& counts) {
  constexpr std::size_t kInlineWords = std::size_t{1} << 17;
  std::vector<std::pair<int, int>> before;
  std::vector<bool> inline_words;
  std::size_t words = 2;
  for (TExactSums* e : exact) {
    before.emplace_back(e->Low(), e->Digits());
    inline_words.push_back(e->Words().size() <= kInlineWords);
    if (inline_words.back()) words += e->Words().size();
  }
  for (const TCounts& c : counts) words += c.count;
  const std::exception_ptr failure = TryStep(step);
  MarkPhase(group.Rank(), "step");
  bool widened = false;
  for (std::size_t k = 0; k < exact.size(); ++k) {
    widened = widened || before[k] != std::make_pair(exact[k]->Low(), exact[k]->Digits());
  }
  const bool agreed = !failure && !widened;
  // [failed ranks, ranks that widened a window, digits..., counts...], in
  // storage kept from call to call (a message in fresh memory costs its
  // page faults every epoch).
  thread_local std::vector<std::int64_t> message;
  message.assign(words, 0);
  message[0] = failure ? 1 : 0;
  message[1] = !failure && widened ? 1 : 0;
  std::size_t at = 2;
  for (std::size_t k = 0; k < exact.size(); ++k) {
    if (agreed) exact[k]->Normalise();
    if (!inline_words[k]) continue;
    if (agreed) std::copy(exact[k]->Words().begin(), exact[k]->Words().end(), message.begin() + at);
    at += static_cast<std::size_t>(before[k].second) * exact[k]->Count();
  }
  for (const TCounts& c : counts) {
    if (!failure) std::copy(c.values, c.values + c.count, message.begin() + at);
    at += c.count;
  }
  group.SumAll(message.data(), message.size());
  if (message[0] > 0) AgreeOnFailure(group, failure);
  const bool same_windows = message[1] == 0;
  at = 2;
  for (std::size_t k = 0; k < exact.size(); ++k) {
    if (!inline_words[k]) {
      if (same_windows) group.SumAll(exact[k]->Words().data(), exact[k]->Words().size());
    } else {
      const std::size_t n = static_cast<std::size_t>(before[k].second) * exact[k]->Count();
      if (same_windows) std::copy(message.begin() + at, message.begin() + at + n, exact[k]->Words().begin());
      at += n;
    }
    if (same_windows) exact[k]->Normalise();
  }
  for (const TCounts& c : counts) {
    std::copy(message.begin() + at, message.begin() + at + c.count, c.values);
    at += c.count;
  }
  if (same_windows) return;
  MarkPhase(group.Rank(), "widened");
  // One window for each sum: the lowest bit and the end any rank needs
  // (ranks that added nothing to it have none), then its digits summed.
  std::vector<std::int64_t> windows;
  for (TExactSums* e : exact) {
    const bool any = e->Digits() > 0;
    windows.push_back(any ? e->Low() : INT64_MAX);
    windows.push_back(any ? -(e->Low() + 32LL * e->Digits()) : INT64_MAX);
  }
  group.MinAll(windows.data(), windows.size());
  for (std::size_t k = 0; k < exact.size(); ++k) {
    if (windows[2 * k] == INT64_MAX) continue;  // nothing anywhere
    const int low = static_cast<int>(windows[2 * k]);
    exact[k]->SetWindow(low, static_cast<int>((-windows[2 * k + 1] - low) / 32));
    exact[k]->Normalise();
    group.SumAll(exact[k]->Words().data(), exact[k]->Words().size());
    exact[k]->Normalise();
  }
}

}  // namespace

void RunTogether(TRankGroup& group, const std::function<void()>& step) {
  AgreeOnFailure(group, TryStep(step));
}

void SumTogether(TRankGroup& group, const std::function<void()>& step, TWinnerSums& sums) {
  SumTogether(group, step, {&sums.sums, &sums.distance},
              {{sums.counts.data(), sums.counts.size()}, {&sums.items, 1}});
}

void SumTogether(TRankGroup& group, const std::function<void()>& step, TMapQualitySums& sums) {
  SumTogether(group, step, {&sums.distance}, {{&sums.apart, 1}, {&sums.items, 1}});
}

void RankShare(long long total, int rank, int ranks, long long* first, long long* count) {
  const long long base = total / ranks;
  const long long extra = total % ranks;
  *first = base * rank + std::min<long long>(rank, extra);
  *count = base + (rank < extra ? 1 : 0);
}

void BroadcastCodebook(TRankGroup& group, TKohonenNetwork& net) {
  int stride = 0;
  // The codebook in place (TKohonenNetwork::Codebook), written here.
  double* codebook = const_cast<double*>(net.Codebook(&stride));
  const int inputs = net.NumInputs();
  const int cells = net.NumCells();
  std::vector<double> book(static_cast<std::size_t>(cells) * inputs);
  for (int c = 0; c < cells; ++c) {
    const double* row = codebook + static_cast<std::size_t>(c) * stride;
    std::copy(row, row + inputs, book.begin() + static_cast<std::size_t>(c) * inputs);
  }
  group.Broadcast(book.data(), book.size());
  for (int c = 0; c < cells; ++c) {
    std::copy(book.begin() + static_cast<std::size_t>(c) * inputs,
              book.begin() + static_cast<std::size_t>(c + 1) * inputs,
              codebook + static_cast<std::size_t>(c) * stride);
  }
}

// The requests of TItemsFromRanks: the next block of the items, from
// their first (a new pass) or after the last one sent; the end. The answer
// is a block's item count (0: no more), then its values.
namespace {
constexpr double kFirstBlock = 0;
constexpr double kNextBlock = 1;
constexpr double kDone = -1;
}  // namespace

TItemsFromRanks::~TItemsFromRanks() {
  for (int r = 1; r < group_.Ranks(); ++r) group_.Send(r, &kDone, 1);
}

void TItemsFromRanks::Rewind() {
  own_.Rewind();
  from_ = 0;
  fresh_ = true;
}

const double* TItemsFromRanks::Next(int* count) {
  if (from_ == 0) {
    if (const double* block = own_.Next(count); block != nullptr && *count > 0) return block;
    from_ = 1;
    fresh_ = true;
  }
  for (; from_ < group_.Ranks(); ++from_, fresh_ = true) {
    group_.Send(from_, fresh_ ? &kFirstBlock : &kNextBlock, 1);
    fresh_ = false;
    double items = 0;
    group_.Receive(from_, &items, 1);
    if (items == 0) continue;
    block_.resize(static_cast<std::size_t>(items) * NumInputs());
    group_.Receive(from_, block_.data(), block_.size());
    *count = static_cast<int>(items);
    return block_.data();
  }
  *count = 0;
  return nullptr;
}

void ServeItems(TRankGroup& group, TTrainingItems& items) {
  // Pieces of a block at most this many values: one message of a few
  // hundred kilobytes moves faster than a large one, and rank 0's buffer
  // stays small and warm.
  constexpr std::size_t kPieceValues = 1 << 15;
  const std::size_t inputs = static_cast<std::size_t>(items.NumInputs());
  const std::size_t piece_items =
      std::max<std::size_t>(1, kPieceValues / std::max<std::size_t>(inputs, 1));
  const double* block = nullptr;
  int got = 0;
  int sent = 0;
  for (;;) {
    double request = kDone;
    group.Receive(0, &request, 1);
    if (request == kDone) return;
    if (request == kFirstBlock) {
      items.Rewind();
      block = nullptr;
      got = sent = 0;
    }
    if (sent == got) {
      block = items.Next(&got);
      if (block == nullptr) got = 0;
      sent = 0;
    }
    const std::size_t count =
        std::min<std::size_t>(piece_items, static_cast<std::size_t>(got - sent));
    const double items_sent = static_cast<double>(count);
    group.Send(0, &items_sent, 1);
    if (count > 0) group.Send(0, block + static_cast<std::size_t>(sent) * inputs, count * inputs);
    sent += static_cast<int>(count);
  }
}

std::unique_ptr<TItemsLoaded> LoadPartByBytes(TRankGroup& group, TItemsFromFiles& file) {
  TItemsFromFiles::TBytePart part;
  const bool read = file.ReadBytePart(group.Rank(), group.Ranks(), &part);
  MarkPhase(group.Rank(), "read");
  // [parts that failed, each part's rows]
  std::vector<std::int64_t> rows(static_cast<std::size_t>(group.Ranks()) + 1, 0);
  rows[0] = read ? 0 : 1;
  rows[static_cast<std::size_t>(group.Rank()) + 1] = part.rows;
  group.SumAll(rows.data(), rows.size());
  long long first = 0;
  long long total = 0;
  for (int r = 0; r < group.Ranks(); ++r) {
    if (r < group.Rank()) first += rows[r + 1];
    total += rows[r + 1];
  }
  if (rows[0] != 0 || total != file.TotalItems()) {
    MarkPhase(group.Rank(), "bytes-refused");
    return nullptr;
  }
  MarkPhase(group.Rank(), "bytes");
  file.SelectAt(first, part.rows, part.start, part.end);
  file.NoteSplitLabel(part.split_label_at);
  return std::make_unique<TItemsLoaded>(std::move(part.values), part.rows, file.NumInputs());
}

void MarkPhase(int rank, const char* what) {
  static const bool on = std::getenv("MAPTAG_PHASE_TIMES") != nullptr;
  if (!on) return;
  timespec wall{};
  timespec cpu{};
  clock_gettime(CLOCK_MONOTONIC, &wall);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::fprintf(stderr, "phase %d %s %.4f %.4f\n", rank, what, wall.tv_sec + wall.tv_nsec * 1e-9,
               cpu.tv_sec + cpu.tv_nsec * 1e-9);
}
