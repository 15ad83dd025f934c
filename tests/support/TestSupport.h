// Helpers shared by the tests: temporary files and running the built tool.
#ifndef MAPTAG_TESTS_SUPPORT_TESTSUPPORT_H_
#define MAPTAG_TESTS_SUPPORT_TESTSUPPORT_H_

#include <set>
#include <string>
#include <vector>

class TLabelList;

namespace testsupport {

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // Writes content to File(name) and returns that path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file; throws std::runtime_error if it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a directory (links not followed); empty when it is missing.
// Tests compare it whole to show that nothing was left beside a file.
std::set<std::string> DirectoryNames(const std::string& dir);

struct RunResult {
  int status = -1;         // exit status, or 128 + signal number
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  std::string piped;       // what went through RunOptions::piped_fd
  long peak_rss_kb = 0;    // peak resident size of the child
};

// How a built tool is run.
struct RunOptions {
  // As user and group nobody (through setpriv); needs CanRunAsNobody().
  bool as_nobody = false;
  // The working directory; the test's own when empty.
  std::string directory;
  // When not -1, this descriptor of the tool is the write end of a pipe
  // whose bytes end up in RunResult::piped (1: standard output, which then
  // is not captured into RunResult::out).
  int piped_fd = -1;
  // The tool (Maptag, Mapcoords, ...), from the build's tool directory,
  // or any program by its absolute path.
  std::string tool = "Maptag";
};

// Runs the built Maptag binary (or options.tool) with the given arguments
// (argv[1..]). Standard input is /dev/null; the terminating signals have
// their default actions and none is blocked.
RunResult RunMaptag(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs the built tool of that name (Maptag, Mapcoords, ...) the same way.
RunResult RunTool(const std::string& tool, const std::vector<std::string>& args);

// A tool started in the background, for tests that act while it runs.
class MaptagProcess {
 public:
  MaptagProcess(const std::vector<std::string>& args, const RunOptions& options = {});
  // Kills and reaps a process that was not finished.
  ~MaptagProcess();
  MaptagProcess(const MaptagProcess&) = delete;
  MaptagProcess& operator=(const MaptagProcess&) = delete;

  int pid() const { return pid_; }
  // True until the process has ended (it is not reaped here).
  bool Running() const;
  // Reads the pipe to its end, waits for the process and collects what it
  // wrote.
  RunResult Finish();

 private:
  int pid_ = -1;
  int pipe_read_ = -1;
  TempDir capture_;
};

// True when the tests can run the tool as nobody: they run as root and
// setpriv is installed. Otherwise the tests that need it are skipped.
bool CanRunAsNobody();

// A label list as "name=value name=value" in list order (values as a
// stream writes them), or "null" for no list.
std::string Show(const TLabelList* list);

// The DataSet text Maptag writes for the given rows, each a label list as
// written ("[a b=2.000000000 ]").
std::string Labelled(const std::vector<std::string>& rows);

// The double nearest the exact sum of values (ties to even), formed the
// way Python's math.fsum forms it: a reference for exact summation.
double CorrectlyRoundedSum(const std::vector<double>& values);

// A DataSet file of rows (the text of its data block) of inputs inputs
// and a label list each.
std::string LabelledDataSet(int rows, const std::string& data, int inputs = 3);

// Writes rows (lines of a labelled DataSet file of 3 inputs) cut into
// shards of the given sizes, in order, as dir's name-0.dat, name-1.dat, ...,
// and returns their paths. The sizes must add up to rows.size().
std::vector<std::string> WriteShards(const TempDir& dir, const std::string& name,
                                     const std::vector<std::string>& rows,
                                     const std::vector<int>& sizes);

// Path of a file in the source tree (for fixtures and examples).
std::string SourcePath(const std::string& relative);

// The values of a block (a weight or flag block, any vector) as a plain
// vector, for comparing with expected values.
template <class Block>
std::vector<typename Block::value_type> Values(const Block& block) {
  return std::vector<typename Block::value_type>(block.begin(), block.end());
}

}  // namespace testsupport

#endif  // MAPTAG_TESTS_SUPPORT_TESTSUPPORT_H_
