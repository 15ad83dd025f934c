/*
 * Saves and restores a TCheckpoint as line-oriented text, with every double written by Put and
 * read by Get in hexadecimal floating point so it comes back with the same bits. WriteCheckpoint
 * builds the whole text in memory and hands it to ReplaceFile in one write and commit.
 * ReadCheckpoint checks each tag in the order the writer emits them, bounds the grid and codebook
 * sizes before allocating, and rejects leftover words, throwing one shared error for every defect.
 */
#include "Working/MapJobs/TrainCheckpoint.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/ReplaceFile.h"
#include "Working/MapJobs/TrainFailure.h"
#include "Working/MapJobs/TrainMap.h"

namespace {

constexpr char kFirstLine[] = "Maptrain checkpoint 1";

// to_chars in hex format writes no "0x" prefix and from_chars in hex format expects none, so Put
// and Get match; 64 characters are more than any double needs.
void Put(std::string& text, double value) {
  char number[64];
  const auto end = std::to_chars(number, number + sizeof number, value, std::chars_format::hex);
  text.append(number, end.ptr);
}

bool Get(std::istream& in, double* value) {
  std::string word;
  if (!(in >> word)) return false;
  const auto result =
      std::from_chars(word.data(), word.data() + word.size(), *value, std::chars_format::hex);
  // A word with characters after the number, such as "1p+0x", is refused.
  return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

}  // namespace

void WriteCheckpoint(const std::string& file, const TCheckpoint& checkpoint) {
  std::string text = std::string(kFirstLine) + "\noptions " + checkpoint.options + "\nitems " +
                     std::to_string(checkpoint.items) + " inputs " +
                     std::to_string(checkpoint.inputs) + "\nepochs " +
                     std::to_string(checkpoint.epochs_done) + "\ngrid";
  for (int side : checkpoint.grid) text += " " + std::to_string(side);
  text += "\ntotals";
  for (double total : checkpoint.totals) {
    text += " ";
    Put(text, total);
  }
  text += "\n";
  const std::size_t inputs = static_cast<std::size_t>(checkpoint.inputs);
  for (std::size_t i = 0; i < checkpoint.codebook.size(); ++i) {
    Put(text, checkpoint.codebook[i]);
    // A line ends after every inputs values, so each cell's vector is one line; inputs must be
    // positive here.
    text += (i + 1) % inputs == 0 ? "\n" : " ";
  }
  ReplaceFile out;
  if (!out.Open(file.c_str()) || !out.Write(text.data(), text.size()) || !out.Commit()) {
    throw TTrainMapError(TJobStatus::CannotWrite(file, errno));
  }
}

TCheckpoint ReadCheckpoint(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw TTrainMapError(TJobStatus::CannotRead(file, errno));
  // One error is built up front and thrown for every format defect, so any bad file reads "F: not
  // a checkpoint of Maptrain".
  const TTrainMapError bad(TJobCode::kMalformed, file, file + ": not a checkpoint of Maptrain");
  TCheckpoint checkpoint;
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) throw bad;
  if (!std::getline(in, line) || line.rfind("options ", 0) != 0) throw bad;
  // 8 is the length of "options "; the rest of the line is kept as written, spaces included.
  checkpoint.options = line.substr(8);
  std::string word;
  std::string grid_line;
  if (!(in >> word) || word != "items" || !(in >> checkpoint.items) || !(in >> word) ||
      word != "inputs" || !(in >> checkpoint.inputs) || !(in >> word) || word != "epochs" ||
      !(in >> checkpoint.epochs_done) || !(in >> word) || word != "grid" ||
      !std::getline(in, grid_line)) {
    throw bad;
  }
  std::istringstream sides(grid_line);
  long long cells = 1;
  for (int side; sides >> side;) {
    // Checked before multiplying, so cells stays at most 2^20 and the product cannot overflow:
    // grid 1024 1024 is accepted, 1024 1025 refused. With cells times inputs capped at 2^27 below,
    // a corrupt header cannot make resize allocate without bound.
    if (side < 1 || cells * side > (1LL << 20)) throw bad;
    cells *= side;
    checkpoint.grid.push_back(side);
  }
  if (checkpoint.grid.empty() || checkpoint.inputs < 1 || cells * checkpoint.inputs > (1LL << 27) ||
      checkpoint.epochs_done < 0 || !(in >> word) || word != "totals") {
    throw bad;
  }
  checkpoint.totals.resize(checkpoint.inputs);
  for (double& total : checkpoint.totals) {
    if (!Get(in, &total)) throw bad;
  }
  checkpoint.codebook.resize(static_cast<std::size_t>(cells) * checkpoint.inputs);
  for (double& value : checkpoint.codebook) {
    if (!Get(in, &value)) throw bad;
  }
  // Any word after the last codebook value means the counts disagree with the header.
  if (in >> word) throw bad;
  return checkpoint;
}
