// Refusals of the map tools (Maptrain, Mapcoords, Mapcells, Mapview) in one
// table: networks whose grid disagrees with their map layer, data that
// comes through a stream, grids Maptag cannot read, data files replaced
// while Maptrain reads them. Every row runs the built tool on real files
// and checks the exact message, the status, that nothing was written and
// that an earlier output is intact. A new kind of refusal is a new row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace {

using testsupport::DirectoryNames;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::SourcePath;
using testsupport::TempDir;

// How the data file reaches the tool.
enum class Feed {
  kFile,         // a regular file
  kFifo,         // a FIFO the test writes the data into
  kStdinPipe,    // standard input, a pipe, named as /dev/stdin
  kMovedOver,    // a regular file that another one, of the same shape,
                 // replaces by a rename once the tool has read it through
  kWrittenOver,  // a regular file written over in place, same shape and size,
                 // once the tool has read it through
};

// One refusal. In args and err, %N stands for the network file, %D for the
// data (items) file, %O for the output. The output exists beforehand with
// an earlier content that must survive.
struct Refusal {
  std::string name;
  std::string tool;
  std::vector<std::string> args;
  std::string network;  // content of %N
  std::string data;     // content of %D
  Feed feed;
  std::string err;      // the whole of standard error
};

// --- inputs -------------------------------------------------------------

std::string Fruit() { return ReadFile(SourcePath("examples/fruit.net")); }

// The example network with one piece of text replaced.
std::string FruitWith(const std::string& from, const std::string& to) {
  std::string text = Fruit();
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in fruit.net: " + from);
  return text.replace(at, from.size(), to);
}

std::string Items(int rows, int inputs, const std::string& body,
                  const std::string& outputs = "Labels") {
  return "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " + std::to_string(inputs) +
         "] [ExpectedOutputs = " + outputs + "]\n[Data]\n" + body + "\n[~Data]\n[~DataSet]\n";
}

// n items of two inputs, the values drawn from seed; same text length for
// every seed (each value "0.dd").
std::string ManyItems(int n, int seed) {
  std::string body;
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  char value[8];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 2; ++j) {
      x = x * 1103515245u + 12345u;
      std::snprintf(value, sizeof value, "0.%02u ", (x >> 16) % 100);
      body += value;
    }
    body += "[a]\n";
  }
  return Items(n, 2, body);
}

// Malformed items: a tool that read them would fail on them first.
const std::string kBadItems = Items(2, 2, "0 0 [a]\n0 x [b]");

// --- running a tool -----------------------------------------------------

std::string Substitute(std::string text, const std::string& network, const std::string& data,
                       const std::string& output) {
  for (const auto& [mark, path] : {std::pair<std::string, std::string>{"%N", network},
                                   {"%D", data},
                                   {"%O", output}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), path);
      at += path.size();
    }
  }
  return text;
}

// Writes text into the write end of a pipe or FIFO opened by open_end (a
// descriptor, or -1 while no one reads yet), until it is written, the
// reader has gone, or stop is set.
void WriteInto(const std::function<int()>& open_end, const std::string& text,
          const std::atomic<bool>& stop) {
  int fd = -1;
  while (!stop && (fd = open_end()) < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) break;  // the reader has gone (SIGPIPE is ignored here)
    at += static_cast<std::size_t>(n);
  }
  close(fd);
}

