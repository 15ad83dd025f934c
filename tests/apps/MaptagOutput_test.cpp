// End-to-end: how Maptag puts its output in place. One table of cases, each
// run in a fresh directory holding copies of the bundled example: the set-up,
// the run, the exit status and message, what is at the output path and
// beside it afterwards, and every input intact.
//
// Runs that must be caught in the middle (signals, two runs at once) read
// their coordinates from a FIFO that the test fills: the tool is stopped
// exactly where the test wants it, with a good part of its output written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::Labelled;
using testsupport::MaptagProcess;
using testsupport::ReadFile;
using testsupport::RunMaptag;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::SourcePath;
using testsupport::TempDir;

const std::vector<std::string> kInputs = {"fruit.net", "fruit-map.dat", "fruit-items.dat"};

// What the tool writes for the example's five items.
const std::string kLabelled =
    Labelled({"[lemon lime ]", "[apple=3.000000000 pear ]", "[melon mango ]",
              "[plum=2.000000000 ]", "[apple=3.000000000 pear ]"});

// A coordinate file of many rows, cut in two so that a run can be held
// after the first part, and what the tool writes for it.
constexpr int kBigRows = 200000;
struct BigInput {
  std::string head, tail, labelled;
};
const BigInput& Big() {
  static const BigInput big = [] {
    const char* const cells[] = {"[lemon lime ]",  "[plum=2.000000000 ]",       "[grape ]",
                                 "[pumpkin ]",     "[apple=3.000000000 pear ]", "[melon mango ]"};
    BigInput b;
    b.head = "[DataSet] [Rows = " + std::to_string(kBigRows) +
             "] [Inputs = 2] [ExpectedOutputs = 2] [Data]\n";
    std::vector<std::string> rows;
    for (int i = 0; i < kBigRows; ++i) {
      const std::string row = "0.5 0.25 " + std::to_string(i % 2) + " " + std::to_string(i % 3) + "\n";
      (i < kBigRows / 2 ? b.head : b.tail) += row;
      rows.push_back(cells[(i % 2) * 3 + i % 3]);
    }
    b.tail += "[~Data] [~DataSet]\n";
    b.labelled = Labelled(rows);
    return b;
  }();
  return big;
}

