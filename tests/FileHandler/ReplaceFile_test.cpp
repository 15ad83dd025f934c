#include "Working/FileHandler/ReplaceFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::DirectoryNames;
using testsupport::TempDir;
using Temporary = ReplaceFile::Temporary;

mode_t Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool Save(const std::string& name, const std::string& text, Temporary temporary) {
  ReplaceFile file;
  if (!file.Open(name.c_str(), temporary)) return false;
  file.Write(text.data(), text.size());
  return file.Commit();
}

class ReplaceFileTest : public ::testing::TestWithParam<Temporary> {
 protected:
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(BothTemporaries, ReplaceFileTest,
                         ::testing::Values(Temporary::kUnnamedWherePossible, Temporary::kNamed),
                         [](const auto& info) {
                           return info.param == Temporary::kNamed ? "Named" : "Unnamed";
                         });

// Where the text ends up, and what stays beside it.
TEST_P(ReplaceFileTest, Targets) {
  const std::string d = dir_.path();
  const mode_t mask = umask(0);
  umask(mask);

  // A new file: 0666 less the umask.
  ASSERT_TRUE(Save(d + "/new.dat", "one", GetParam()));
  EXPECT_EQ(ReadFile(d + "/new.dat"), "one");
  EXPECT_EQ(Mode(d + "/new.dat"), 0666 & ~mask);

  // A replaced file keeps its mode.
  dir_.Write("private.dat", "old");
  ASSERT_EQ(chmod((d + "/private.dat").c_str(), 0640), 0);
  ASSERT_TRUE(Save(d + "/private.dat", "two", GetParam()));
  EXPECT_EQ(ReadFile(d + "/private.dat"), "two");
  EXPECT_EQ(Mode(d + "/private.dat"), 0640u);

  // Links stay links; the file they lead to is replaced, through a chain
  // of relative links, and a dangling link gets its file.
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
  dir_.Write("sub/real.dat", "old");
  ASSERT_EQ(symlink("real.dat", (d + "/sub/inner").c_str()), 0);
  ASSERT_EQ(symlink("sub/inner", (d + "/outer").c_str()), 0);
  ASSERT_TRUE(Save(d + "/outer", "three", GetParam()));
  EXPECT_EQ(ReadFile(d + "/sub/real.dat"), "three");
  EXPECT_TRUE(std::filesystem::is_symlink(d + "/outer"));
  EXPECT_TRUE(std::filesystem::is_symlink(d + "/sub/inner"));
  ASSERT_EQ(symlink("sub/made.dat", (d + "/dangling").c_str()), 0);
  ASSERT_TRUE(Save(d + "/dangling", "four", GetParam()));
  EXPECT_EQ(ReadFile(d + "/sub/made.dat"), "four");
  EXPECT_TRUE(std::filesystem::is_symlink(d + "/dangling"));

  // The longest legal name works: the temporary's name does not grow
  // with it.
  const std::string long_name = std::string(251, 'n') + ".dat";
  ASSERT_TRUE(Save(d + "/" + long_name, "five", GetParam()));
  EXPECT_EQ(ReadFile(d + "/" + long_name), "five");

  EXPECT_EQ(DirectoryNames(d), (std::set<std::string>{"new.dat", "private.dat", "sub", "outer",
                                             "dangling", long_name}));
  EXPECT_EQ(DirectoryNames(d + "/sub"), (std::set<std::string>{"real.dat", "inner", "made.dat"}));
}

// What cannot be written fails at Open and creates nothing.
TEST_P(ReplaceFileTest, Refusals) {
  const std::string d = dir_.path();
  ASSERT_EQ(mkdir((d + "/a-directory").c_str(), 0700), 0);
  ASSERT_EQ(symlink("a-directory", (d + "/to-directory").c_str()), 0);
  ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
  const std::string refused[] = {"", d + "/a-directory", d + "/to-directory", d + "/loop",
                                 d + "/no/such/dir/out.dat", d + "/new/", d + "/."};
  for (const std::string& name : refused) {
    ReplaceFile file;
    EXPECT_FALSE(file.Open(name.c_str(), GetParam())) << "'" << name << "'";
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(DirectoryNames(d), (std::set<std::string>{"a-directory", "to-directory", "loop"}));
  EXPECT_TRUE(DirectoryNames(d + "/a-directory").empty());
}

// A file abandoned, or failed, never shows; the earlier one stays whole.
TEST_P(ReplaceFileTest, AbandonedAndFailedSavesLeaveTheEarlierFile) {
  const std::string path = dir_.Write("out.dat", "earlier");
  {
    ReplaceFile file;
    ASSERT_TRUE(file.Open(path.c_str(), GetParam()));
    EXPECT_FALSE(file.direct());
    ASSERT_TRUE(file.Write("partial", 7));
    if (GetParam() == Temporary::kNamed) {
      EXPECT_EQ(DirectoryNames(dir_.path()).size(), 2u);  // the named temporary shows while written
    }
  }  // destroyed without Commit
  {
    ReplaceFile file;
    ASSERT_TRUE(file.Open(path.c_str(), GetParam()));
    file.Write("partial", 7);
    file.Abandon();
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(ReadFile(path), "earlier");
  EXPECT_EQ(DirectoryNames(dir_.path()), std::set<std::string>{"out.dat"});
}

// A file of many megabytes, handed to the disk in pieces while it is
// written, arrives whole; one abandoned after such pieces leaves nothing.
TEST_P(ReplaceFileTest, LargeFilesArriveWhole) {
  std::string text;
  for (int i = 0; text.size() < (std::size_t{19} << 20); ++i) text += std::to_string(i) + ' ';
  const std::string path = dir_.Write("large.dat", "earlier");
  {
    ReplaceFile file;
    ASSERT_TRUE(file.Open(path.c_str(), GetParam()));
    ASSERT_TRUE(file.Write(text.data(), text.size()));
    file.Abandon();
  }
  EXPECT_EQ(ReadFile(path), "earlier");
  ReplaceFile file;
  ASSERT_TRUE(file.Open(path.c_str(), GetParam()));
  for (std::size_t at = 0; at < text.size(); at += 100000) {
    ASSERT_TRUE(file.Write(text.data() + at, std::min<std::size_t>(100000, text.size() - at)));
  }
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(ReadFile(path) == text);
  EXPECT_EQ(DirectoryNames(dir_.path()), std::set<std::string>{"large.dat"});
}

// Files that are not regular files are written directly; a device that
// refuses the bytes fails the commit.
TEST(ReplaceFile, SpecialFilesAreWrittenDirectly) {
  ReplaceFile null_device;
  ASSERT_TRUE(null_device.Open("/dev/null"));
  EXPECT_TRUE(null_device.direct());
  EXPECT_TRUE(null_device.Write("text", 4));
  EXPECT_TRUE(null_device.Commit());

  struct stat info {};
  if (stat("/dev/full", &info) == 0) {
    ReplaceFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    EXPECT_FALSE(full.Write("text", 4));
    EXPECT_FALSE(full.Commit());
  }

  // The process's own descriptor, named through /dev/fd: written at its
  // position, as the descriptor's opener left it.
  TempDir dir;
  const std::string path = dir.Write("log.txt", "kept\n");
  FILE* log = std::fopen(path.c_str(), "a");
  ASSERT_NE(log, nullptr);
  const std::string name = "/dev/fd/" + std::to_string(fileno(log));
  ReplaceFile own;
  ASSERT_TRUE(own.Open(name.c_str()));
  EXPECT_TRUE(own.direct());
  own.Write("added\n", 6);
  EXPECT_TRUE(own.Commit());
  std::fclose(log);
  EXPECT_EQ(ReadFile(path), "kept\nadded\n");
}

// A terminating signal, exit() or abort() in the middle of a save removes
// the named temporary and ends the process as the signal or exit would.
TEST(ReplaceFileDeathTest, TemporariesGoWithTheProcess) {
  // Forked, not re-run: the child must save into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::string path = dir.Write("out.dat", "earlier");
  auto start_saving = [&] {
    static ReplaceFile file;  // never destroyed: only the process's end can clean up
    if (!file.Open(path.c_str(), Temporary::kNamed)) std::_Exit(99);
    file.Write("partial", 7);
  };
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    EXPECT_EXIT(
        {
          start_saving();
          raise(signal_number);
        },
        ::testing::KilledBySignal(signal_number), "")
        << strsignal(signal_number);
    EXPECT_EQ(DirectoryNames(dir.path()), std::set<std::string>{"out.dat"}) << strsignal(signal_number);
  }
  EXPECT_EXIT(
      {
        start_saving();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(DirectoryNames(dir.path()), std::set<std::string>{"out.dat"});
  EXPECT_EQ(ReadFile(path), "earlier");
}

// A child made by fork in the middle of a save shares the parent's
// registry of temporaries and its copy of the object; however it ends, the
// parent's temporary stays, and the parent's save completes.
TEST(ReplaceFile, ForkedChildLeavesTheParentsTemporary) {
  enum class End { kExit, kSignal, kAbandon, kDestroy };
  const struct {
    End end;
    const char* name;
  } cases[] = {{End::kExit, "exit()"},
               {End::kSignal, "SIGTERM"},
               {End::kAbandon, "Abandon"},
               {End::kDestroy, "destroyed, then exit()"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("out.dat", "earlier");
    auto* file = new ReplaceFile;
    ASSERT_TRUE(file->Open(path.c_str(), Temporary::kNamed));
    ASSERT_TRUE(file->Write("new", 3));
    const std::set<std::string> pending = DirectoryNames(dir.path());
    ASSERT_EQ(pending.size(), 2u) << c.name;  // out.dat and the temporary
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      switch (c.end) {
        case End::kExit: std::exit(0);
        case End::kSignal: signal(SIGTERM, SIG_DFL); raise(SIGTERM); break;
        case End::kAbandon: file->Abandon(); break;
        case End::kDestroy: delete file; std::exit(0);
      }
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(DirectoryNames(dir.path()), pending) << c.name;
    EXPECT_TRUE(file->Commit()) << c.name;
    delete file;
    EXPECT_EQ(ReadFile(path), "new") << c.name;
    EXPECT_EQ(DirectoryNames(dir.path()), std::set<std::string>{"out.dat"}) << c.name;
  }
}

TEST(IsSameFile, DeviceAndInode) {
  TempDir dir;
  const std::string a = dir.Write("a.dat", "a");
  const std::string b = dir.Write("b.dat", "a");
  ASSERT_EQ(link(a.c_str(), dir.File("hard").c_str()), 0);
  ASSERT_EQ(symlink("a.dat", dir.File("soft").c_str()), 0);
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {a, a, true},
      {a, dir.File("hard"), true},
      {dir.File("soft"), a, true},
      {dir.path() + "/./a.dat", a, true},
      {a, b, false},  // equal contents are not the same file
      {a, dir.File("missing"), false},
      {"", a, false},
      {"/dev/null", "/dev/null", false},  // a stream, not stored data
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameFile(c.first.c_str(), c.second.c_str()), c.same)
        << c.first << " / " << c.second;
  }
  EXPECT_FALSE(IsSameFile(nullptr, a.c_str()));
}

}  // namespace