// Once the tool has read data through and closed it, replaces it with
// other items of the same shape: by a rename, or written in place.
void ReplaceAfterFirstPass(const std::string& data, Feed feed, const std::string& dir,
                           const std::atomic<bool>& stop) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, data.c_str(), IN_CLOSE_NOWRITE) < 0) {
    ADD_FAILURE() << "inotify failed";
    return;
  }
  const std::string other = ManyItems(2000, 2);
  char event[4096];
  while (!stop) {
    if (read(watch, event, sizeof event) > 0) {
      if (feed == Feed::kMovedOver) {
        const std::string replacement = dir + "/replacement.dat";
        FILE* f = std::fopen(replacement.c_str(), "wb");
        std::fwrite(other.data(), 1, other.size(), f);
        std::fclose(f);
        std::rename(replacement.c_str(), data.c_str());
      } else {
        const int fd = open(data.c_str(), O_WRONLY);
        (void)!pwrite(fd, other.data(), other.size(), 0);
        close(fd);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(watch);
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the row's tool with its data fed as the row says; a tool still
// running after a minute has hung and is killed (status 128 + 9).
Outcome RunRow(const Refusal& row, const TempDir& dir, const std::string& network,
            const std::string& data, const std::string& output) {
  int stdin_pipe[2] = {-1, -1};
  if (row.feed == Feed::kStdinPipe && pipe2(stdin_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (row.feed == Feed::kStdinPipe) {
    posix_spawn_file_actions_adddup2(&actions, stdin_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::string out_path = dir.File("run.out"), err_path = dir.File("run.err");
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> words = {std::string(MAPTAG_TOOL_DIR) + "/" + row.tool};
  for (const std::string& arg : row.args) words.push_back(Substitute(arg, network, data, output));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }

  std::atomic<bool> stop{false};
  std::thread helper;
  if (row.feed == Feed::kStdinPipe) {
    close(stdin_pipe[0]);
    const int end = stdin_pipe[1];
    helper = std::thread(WriteInto, [end] { return end; }, row.data, std::cref(stop));
  } else if (row.feed == Feed::kFifo) {
    helper = std::thread(WriteInto, [data] { return open(data.c_str(), O_WRONLY | O_NONBLOCK); },
                         row.data, std::cref(stop));
  } else if (row.feed == Feed::kMovedOver || row.feed == Feed::kWrittenOver) {
    helper = std::thread(ReplaceAfterFirstPass, data, row.feed, dir.path(), std::cref(stop));
  }

  int wait_status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  if (helper.joinable()) helper.join();
  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  outcome.out = ReadFile(out_path);
  outcome.err = ReadFile(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return outcome;
}

class MapHardening : public ::testing::Test {
 protected:
  // The writer threads see the reader go away as EPIPE, not as a signal.
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(MapHardening, Refusals) {
  const std::string ten = ManyItems(10, 1);
  const std::string streamed = ManyItems(2000, 1);
  const std::string huge_header =
      "[DataSet] [Rows = 2000000000] [Inputs = 2000] [ExpectedOutputs = 0]\n[Data]\n0 0\n";
  const std::string no_codebook = FruitWith("[LayerFrom = 1]\n  [LayerTo = 2]",
                                            "[LayerFrom = 2]\n  [LayerTo = 1]");
  const std::vector<std::string> kFiles = {"%N", "%D", "%O"};
  const std::vector<std::string> kPicture = {"%N", "%D", "%O"};  // MapFile in place of items

  const Refusal rows[] = {
      // Networks whose grid disagrees with their map layer: refused before
      // the (malformed) items are read, the same way by every tool.
      {"grid 2x2 on 6 cells", "Mapcoords", kFiles,
       FruitWith("[Dimension = 1 Size = 3]", "[Dimension = 1 Size = 2]"), kBadItems, Feed::kFile,
       "Mapcoords: %N: the Kohonen network has 6 map cells for a grid of 4\n"},
      {"grid 2x2 on 6 cells", "Mapcells", kFiles,
       FruitWith("[Dimension = 1 Size = 3]", "[Dimension = 1 Size = 2]"), kBadItems, Feed::kFile,
       "Mapcells: %N: the Kohonen network has 6 map cells for a grid of 4\n"},
      {"grid 2x4 on 6 cells", "Mapcells", kFiles,
       FruitWith("[Dimension = 1 Size = 3]", "[Dimension = 1 Size = 4]"), kBadItems, Feed::kFile,
       "Mapcells: %N: the Kohonen network has 6 map cells for a grid of 8\n"},
      {"grid 2x4 on 6 cells", "Mapview", kPicture,
       FruitWith("[Dimension = 1 Size = 3]", "[Dimension = 1 Size = 4]"), kBadItems, Feed::kFile,
       "Mapview: weight file %N has 6 map cells for a grid of 8\n"},
      {"a side of 0", "Mapcoords", kFiles,
       FruitWith("[Dimension = 1 Size = 3]", "[Dimension = 1 Size = 0]"), kBadItems, Feed::kFile,
       "Mapcoords: %N: the Kohonen network has a grid size of 0\n"},
      {"a side of 0", "Mapview", kPicture,
       FruitWith("[Dimension = 1 Size = 3]", "[Dimension = 1 Size = 0]"), kBadItems, Feed::kFile,
       "Mapview: weight file %N has a grid size of 0\n"},
      {"three dimensions, two sizes", "Mapcoords", kFiles,
       FruitWith("[Dimensions = 2]", "[Dimensions = 3]"), kBadItems, Feed::kFile,
       "Mapcoords: %N: the Kohonen network has a grid size of 0\n"},
      {"three dimensions, two sizes", "Mapcells", kFiles,
       FruitWith("[Dimensions = 2]", "[Dimensions = 3]"), kBadItems, Feed::kFile,
       "Mapcells: %N: the Kohonen network has a grid size of 0\n"},
      {"three dimensions, two sizes", "Mapview", kPicture,
       FruitWith("[Dimensions = 2]", "[Dimensions = 3]"), kBadItems, Feed::kFile,
       "Mapview: weight file %N has a grid size of 0\n"},
      {"a negative side", "Mapcells", kFiles,
       FruitWith("[Dimension = 0 Size = 2]", "[Dimension = 0 Size = -2]"), kBadItems,
       Feed::kFile, "Mapcells: %N: the Kohonen network has a grid size of -2\n"},
      {"no codebook", "Mapcoords", kFiles, no_codebook, kBadItems, Feed::kFile,
       "Mapcoords: %N: the Kohonen network has no weights from layer 1 to layer 2\n"},
      {"no codebook", "Mapview", kPicture, no_codebook, kBadItems, Feed::kFile,
       "Mapview: weight file %N has no weights from layer 1 to layer 2\n"},

      // Data that cannot be read twice and does not fit in memory: refused
      // at its header, whatever --memory says.
      {"stream too large (FIFO)", "Maptrain", {"--memory", "0", "%D", "%O"}, "", huge_header,
       Feed::kFifo,
       "Maptrain: data file %D cannot be read twice and its 2000000000 items of 2000 inputs do "
       "not fit in memory\n"},
      {"stream too large (/dev/stdin)", "Maptrain", {"%D", "%O"}, "", huge_header,
       Feed::kStdinPipe,
       "Maptrain: data file /dev/stdin cannot be read twice and its 2000000000 items of 2000 "
       "inputs do not fit in memory\n"},

      // Grids with a side of 1 before the last, which Maptag cannot read.
      {"grid 1x3", "Maptrain", {"--grid", "1x3", "%D", "%O"}, "", ten, Feed::kFile,
       "Maptrain: --grid 1x3 has a side of 1 before the last, which Maptag cannot read: use "
       "--grid 3\n"},
      {"grid 1x1", "Maptrain", {"--grid", "1x1", "%D", "%O"}, "", ten, Feed::kFile,
       "Maptrain: --grid 1x1 has a side of 1 before the last, which Maptag cannot read: use "
       "--grid 1\n"},
      {"grid 2x1x3", "Maptrain", {"--grid=2x1x3", "%D", "%O"}, "", ten, Feed::kFile,
       "Maptrain: --grid 2x1x3 has a side of 1 before the last, which Maptag cannot read: use "
       "--grid 2x3\n"},
      {"grid 1x4x1", "Maptrain", {"--grid", "1x4x1", "%D", "%O"}, "", ten, Feed::kFile,
       "Maptrain: --grid 1x4x1 has a side of 1 before the last, which Maptag cannot read: use "
       "--grid 4x1\n"},

      // One thread limit for every tool (Mapcoords and Mapcells add their
      // usage line, as for any wrong call).
      {"too many threads", "Maptrain", {"--threads", "1025", "%D", "%O"}, "", ten, Feed::kFile,
       "Maptrain: --threads needs a whole number from 1 to 1024, not \"1025\"\n"},
      {"too many threads", "Mapcells", {"--threads=1025", "%N", "%D", "%O"}, Fruit(), ten,
       Feed::kFile,
       "Mapcells: --threads needs a whole number from 1 to 1024, not \"1025\"\n"
       "Usage: Mapcells [--threads N] WeightFile LabelledDataFile MapFile\n"
       "       Mapcells --merge WeightFile MapFile... MapFile\n"},

      // Data files replaced between passes (same rows and columns).
      {"data file moved over", "Maptrain",
       {"--memory", "0", "--epochs", "2000", "--grid", "4x4", "%D", "%O"}, "", streamed,
       Feed::kMovedOver, "Maptrain: data file %D changed while it was being read\n"},
      {"data file written over in place", "Maptrain",
       {"--memory", "0", "--epochs", "2000", "--grid", "4x4", "%D", "%O"}, "", streamed,
       Feed::kWrittenOver, "Maptrain: data file %D changed while it was being read\n"},
  };

  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.tool + ": " + row.name);
    TempDir dir;
    const std::string network = row.network.empty() ? "" : dir.Write("map.net", row.network);
    std::string data = dir.File("items.dat");
    if (row.feed == Feed::kFifo) {
      ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
    } else if (row.feed == Feed::kStdinPipe) {
      data = "/dev/stdin";
    } else {
      dir.Write("items.dat", row.data);
      // A past modification time: any writing later gives another one.
      const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, data.c_str(), past, 0), 0);
    }
    const std::string output = dir.Write("output", "an earlier output\n");
    const std::set<std::string> before = DirectoryNames(dir.path());

    const Outcome outcome = RunRow(row, dir, network, data, output);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, Substitute(row.err, network, data, output));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ReadFile(output), "an earlier output\n");
    std::set<std::string> after = DirectoryNames(dir.path());
    after.erase("replacement.dat");  // the moved-over rows' own file, gone once moved
    EXPECT_EQ(after, before);
  }
}

// A data file that cannot be read twice is read once and held in memory
// whatever --memory says: the same map as from a regular file.
TEST_F(MapHardening, StreamsAreReadOnce) {
  TempDir dir;
  const std::string items = ManyItems(300, 3);
  const std::string file = dir.Write("items.dat", items);
  const std::string expected_net = dir.File("expected.net");
  const Refusal plain{"regular file", "Maptrain", {"--grid", "3x4", "--memory", "0", "%D", "%O"},
                      "", items, Feed::kFile, ""};
  const Outcome reference = RunRow(plain, dir, "", file, expected_net);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string expected = ReadFile(expected_net);

  for (Feed feed : {Feed::kFifo, Feed::kStdinPipe}) {
    SCOPED_TRACE(feed == Feed::kFifo ? "FIFO" : "/dev/stdin");
    Refusal row = plain;
    row.feed = feed;
    std::string data = "/dev/stdin";
    if (feed == Feed::kFifo) {
      data = dir.File("fifo");
      ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
    }
    const std::string output = dir.File("streamed.net");
    const Outcome outcome = RunRow(row, dir, "", data, output);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, reference.err);
    ASSERT_TRUE(FileExists(output));
    EXPECT_EQ(ReadFile(output), expected);
    std::remove(output.c_str());
    if (feed == Feed::kFifo) std::remove(data.c_str());
  }
}

}  // namespace