// Opens a FIFO for writing once its reader is there (at most 20 s).
int OpenFifoForWriting(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Stat {
  bool exists = false;
  std::filesystem::file_type type = std::filesystem::file_type::none;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

Stat Lstat(const std::string& path) {
  Stat s;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return s;
  s.exists = true;
  s.type = std::filesystem::symlink_status(path).type();
  s.mode = info.st_mode & 07777;
  s.uid = info.st_uid;
  s.gid = info.st_gid;
  return s;
}

constexpr uid_t kNobody = 65534;

// The directory of one case.
class Place {
 public:
  Place() {
    for (const auto& name : kInputs) {
      dir_.Write(name, ReadFile(SourcePath("examples/" + name)));
    }
  }
  std::string operator/(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }
  void Write(const std::string& name, const std::string& text) const { dir_.Write(name, text); }
  // The file's text, or "(unreadable)" (a failed case goes on to its
  // other checks).
  std::string Read(const std::string& name) const {
    try {
      return ReadFile(dir_.File(name));
    } catch (const std::runtime_error&) {
      return "(unreadable)";
    }
  }
  std::set<std::string> Names() const { return testsupport::DirectoryNames(dir_.path()); }
  // Lets nobody work in the directory.
  void OpenToAll() const { chmod(dir_.path().c_str(), 0777); }

 private:
  TempDir dir_;
};

// A run held on a FIFO of coordinates: started with "big.fifo" as its
// coordinate file, fed the first half of the big input, and left reading.
class HeldRun {
 public:
  HeldRun(const Place& place, const std::string& output) {
    EXPECT_EQ(mkfifo((place / "big.fifo").c_str(), 0600), 0);
    process_ = std::make_unique<MaptagProcess>(
        std::vector<std::string>{"fruit.net", "fruit-map.dat", "big.fifo", output},
        RunOptions{false, place.path(), -1});
    fd_ = OpenFifoForWriting(place / "big.fifo");
    EXPECT_GE(fd_, 0) << "the tool never opened its coordinates";
    EXPECT_TRUE(WriteAll(fd_, Big().head));
  }
  ~HeldRun() {
    if (fd_ >= 0) close(fd_);
  }
  RunResult Kill(int signal_number) {
    kill(process_->pid(), signal_number);
    close(fd_);
    fd_ = -1;
    return process_->Finish();
  }
  RunResult Complete() {
    EXPECT_TRUE(WriteAll(fd_, Big().tail));
    close(fd_);
    fd_ = -1;
    return process_->Finish();
  }

 private:
  std::unique_ptr<MaptagProcess> process_;
  int fd_ = -1;
};

// True when the directory's file system makes unnamed temporaries, the
// only kind a SIGKILL cannot leave behind.
bool UnnamedTemporaries(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

struct Case {
  const char* name;
  std::function<void(const Place&)> setup;
  // The four arguments: the example's inputs and this output, or all four.
  std::vector<std::string> args;
  int status;
  std::string err;  // standard error
  // What is at the output path afterwards, and what else the directory
  // holds besides the inputs.
  std::function<void(const Place&, const RunResult&)> check;
  std::set<std::string> beside;
  RunOptions options = {};
  // Replaces the plain run.
  std::function<RunResult(const Place&, const std::vector<std::string>&)> run = nullptr;
  bool as_nobody = false;
  mode_t umask = 022;
};

// Runs one case; false when it cannot run here.
bool Check(const Case& c) {
  SCOPED_TRACE(c.name);
  if (c.as_nobody && !testsupport::CanRunAsNobody()) return false;
  Place place;
  if (c.as_nobody) place.OpenToAll();
  if (c.setup) c.setup(place);
  std::vector<std::string> args = c.args.size() == 4 ? c.args : kInputs;
  if (c.args.size() == 1) args.push_back(c.args[0]);
  RunOptions options = c.options;
  options.directory = place.path();
  options.as_nobody = c.as_nobody;

  const mode_t saved_umask = umask(c.umask);
  const RunResult result = c.run ? c.run(place, args) : RunMaptag(args, options);
  umask(saved_umask);

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
  if (c.check) c.check(place, result);
  for (const auto& name : kInputs) {
    EXPECT_EQ(place.Read(name), ReadFile(SourcePath("examples/" + name))) << name;
  }
  std::set<std::string> expected(kInputs.begin(), kInputs.end());
  expected.insert(c.beside.begin(), c.beside.end());
  EXPECT_EQ(place.Names(), expected);
  return true;
}

// Compares texts; big ones by where they part (a diff of megabytes would
// take the test's time and memory).
void ExpectText(const std::string& actual, const std::string& expected, const std::string& what) {
  if (expected.size() < 4096) {
    EXPECT_EQ(actual, expected) << what;
    return;
  }
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(actual == expected)
      << what << ": " << actual.size() << " bytes instead of " << expected.size()
      << ", first difference at byte " << (parted.first - actual.begin());
}

// The output path holds a regular file with this text.
auto Holds(const std::string& name, const std::string& text) {
  return [name, text](const Place& place, const RunResult&) {
    EXPECT_EQ(Lstat(place / name).type, std::filesystem::file_type::regular) << name;
    ExpectText(place.Read(name), text, name);
  };
}

// The special files the cases write to. As root a test that went wrong
// could replace the system's own /dev/null or /dev/stdout, so root gets
// private copies: device nodes of the same numbers and a link to
// /proc/self/fd/1, as /dev/stdout is.
struct Devices {
  Devices() {
    if (geteuid() != 0) return;
    chmod(dir.path().c_str(), 0755);
    if (mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(dir.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
        symlink("/proc/self/fd/1", dir.File("stdout").c_str()) != 0) {
      return;
    }
    chmod(dir.File("null").c_str(), 0666);
    chmod(dir.File("full").c_str(), 0666);
    null = dir.File("null");
    full = dir.File("full");
    stdout_link = dir.File("stdout");
  }
  TempDir dir;
  std::string null = "/dev/null";
  std::string full = "/dev/full";
  std::string stdout_link = "/dev/stdout";
};

std::string CannotSave(const std::string& name) { return "cannot save to data file " + name + "\n"; }

TEST(MaptagOutput, Cases) {
  signal(SIGPIPE, SIG_IGN);  // a fed run that dies must not take the test along
  const std::string long_name = std::string(246, 'n') + ".dat";
  const Devices devices;
  const std::string null = devices.null, full = devices.full, stdout_link = devices.stdout_link;
  const std::vector<Case> cases = {
      {"a link planted at the earlier temporary name is neither followed nor removed",
       [](const Place& p) {
         p.Write("victim.txt", "victim\n");
         symlink("victim.txt", (p / "out.dat.saving").c_str());
       },
       {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         EXPECT_EQ(p.Read("victim.txt"), "victim\n");
         EXPECT_EQ(Lstat(p / "out.dat.saving").type, std::filesystem::file_type::symlink);
       },
       {"out.dat", "out.dat.saving", "victim.txt"}},

      {"two runs at once: each completes, the last to finish owns the file", nullptr,
       {"out.dat"}, 0, "", Holds("out.dat", Big().labelled), {"out.dat", "big.fifo"}, {},
       [](const Place& p, const std::vector<std::string>&) {
         HeldRun big(p, "out.dat");
         const RunResult small = RunMaptag({"fruit.net", "fruit-map.dat", "fruit-items.dat",
                                            "out.dat"}, {false, p.path(), -1});
         EXPECT_EQ(small.status, 0);
         EXPECT_EQ(p.Read("out.dat"), kLabelled);
         return big.Complete();
       }},

      {"a failing run beside a good one leaves the good one alone", nullptr,
       {"out.dat"}, 0, "", Holds("out.dat", Big().labelled), {"out.dat", "big.fifo", "bad.dat"},
       {},
       [](const Place& p, const std::vector<std::string>&) {
         HeldRun good(p, "out.dat");
         p.Write("bad.dat", "[DataSet] [Rows = 2] [Inputs = 2] [ExpectedOutputs = 2] [Data]"
                            " 0 0 0 0 1 1 1 x [~Data] [~DataSet]");
         const RunResult bad = RunMaptag({"fruit.net", "fruit-map.dat", "bad.dat", "out.dat"},
                                         {false, p.path(), -1});
         EXPECT_EQ(bad.status, 1);
         EXPECT_EQ(bad.out, "number-expected\n");
         EXPECT_FALSE(testsupport::FileExists(p / "out.dat"));
         return good.Complete();
       }},

      {"a coordinate file named like the earlier temporary is only read",
       [](const Place& p) { p.Write("out.dat.saving", p.Read("fruit-items.dat")); },
       {"fruit.net", "fruit-map.dat", "out.dat.saving", "out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         EXPECT_EQ(p.Read("out.dat.saving"), p.Read("fruit-items.dat"));
       },
       {"out.dat", "out.dat.saving"}},

      {"the output is the weight file", nullptr, {"fruit.net"}, 1, CannotSave("fruit.net"),
       nullptr, {}},
      {"the output is a symbolic link to the map file",
       [](const Place& p) { symlink("fruit-map.dat", (p / "map-link").c_str()); },
       {"map-link"}, 1, CannotSave("map-link"),
       [](const Place& p, const RunResult&) {
         EXPECT_EQ(Lstat(p / "map-link").type, std::filesystem::file_type::symlink);
       },
       {"map-link"}},
      {"the output is a hard link to the coordinate file",
       [](const Place& p) { link((p / "fruit-items.dat").c_str(), (p / "items-link").c_str()); },
       {"items-link"}, 1, CannotSave("items-link"),
       [](const Place& p, const RunResult&) {
         EXPECT_EQ(p.Read("items-link"), p.Read("fruit-items.dat"));
       },
       {"items-link"}},

      {"/dev/null is written directly", nullptr, {null}, 0, "",
       [null](const Place&, const RunResult&) {
         EXPECT_EQ(Lstat(null).type, std::filesystem::file_type::character);
       },
       {}},
      {"/dev/null as nobody", nullptr, {null}, 0, "", nullptr, {}, {}, nullptr, true},
      {"/dev/full refuses the bytes", nullptr, {full}, 1, CannotSave(full),
       [full](const Place&, const RunResult&) {
         EXPECT_EQ(Lstat(full).type, std::filesystem::file_type::character);
       },
       {}},
      {"/dev/stdout into a file", nullptr, {stdout_link}, 0, "",
       [](const Place&, const RunResult& r) { EXPECT_EQ(r.out, kLabelled); }, {}},
      {"/dev/stdout into a pipe", nullptr, {stdout_link}, 0, "",
       [](const Place&, const RunResult& r) { EXPECT_EQ(r.piped, kLabelled); }, {},
       {false, "", 1}},
      {"/proc/self/fd/1 into a pipe", nullptr, {"/proc/self/fd/1"}, 0, "",
       [](const Place&, const RunResult& r) { EXPECT_EQ(r.piped, kLabelled); }, {},
       {false, "", 1}},
      {"/dev/fd/63 as a shell's >(gzip) gives it", nullptr, {"/dev/fd/63"}, 0, "",
       [](const Place&, const RunResult& r) { EXPECT_EQ(r.piped, kLabelled); }, {},
       {false, "", 63}},
      {"a FIFO", [](const Place& p) { mkfifo((p / "out.fifo").c_str(), 0600); },
       {"out.fifo"}, 0, "",
       [](const Place& p, const RunResult& r) {
         EXPECT_EQ(r.piped, kLabelled);
         EXPECT_EQ(Lstat(p / "out.fifo").type, std::filesystem::file_type::fifo);
       },
       {"out.fifo"}, {},
       [](const Place& p, const std::vector<std::string>& args) {
         MaptagProcess run(args, {false, p.path(), -1});
         // Read until the writer is gone; a tool that never opens the FIFO
         // must not hold the test up.
         std::string text;
         const int fd = open((p / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         bool writer_seen = false;
         char buffer[4096];
         for (;;) {
           pollfd ready{fd, POLLIN, 0};
           if (poll(&ready, 1, 50) > 0) {
             const ssize_t n = read(fd, buffer, sizeof buffer);
             if (n > 0) {
               text.append(buffer, n);
               writer_seen = true;
               continue;
             }
             if (n == 0 && writer_seen) break;
           }
           if (!run.Running()) {  // what it wrote before it ended is still there
             for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
             break;
           }
         }
         close(fd);
         RunResult result = run.Finish();
         result.piped = text;
         return result;
       }},

      {"a symbolic link to a regular file stays; its file is replaced",
       [](const Place& p) {
         p.Write("real.dat", "earlier\n");
         symlink("real.dat", (p / "out.dat").c_str());
       },
       {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         EXPECT_EQ(Lstat(p / "out.dat").type, std::filesystem::file_type::symlink);
         Holds("real.dat", kLabelled)(p, r);
       },
       {"out.dat", "real.dat"}},
      {"a dangling link creates its file",
       [](const Place& p) { symlink("made.dat", (p / "out.dat").c_str()); }, {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         EXPECT_EQ(Lstat(p / "out.dat").type, std::filesystem::file_type::symlink);
         Holds("made.dat", kLabelled)(p, r);
       },
       {"out.dat", "made.dat"}},

      {"a private file stays private",
       [](const Place& p) {
         p.Write("out.dat", "earlier\n");
         chmod((p / "out.dat").c_str(), 0600);
       },
       {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         EXPECT_EQ(Lstat(p / "out.dat").mode, 0600u);
       },
       {"out.dat"}},
      {"another owner's file keeps its owner, group and mode",
       [](const Place& p) {
         p.Write("out.dat", "earlier\n");
         chmod((p / "out.dat").c_str(), 0640);
         if (geteuid() == 0) {
           EXPECT_EQ(chown((p / "out.dat").c_str(), kNobody, kNobody), 0);
         }
       },
       {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         const Stat s = Lstat(p / "out.dat");
         EXPECT_EQ(s.mode, 0640u);
         if (geteuid() == 0) {
           EXPECT_EQ(s.uid, kNobody);
           EXPECT_EQ(s.gid, kNobody);
         }
       },
       {"out.dat"}},
      {"as nobody, root's file keeps its mode (the owner cannot be kept)",
       [](const Place& p) {
         p.Write("out.dat", "earlier\n");
         chmod((p / "out.dat").c_str(), 0664);
       },
       {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         const Stat s = Lstat(p / "out.dat");
         EXPECT_EQ(s.mode, 0664u);
         EXPECT_EQ(s.uid, kNobody);
       },
       {"out.dat"}, {}, nullptr, true},
      {"as nobody, its own private file stays private",
       [](const Place& p) {
         p.Write("out.dat", "earlier\n");
         chmod((p / "out.dat").c_str(), 0600);
         EXPECT_EQ(chown((p / "out.dat").c_str(), kNobody, kNobody), 0);
       },
       {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         EXPECT_EQ(Lstat(p / "out.dat").mode, 0600u);
       },
       {"out.dat"}, {}, nullptr, true},
      {"a new file gets 0666 less the umask", nullptr, {"out.dat"}, 0, "",
       [](const Place& p, const RunResult& r) {
         Holds("out.dat", kLabelled)(p, r);
         EXPECT_EQ(Lstat(p / "out.dat").mode, 0640u);
       },
       {"out.dat"}, {}, nullptr, false, 027},

      {"an empty name", nullptr, {""}, 1, CannotSave(""), nullptr, {}},
      {"a name of 250 bytes", nullptr, {long_name}, 0, "", Holds(long_name, kLabelled),
       {long_name}},
  };
  std::string skipped;
  for (const Case& c : cases) {
    if (!Check(c)) skipped += std::string("\n  ") + c.name;
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "every other row ran; these need root and setpriv to run as nobody:"
                 << skipped;
  }
}

// A terminating signal in the middle of a run: the earlier output stays,
// nothing is left beside it, and the process ends as the signal ends it.
TEST(MaptagOutput, SignalsInTheMiddleOfARun) {
  signal(SIGPIPE, SIG_IGN);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    Place place;
    place.Write("out.dat", "earlier\n");
    RunResult result;
    {
      HeldRun run(place, "out.dat");
      result = run.Kill(signal_number);
    }
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(place.Read("out.dat"), "earlier\n");
    const std::set<std::string> clean = {"fruit.net", "fruit-map.dat", "fruit-items.dat",
                                         "out.dat", "big.fifo"};
    if (signal_number == SIGKILL && !UnnamedTemporaries(place.path())) {
      std::cout << "[ SKIPPED  ] SIGKILL leftovers: the file system of " << place.path()
                << " makes no unnamed temporaries\n";
      continue;
    }
    EXPECT_EQ(place.Names(), clean);
  }
}

}  // namespace
