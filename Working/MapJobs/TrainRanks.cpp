#include "Working/MapJobs/TrainRanks.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <exception>

#include "Working/MapJobs/TrainFailure.h"
#include "Working/MapJobs/TrainMap.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

void RunTogether(TRankGroup& group, const std::function<void()>& step) {
  std::exception_ptr failure;
  try {
    step();
  } catch (const TTrainMapError&) {
    failure = std::current_exception();
  } catch (const TOtherRankFailed&) {
    failure = std::current_exception();
  }
  std::int64_t first = failure ? group.Rank() : INT64_MAX;
  group.MinAll(&first, 1);
  if (first == INT64_MAX) return;
  if (first == group.Rank()) std::rethrow_exception(failure);
  throw TOtherRankFailed();
}

void RankShare(long long total, int rank, int ranks, long long* first, long long* count) {
  const long long base = total / ranks;
  const long long extra = total % ranks;
  *first = base * rank + std::min<long long>(rank, extra);
  *count = base + (rank < extra ? 1 : 0);
}

void SumOverRanks(TRankGroup& group, TExactSums& sums) {
  // One window for all: the lowest bit and the end any rank needs (ranks
  // that added nothing have none).
  const bool any = sums.Digits() > 0;
  std::int64_t window[2] = {any ? sums.Low() : INT64_MAX,
                            any ? -(sums.Low() + 32LL * sums.Digits()) : INT64_MAX};
  group.MinAll(window, 2);
  if (window[0] == INT64_MAX) return;  // nothing anywhere
  const int low = static_cast<int>(window[0]);
  sums.SetWindow(low, static_cast<int>((-window[1] - low) / 32));
  sums.Normalise();
  group.SumAll(sums.Words().data(), sums.Words().size());
  sums.Normalise();
}

void SumOverRanks(TRankGroup& group, TWinnerSums& sums) {
  SumOverRanks(group, sums.sums);
  SumOverRanks(group, sums.distance);
  std::vector<std::int64_t> counts(sums.counts.begin(), sums.counts.end());
  counts.push_back(sums.items);
  group.SumAll(counts.data(), counts.size());
  sums.items = counts.back();
  std::copy(counts.begin(), counts.end() - 1, sums.counts.begin());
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

void SumOverRanks(TRankGroup& group, TMapQualitySums& sums) {
  SumOverRanks(group, sums.distance);
  std::int64_t counts[2] = {sums.apart, sums.items};
  group.SumAll(counts, 2);
  sums.apart = counts[0];
  sums.items = counts[1];
}
