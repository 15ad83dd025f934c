#include "Working/MapJobs/TrainMap.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <cmath>
#include <memory>
#include <new>
#include <ostream>
#include <system_error>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkWriter.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/TrainCheckpoint.h"
#include "Working/MapJobs/TrainFailure.h"
#include "Working/MapJobs/TrainItems.h"
#include "Working/MapJobs/TrainRanks.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

std::string Number(double value, int digits) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  return std::string(text, result.ptr);
}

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
  throw TTrainMapError(TJobCode::kTooLarge, "",
                       work + " needs about " + std::to_string((bytes + mb - 1) / mb) +
                           " MB, more than --memory allows (" + std::to_string(budget / mb) +
                           " MB)");
}

// The topology of the settings for a grid; a refusal when it does not fit.
TMapTopology TopologyFor(const TTrainMapSettings& settings, const std::vector<int>& grid) {
  TMapTopology topology = settings.topology;
  if (settings.wrap_all) topology.wrapped.assign(grid.size(), true);
  const std::string problem = TopologyProblem(topology, grid);
  if (!problem.empty()) {
    throw TTrainMapError(TJobCode::kMismatch, "", "grid " + GridText(grid) + ": " + problem);
  }
  return topology;
}

// A network for the grid, shaped by the settings' topology.
std::unique_ptr<TKohonenNetwork> NewMap(const TTrainMapSettings& settings, int inputs,
                                        const std::vector<int>& grid) {
  auto net = std::make_unique<TKohonenNetwork>(inputs, static_cast<int>(grid.size()), grid.data());
  net->SetTopology(TopologyFor(settings, grid));
  return net;
}

// The options that shape the map, as a checkpoint records them: a run
// resumes only with the same.
std::string CheckpointOptions(const TTrainMapSettings& settings, const std::vector<int>& grid) {
  std::string text = "grid " + GridText(grid) + " epochs " + std::to_string(settings.epochs);
  text += settings.radius_given
              ? " radius " + Number(settings.radius_start, 17) + ":" + Number(settings.radius_end, 17)
              : " radius default";
  text += settings.init == TMapInit::kLinear ? " init linear"
                                             : " init random seed " + std::to_string(settings.seed);
  // The shape and the kernel, when not the flat rectangular Gaussian.
  const TMapTopology topology = TopologyFor(settings, grid);
  if (topology.shape == TGridShape::kHexagonal) text += " hexagonal";
  for (std::size_t k = 0; k < grid.size(); ++k) {
    if (topology.Wraps(static_cast<int>(k))) text += " wrapped " + std::to_string(k);
  }
  static const char* const kKernels[] = {"gaussian", "bubble", "cutgaussian", "epanechnikov"};
  if (settings.neighbourhood != TNeighbourhood::kGaussian) {
    text += std::string(" ") + kKernels[static_cast<int>(settings.neighbourhood)];
  }
  return text;
}

TCheckpoint MakeCheckpoint(const TTrainMapSettings& settings, const TItemsFromFiles& file,
                           const std::vector<int>& grid, int epochs_done,
                           const std::vector<double>& totals, TKohonenNetwork& net) {
  TCheckpoint checkpoint;
  checkpoint.options = CheckpointOptions(settings, grid);
  checkpoint.items = file.TotalItems();
  checkpoint.inputs = file.NumInputs();
  checkpoint.epochs_done = epochs_done;
  checkpoint.grid = grid;
  checkpoint.totals = totals;
  int stride = 0;
  const double* book = net.Codebook(&stride);
  for (int c = 0; c < net.NumCells(); ++c) {
    checkpoint.codebook.insert(checkpoint.codebook.end(), book + static_cast<std::size_t>(c) * stride,
                               book + static_cast<std::size_t>(c) * stride + checkpoint.inputs);
  }
  return checkpoint;
}

void SetCodebook(TKohonenNetwork& net, const std::vector<double>& values) {
  int stride = 0;
  double* book = const_cast<double*>(net.Codebook(&stride));
  const int inputs = net.NumInputs();
  for (int c = 0; c < net.NumCells(); ++c) {
    std::copy(values.begin() + static_cast<std::size_t>(c) * inputs,
              values.begin() + static_cast<std::size_t>(c + 1) * inputs,
              book + static_cast<std::size_t>(c) * stride);
  }
}

}  // namespace

