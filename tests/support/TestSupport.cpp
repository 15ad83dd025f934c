/*
 * Implements the shared test helpers: temporary directories, reading files, label-list and DataSet
 * text, exact summation and starting the built tools. MaptagProcess starts a tool with
 * posix_spawn, with standard input from /dev/null and standard output and error sent to files of
 * its own TempDir, and optionally one descriptor on a pipe. Finish drains that pipe before it
 * waits, then reads the captured files. RunMaptag and RunTool are the one-shot form of that
 * constructor-then-Finish order, and the destructor kills and reaps any process Finish did not
 * reap.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Working/DataObject/Labels.h"

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "maptag-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place and creates the directory under that unique
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary);
  out << content;
  // The stream state is checked after writing, so failing to open and failing to write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::set<std::string> DirectoryNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code missing;
  // With the error_code constructor, a missing directory leaves the iterator at its end, so the
  // set comes back empty.
  for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string Show(const TLabelList* list) {
  if (list == nullptr) return "null";
  std::ostringstream out;
  for (int i = 0; i < list->count; ++i) {
    if (i > 0) out << ' ';
    // Blanks go only between labels, e.g. "a=1 b=2".
    out << list->labels[i].name << '=' << list->labels[i].value;
  }
  return out.str();
}

std::string Labelled(const std::vector<std::string>& rows) {
  std::string text =
      "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = " + std::to_string(rows.size()) +
      "]\n[Inputs = 0]\n[ExpectedOutputs = Labels]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n"
      "[Data]\n";
  // Each row is indented by two blanks and followed by one blank.
  for (const auto& row : rows) text += "  " + row + " \n";
  return text + "[~Data]\n\n[~DataSet]\n";
}

std::string SourcePath(const std::string& relative) {
  return std::string(MAPTAG_SOURCE_DIR) + "/" + relative;
}

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr int kNobody = 65534;

}  // namespace

MaptagProcess::MaptagProcess(const std::vector<std::string>& args, const RunOptions& options) {
  const std::string out_path = capture_.File("stdout");
  const std::string err_path = capture_.File("stderr");

  int pipe_fds[2] = {-1, -1};
  if (options.piped_fd >= 0 && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in order: standard input from /dev/null, standard output to its
  // file unless it is the piped descriptor, standard error to its file; then the pipe's write end
  // is duplicated onto the chosen descriptor, so piping 2 leaves the stderr file empty.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.piped_fd != 1) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.piped_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], options.piped_fd);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  if (!options.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal is reset to its default action and none is blocked, so ignored or blocked signals
  // of the test runner do not change how the tool ends.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  if (options.as_nobody) {
    // With as_nobody, setpriv becomes argv[0] and the tool its first argument.
    argv_text = {kSetpriv, "--reuid=" + std::to_string(kNobody),
                 "--regid=" + std::to_string(kNobody), "--clear-groups"};
  }
  // A relative tool name is taken from MAPTAG_TOOL_DIR; front() requires options.tool to be
  // non-empty.
  argv_text.push_back(options.tool.front() == '/' ? options.tool
                                                  : std::string(MAPTAG_TOOL_DIR) + "/" + options.tool);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_text's strings, which must stay alive until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes its write end, so reading sees end of file once the child closes its copy.
  if (options.piped_fd >= 0) {
    close(pipe_fds[1]);
    pipe_read_ = pipe_fds[0];
  }
  if (rc != 0) {
    // -1 keeps the destructor from killing anything.
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start ") + argv[0]);
  }
}

MaptagProcess::~MaptagProcess() {
  if (pipe_read_ >= 0) close(pipe_read_);
  if (pid_ > 0) {
    // SIGKILL, then waitpid to reap the child so it does not remain a zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool MaptagProcess::Running() const {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped so Finish can still wait for it; with WNOHANG, si_pid stays
  // 0 while the child has not exited.
  return pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

RunResult MaptagProcess::Finish() {
  RunResult result;
  if (pipe_read_ >= 0) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_read_, buffer, sizeof buffer)) > 0) result.piped.append(buffer, n);
    close(pipe_read_);
    pipe_read_ = -1;
  }
  int wait_status = 0;
  struct rusage usage {};
  // wait4 also returns the child's resource usage, whose ru_maxrss becomes peak_rss_kb.
  if (wait4(pid_, &wait_status, 0, &usage) != pid_) throw std::runtime_error("wait4 failed");
  pid_ = -1;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // A death by signal is reported as the shell does: SIGKILL (9) gives 137.
    result.status = 128 + WTERMSIG(wait_status);
  }
  // There is no stdout file when standard output was piped.
  if (FileExists(capture_.File("stdout"))) result.out = ReadFile(capture_.File("stdout"));
  result.err = ReadFile(capture_.File("stderr"));
  result.peak_rss_kb = usage.ru_maxrss;
  return result;
}

RunResult RunMaptag(const std::vector<std::string>& args, const RunOptions& options) {
  // The temporary is finished in one expression, so its destructor then finds pid_ at -1.
  return MaptagProcess(args, options).Finish();
}

RunResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
  RunOptions options;
  options.tool = tool;
  return RunMaptag(args, options);
}

// Root is needed because setpriv changes the user and group.
bool CanRunAsNobody() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }

double CorrectlyRoundedSum(const std::vector<double>& values) {
  // Non-overlapping partial sums, smallest first, exact together.
  std::vector<double> partials;
  // Each value is folded into the partials with an exact two-sum, keeping every nonzero remainder;
  // for {1e100, 1, -1e100} the partials become [1, 1e100], then [1, 0], and the result is 1 where
  // plain addition gives 0.
  for (double x : values) {
    std::size_t i = 0;
    for (double y : partials) {
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0) partials[i++] = lo;
      x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
  }
  if (partials.empty()) return 0.0;
  // Added from the largest down until the sum becomes inexact; then a
  // half-way case is settled by the sign of the partials below.
  std::size_t n = partials.size();
  double hi = partials[--n];
  double lo = 0;
  while (n > 0) {
    const double x = hi;
    const double y = partials[--n];
    hi = x + y;
    lo = y - (hi - x);
    if (lo != 0) break;
  }
  // When the remainder and the next partial below share a sign, the true sum lies past the
  // half-way point, so hi moves by 2 * lo if that step is exact.
  if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
    const double y = lo * 2;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

std::string LabelledDataSet(int rows, const std::string& data, int inputs) {
  return "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " + std::to_string(inputs) +
         "] [ExpectedOutputs = Labels]\n[Data]\n" + data + "[~Data]\n[~DataSet]\n";
}

std::vector<std::string> WriteShards(const TempDir& dir, const std::string& name,
                                     const std::vector<std::string>& rows,
                                     const std::vector<int>& sizes) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    // Checked before any row is read, so a shard never runs past the end of rows.
    if (at + static_cast<std::size_t>(sizes[s]) > rows.size()) {
      throw std::runtime_error("WriteShards: the sizes add up to more than the rows");
    }
    std::string text;
    // Rows are joined as given, so each must end with its own newline before LabelledDataSet adds
    // "[~Data]".
    for (int r = 0; r < sizes[s]; ++r) text += rows[at++];
    paths.push_back(
        dir.Write(name + "-" + std::to_string(s) + ".dat", LabelledDataSet(sizes[s], text)));
  }
  if (at != rows.size())
    throw std::runtime_error("WriteShards: the sizes add up to fewer than the rows");
  return paths;
}

}  // namespace testsupport
