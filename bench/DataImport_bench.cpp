// Mapimport's and Mapexport's jobs against the DataSet reader and writer,
// in one run, on 1,000,000 rows (MAPTAG_BENCH_ROWS to change it).
//
//   BM_ImportZ            ImportTable with z-scaling: a CSV of 16 numeric
//                         columns (7 significant digits, mixed magnitudes)
//                         to a DataSet file; rate in CSV bytes, and the
//                         counter dataset_rate in DataSet bytes written
//   BM_LoadImported       LoadData of the DataSet file BM_ImportZ writes;
//                         rate in its bytes
//   BM_ExportCoordinates  ExportTable of a coordinate file (16 inputs and 2
//                         grid coordinates per row, as Mapcoords writes);
//                         rate in the coordinate file's bytes
//   BM_SaveCoordinates    SaveDataSet of the same rows; rate in the same
//                         bytes
// Every job writes through ReplaceFile, which flushes to the device.
// The import and the export use every core (ImportTable's and ExportTable's
// threads); their CPU time is the whole process's, all threads together,
// while LoadData and SaveDataSet run on one thread. MAPTAG_BENCH_THREADS=N
// sets the jobs' threads.
//
// MAPTAG_BENCH_DIR=DIR keeps the inputs (table.csv, table.dat,
// coordinates.dat) in DIR and reuses them when they are there, so that the
// tools can be timed on the same files (tool/run_import_bench.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "Working/DataImport/ExportTable.h"
#include "Working/DataImport/ImportTable.h"
#include "Working/DataObject/Data.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"

namespace {

constexpr int kColumns = 16;
constexpr int kGrid = 40;

int Threads() {
  const char* text = std::getenv("MAPTAG_BENCH_THREADS");
  return text != nullptr ? std::atoi(text) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int Rows() {
  const char* text = std::getenv("MAPTAG_BENCH_ROWS");
  return text != nullptr ? std::atoi(text) : 1000000;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

class Fixture {
 public:
  Fixture() : rows_(Rows()) {
    const char* kept = std::getenv("MAPTAG_BENCH_DIR");
    keep_ = kept != nullptr;
    dir_ = keep_ ? std::filesystem::path(kept)
                 : std::filesystem::temp_directory_path() /
                       ("maptag_import_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    if (keep_ && std::filesystem::exists(Coordinates())) {
      ReadCoordinates();
      return;
    }
    WriteTable();
    TImportSettings settings;
    settings.table = Csv();
    settings.data_file = Imported();
    settings.scale = TScaleMethod::kZ;
    const TImportResult result = ImportTable(settings);
    if (!result.failure.empty()) Die(result.failure);
    WriteCoordinates();
  }
  ~Fixture() {
    if (!keep_) std::filesystem::remove_all(dir_);
  }

  std::string Csv() const { return (dir_ / "table.csv").string(); }
  std::string Imported() const { return (dir_ / "table.dat").string(); }
  std::string Coordinates() const { return (dir_ / "coordinates.dat").string(); }
  std::string Output(const char* name) const { return (dir_ / name).string(); }
  const Data* CoordinateTable() const { return coordinates_.get(); }
  std::int64_t Bytes(const std::string& path) const {
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
  }

 private:
  void WriteTable() {
    std::mt19937_64 random(2024);
    std::normal_distribution<double> normal;
    std::ofstream out(Csv(), std::ios::binary);
    std::string line;
    for (int c = 0; c < kColumns; ++c) line += (c > 0 ? ",c" : "c") + std::to_string(c + 1);
    out << line << "\n";
    char text[32];
    for (int row = 0; row < rows_; ++row) {
      line.clear();
      for (int c = 0; c < kColumns; ++c) {
        if (c > 0) line.push_back(',');
        const double x = normal(random) * (c % 4 == 0 ? 1000.0 : c % 4 == 1 ? 1.0 : c % 4 == 2 ? 0.01 : 50.0);
        line.append(text, std::to_chars(text, text + sizeof text, x, std::chars_format::general, 7).ptr);
      }
      line.push_back('\n');
      out << line;
    }
    if (!out) Die("cannot write " + Csv());
  }

  void WriteCoordinates() {
    char scratch[kScratchSize];
    Data* items = nullptr;
    if (LoadData(scratch, Imported().c_str(), &items) != SUCCESS) Die("cannot load " + Imported());
    std::unique_ptr<Data> owned(items);
    coordinates_ = std::make_unique<Data>(rows_, kColumns, 2, false);
    std::vector<double> inputs(kColumns);
    std::mt19937 random(7);
    for (int row = 0; row < rows_; ++row) {
      items->GetInputRow(row, inputs.data());
      const double cell[2] = {static_cast<double>(random() % kGrid), static_cast<double>(random() % kGrid)};
      coordinates_->AppendRow(inputs.data(), cell, nullptr);
    }
    if (SaveDataSet(scratch, Coordinates().c_str(), coordinates_.get(), nullptr, nullptr) != SUCCESS) {
      Die("cannot write " + Coordinates());
    }
  }

  void ReadCoordinates() {
    char scratch[kScratchSize];
    Data* items = nullptr;
    if (LoadData(scratch, Coordinates().c_str(), &items) != SUCCESS) Die("cannot load " + Coordinates());
    coordinates_.reset(items);
  }

  int rows_;
  bool keep_ = false;
  std::filesystem::path dir_;
  std::unique_ptr<Data> coordinates_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ImportZ(benchmark::State& state) {
  Fixture& fixture = Shared();
  TImportSettings settings;
  settings.table = fixture.Csv();
  settings.data_file = fixture.Output("imported.dat");
  settings.scale = TScaleMethod::kZ;
  settings.threads = Threads();
  for (auto _ : state) {
    const TImportResult result = ImportTable(settings);
    if (!result.failure.empty()) {
      state.SkipWithError(result.failure.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * fixture.Bytes(fixture.Csv()));
  state.counters["dataset_rate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * fixture.Bytes(settings.data_file)),
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_ImportZ)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

void BM_LoadImported(benchmark::State& state) {
  Fixture& fixture = Shared();
  char scratch[kScratchSize];
  for (auto _ : state) {
    Data* table = nullptr;
    if (LoadData(scratch, fixture.Imported().c_str(), &table) != SUCCESS) {
      state.SkipWithError("LoadData failed");
      break;
    }
    benchmark::DoNotOptimize(table);
    delete table;
  }
  state.SetBytesProcessed(state.iterations() * fixture.Bytes(fixture.Imported()));
}
BENCHMARK(BM_LoadImported)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ExportCoordinates(benchmark::State& state) {
  Fixture& fixture = Shared();
  TExportSettings settings;
  settings.input = fixture.Coordinates();
  settings.table = fixture.Output("coordinates.csv");
  settings.threads = Threads();
  for (auto _ : state) {
    const TExportResult result = ExportTable(settings);
    if (!result.failure.empty()) {
      state.SkipWithError(result.failure.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * fixture.Bytes(fixture.Coordinates()));
}
BENCHMARK(BM_ExportCoordinates)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

void BM_SaveCoordinates(benchmark::State& state) {
  Fixture& fixture = Shared();
  char scratch[kScratchSize];
  const std::string out = fixture.Output("saved.dat");
  for (auto _ : state) {
    if (SaveDataSet(scratch, out.c_str(), fixture.CoordinateTable(), nullptr, nullptr) != SUCCESS) {
      state.SkipWithError("SaveDataSet failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * fixture.Bytes(fixture.Coordinates()));
}
BENCHMARK(BM_SaveCoordinates)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