std::string QualitySummary(const TMapQuality& quality) {
  return "quantization error " + Number(quality.quantization_error, 6) + ", topographic error " +
         Number(quality.topographic_error, 6);
}

namespace {

TTrainMapResult TrainMapOrFail(const std::vector<std::string>& data_files,
                               const std::string& weight_file, const TTrainMapSettings& settings,
                               std::ostream* progress, TRankGroup* group) {
  // Each step that can fail runs on every rank in agreement (see
  // TrainRanks.h); alone, it just runs.
  const auto together = [&](const std::function<void()>& step) {
    if (group != nullptr) {
      RunTogether(*group, step);
    } else {
      step();
    }
  };
  // A step that adds up sums, then the sums over all ranks.
  const auto sum_together = [&](const std::function<void()>& step, auto& sums) {
    if (group != nullptr) {
      SumTogether(*group, step, sums);
    } else {
      step();
    }
  };
  const bool lead = group == nullptr || group->Rank() == 0;
  // Phase times for measuring (MarkPhase): this rank.
  const int rank_id = group == nullptr ? 0 : group->Rank();
  MarkPhase(rank_id, "job");
  // A given grid's topology is checked before anything is read.
  together([&] {
    if (!settings.grid.empty()) TopologyFor(settings, settings.grid);
  });
  const bool shared = group != nullptr && group->Ranks() > 1;
  char scratch[kScratchSize];
  TItemsFromFiles file(data_files, scratch);
  together([&] { file.Open(); });
  const std::string& data_file = file.FirstFile();

  const bool need_statistics = settings.grid.empty() || settings.init == TMapInit::kLinear;
  const int directions = std::max<int>(2, static_cast<int>(settings.grid.size()));
  auto check_grid = [&](const std::vector<int>& grid) {
    CheckWorkFits(TrainingBytes(grid, file.NumInputs(), settings.threads,
                                TopologyFor(settings, grid), settings.neighbourhood),
                  settings.memory_bytes,
                  "a " + GridText(grid) + " grid over " + std::to_string(file.NumInputs()) +
                      " inputs");
  };
  together([&] {
    const long long statistics_bytes =
        need_statistics ? ItemStatisticsBytes(file.NumInputs(), file.TotalItems(), directions)
                        : 0;
    CheckWorkFits(statistics_bytes, settings.memory_bytes,
                  "finding the principal directions of " + std::to_string(file.NumInputs()) +
                      " inputs");
    if (!settings.grid.empty()) check_grid(settings.grid);
  });
  if (group != nullptr) {
    long long first = 0;
    long long count = 0;
    RankShare(file.TotalItems(), group->Rank(), group->Ranks(), &first, &count);
    file.Select(first, count);
  }

  TTrainMapResult result;
  result.items = file.TotalItems();
  // What holding items in memory takes: their inputs and each item's last
  // winner, from which the next epoch's search starts. In double: the
  // header's counts may claim more than 2^63 bytes.
  const auto held_bytes = [&](long long items) {
    return static_cast<double>(items) * (8.0 * file.NumInputs() + sizeof(int));
  };
  const double bytes = held_bytes(file.NumItems());
  // A file that cannot be read again is held in memory whatever the budget:
  // a second pass would wait for input that never comes.
  result.in_memory = bytes <= static_cast<double>(settings.memory_bytes) || !file.CanReadAgain();
  std::unique_ptr<TItemsLoaded> loaded;
  // One data file shared by ranks that all hold their items in memory:
  // each rank reads only its part of the bytes when the cuts can be proved.
  const long long largest_share = (file.TotalItems() + (shared ? group->Ranks() : 1) - 1) /
                                  (shared ? group->Ranks() : 1);
  if (shared && data_files.size() == 1 && file.CanReadAgain() &&
      held_bytes(largest_share) <= static_cast<double>(settings.memory_bytes)) {
    loaded = LoadPartByBytes(*group, file);
  }
  together([&] {
    if (!file.CanReadAgain()) {
      const std::string refusal = "data file " + data_file + " cannot be read twice and its " +
                                  std::to_string(file.NumItems()) + " items of " +
                                  std::to_string(file.NumInputs()) +
                                  " inputs do not fit in memory";
      if (bytes > PhysicalMemoryBytes()) {
        throw TTrainMapError(TJobCode::kTooLarge, data_file, refusal);
      }
      try {
        loaded = std::make_unique<TItemsLoaded>(file);
      } catch (const std::bad_alloc&) {
        throw TTrainMapError(TJobCode::kTooLarge, data_file, refusal);
      }
    } else if (result.in_memory && !loaded) {
      loaded = std::make_unique<TItemsLoaded>(file);
    }
  });
  TTrainingItems& items = result.in_memory ? loaded->Items() : file;
  MarkPhase(rank_id, "loaded");

  // The start: from all the items in order, on the first rank, whose share
  // comes first, then the others' (sent by their ranks, or read from the
  // files); the grid and the codebook
  // then go to every rank. A streamed file's items are checked by
  // whichever pass comes first (the statistics or the random
  // initialisation), before any training.
  std::unique_ptr<TKohonenNetwork> net;
  // A resumed run takes the grid and the codebook from the checkpoint.
  TCheckpoint resumed;
  const bool resuming = !settings.resume.empty();
  if (resuming) {
    together([&] {
      resumed = ReadCheckpoint(settings.resume);
      if (resumed.options != CheckpointOptions(settings, resumed.grid) ||
          (!settings.grid.empty() && resumed.grid != settings.grid)) {
        throw TTrainMapError(TJobCode::kMismatch, settings.resume,
                             settings.resume + ": was saved by a run with other options (" +
                             resumed.options + ")");
      }
      if (resumed.items != file.TotalItems() || resumed.inputs != file.NumInputs()) {
        throw TTrainMapError(TJobCode::kMismatch, settings.resume,
                             settings.resume + ": was saved by a run on other data");
      }
    });
    result.grid = resumed.grid;
    net = NewMap(settings, file.NumInputs(), result.grid);
    SetCodebook(*net, resumed.codebook);
  }
  // When every rank holds its share in memory, the other ranks send theirs
  // to the first for the start instead of it reading them from the files.
  std::int64_t all_in_memory = result.in_memory ? 1 : 0;
  if (shared && !resuming) group->MinAll(&all_in_memory, 1);
  together([&] {
    if (resuming) return;
    if (!lead) {
      if (all_in_memory != 0) ServeItems(*group, items);
      return;
    }
    // Shared items: this rank's share (the first) and the rest, from the
    // other ranks or from the files.
    std::unique_ptr<TItemsFromRanks> from_ranks;
    if (shared && all_in_memory != 0) {
      from_ranks = std::make_unique<TItemsFromRanks>(*group, items, file.TotalItems());
    }
    char rest_scratch[kScratchSize];
    TItemsFromFiles rest(data_files, rest_scratch);
    if (shared && !from_ranks) {
      rest.Open();
      rest.SelectAt(file.NumItems(), file.TotalItems() - file.NumItems(), file.EndByte(), 0);
    }
    TItemsInOrder all(items, rest);
    TTrainingItems& start_items = from_ranks ? static_cast<TTrainingItems&>(*from_ranks)
                                  : shared   ? static_cast<TTrainingItems&>(all)
                                             : items;
    TItemStatistics statistics;
    if (need_statistics) statistics = ComputeItemStatistics(start_items, directions);
    result.grid = settings.grid.empty() ? DefaultGridSizes(statistics) : settings.grid;
    if (settings.grid.empty()) check_grid(result.grid);
    net = NewMap(settings, file.NumInputs(), result.grid);
    if (settings.init == TMapInit::kLinear) {
      InitializeLinear(*net, statistics);
    } else {
      InitializeRandom(*net, start_items, settings.seed);
    }
  });
  if (group != nullptr && !resuming) {
    double dims = static_cast<double>(result.grid.size());
    group->Broadcast(&dims, 1);
    std::vector<double> sides(result.grid.begin(), result.grid.end());
    sides.resize(static_cast<std::size_t>(dims));
    group->Broadcast(sides.data(), sides.size());
    result.grid.assign(sides.begin(), sides.end());
    if (!lead) {
      net = NewMap(settings, file.NumInputs(), result.grid);
    }
    BroadcastCodebook(*group, *net);
  }

  MarkPhase(rank_id, "start");
  TTrainingSchedule schedule;
  schedule.epochs = settings.epochs;
  schedule.threads = settings.threads;
  if (settings.radius_given) {
    schedule.radius_start = settings.radius_start;
    schedule.radius_end = settings.radius_end;
  } else {
    schedule.radius_start = *std::max_element(result.grid.begin(), result.grid.end()) / 2.0;
    schedule.radius_end = 1.0;
  }
  const auto start = std::chrono::steady_clock::now();
  if (progress != nullptr && lead) {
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
  // The epochs of TrainBatch; over ranks, the winner sums of every rank's
  // items are added up before each update, and every rank makes the same
  // update.
  TWinnerSums sums(net->NumCells(), file.NumInputs());
  const int first_epoch = resuming ? std::min(resumed.epochs_done, schedule.epochs) : 0;
  // The items' totals show that the data is the checkpoint's; they come
  // from the first epoch resumed, or from a pass of their own when none is
  // left.
  const auto check_totals = [&](const std::vector<double>& totals) {
    together([&] {
      if (totals != resumed.totals) {
        throw TTrainMapError(TJobCode::kMismatch, settings.resume,
                             settings.resume + ": was saved by a run on other data");
      }
    });
  };
  if (resuming && first_epoch == schedule.epochs) {
    sum_together([&] { AddWinnerSums(*net, items, schedule.threads, &sums); }, sums);
    check_totals(sums.sums.ColumnTotals(file.NumInputs()));
  }
  for (int e = first_epoch; e < schedule.epochs; ++e) {
    TEpochReport report;
    report.epoch = e + 1;
    report.epochs = schedule.epochs;
    report.radius = EpochRadius(schedule.radius_start, schedule.radius_end, e, schedule.epochs);
    sums.Clear();
    sum_together([&] { AddWinnerSums(*net, items, schedule.threads, &sums); }, sums);
    MarkPhase(rank_id, "reduced");
    std::vector<double> totals;
    if (!settings.checkpoint.empty() || (resuming && e == first_epoch)) {
      totals = sums.sums.ColumnTotals(file.NumInputs());
    }
    if (resuming && e == first_epoch) check_totals(totals);
    report.quantization_error = UpdateFromWinnerSums(*net, sums, report.radius, schedule.threads,
                                                     settings.neighbourhood);
    if (!settings.checkpoint.empty()) {
      together([&] {
        if (lead) WriteCheckpoint(settings.checkpoint, MakeCheckpoint(settings, file, result.grid,
                                                                      e + 1, totals, *net));
      });
    }
    MarkPhase(rank_id, "epoch");
    if (schedule.progress) schedule.progress(report);
  }
  if (group == nullptr) {
    result.quality = MeasureMap(*net, items, settings.threads);
  } else {
    TMapQualitySums quality;
    sum_together([&] { quality = MeasureMapSums(*net, items, settings.threads); }, quality);
    result.quality = quality.Quality();
  }
  MarkPhase(rank_id, "quality");
  if (progress != nullptr && lead) *progress << "\n" << std::flush;
  // Every item has been read by now.
  result.split_label_at = file.SplitLabelOffset();
  result.split_label_file = file.SplitLabelFile();

  together([&] {
    if (!lead) return;
    try {
      SaveNetwork(scratch, weight_file.c_str(), net.get(), nullptr);
    } catch (FileTools::Error& e) {
      throw TTrainMapError(TJobStatus::FromWriteError(e));
    }
  });
  MarkPhase(rank_id, "saved");
  return result;
}

}  // namespace

TJobStatus TrainMapFile(const std::string& data_file, const std::string& weight_file,
                        const TTrainMapSettings& settings, std::ostream* progress,
                        TTrainMapResult* result) {
  return TrainMapFile(std::vector<std::string>{data_file}, weight_file, settings, progress, result);
}

TJobStatus TrainMapFile(const std::vector<std::string>& data_files, const std::string& weight_file,
                        const TTrainMapSettings& settings, std::ostream* progress,
                        TTrainMapResult* result, TRankGroup* group) {
  try {
    *result = TrainMapOrFail(data_files, weight_file, settings, progress, group);
  } catch (const TTrainMapError& e) {
    return e.status();
  }
  return TJobStatus();
}
