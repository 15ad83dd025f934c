/*
 * Tests the command-line layer the map tools share: TCommandLine::Parse against a TToolSpec, the
 * number parsers and option readers built on it, and the wrappers that turn thrown failures into
 * printed text and an exit status. ParseLine and ParsedLine put the tool name first, so each case
 * lists only the words after it. When Parse returns false it has already printed help, version or
 * a usage error and set the status, so output is captured and compared exactly.
 */
#include "Working/MapJobs/ToolOptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Working/Exceptions/Exceptions.h"

namespace {

// Spec fields as these cases use them: tool name, usage line, the description --help prints after
// it, the exact argument count, and the options, where true marks one that takes a value (threads)
// and false a flag (quiet).
const TToolSpec kSpec{"Tool", "Usage: Tool [--threads N] [--quiet] A B", "Does things.\n", 2,
                      {{"threads", true}, {"quiet", false}}};

struct Outcome {
  bool run = false;
  int status = -1;
  std::string out, err, arguments, threads, quiet;
};

// Parses "Tool words..." and records all that a case checks; argv ends with a null entry that the
// count passed to Parse leaves out, as main receives it.
Outcome ParseLine(std::vector<std::string> words, const TToolSpec& spec = kSpec) {
  words.insert(words.begin(), "Tool");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  TCommandLine line;
  Outcome o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  o.run = line.Parse(spec, static_cast<int>(words.size()), argv.data(), &o.status);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  // Brackets show each argument's bounds, so [--quiet] marks a word taken as an argument rather
  // than an option; "-" below means threads was not given.
  for (const auto& a : line.Arguments()) o.arguments += "[" + a + "]";
  o.threads = line.Value("threads") ? *line.Value("threads") : "-";
  o.quiet = line.Has("quiet") ? "yes" : "no";
  return o;
}

// The command line "Tool words...", parsed against spec: one the tool runs.
TCommandLine ParsedLine(std::vector<std::string> words, const TToolSpec& spec = kSpec) {
  words.insert(words.begin(), "Tool");
  std::vector<char*> argv;
  // Unlike ParseLine, no null entry is added, and the count passed covers every entry of argv.
  for (auto& w : words) argv.push_back(w.data());
  TCommandLine line;
  int status = -1;
  EXPECT_TRUE(line.Parse(spec, static_cast<int>(argv.size()), argv.data(), &status));
  return line;
}

TEST(ToolOptions, AcceptedCommandLines) {
  // Options may come before, between or after the arguments, as --name value or --name=value;
  // after "--" every word is an argument, and single-dash words, "-" alone included, are arguments
  // too.
  struct Case {
    std::vector<std::string> words;
    std::string arguments, threads, quiet;
  } cases[] = {
      {{"a", "b"}, "[a][b]", "-", "no"},
      {{"--threads", "3", "a", "b"}, "[a][b]", "3", "no"},
      {{"a", "--threads=4", "b", "--quiet"}, "[a][b]", "4", "yes"},
      {{"--threads", "1", "--threads", "2", "a", "b"}, "[a][b]", "2", "no"},  // last wins
      {{"--", "--quiet", "-"}, "[--quiet][-]", "-", "no"},
      {{"-", "-x"}, "[-][-x]", "-", "no"},
  };
  for (const Case& c : cases) {
    const Outcome o = ParseLine(c.words);
    EXPECT_TRUE(o.run) << c.arguments;
    EXPECT_EQ(o.arguments, c.arguments);
    EXPECT_EQ(o.threads, c.threads);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.out + o.err, "");
  }
}

TEST(ToolOptions, CallsThatEndTheRun) {
  const std::string usage = "Usage: Tool [--threads N] [--quiet] A B\n";
  // --help prints usage and description on standard output with status 0, even with an unknown
  // option after it; a wrong argument count prints only the usage on standard error, other option
  // faults a line naming the tool before it, all with status 1.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, usage + "Does things.\n", ""},
      {{"a", "--help", "--bogus"}, 0, usage + "Does things.\n", ""},
      {{"--version"}, 0, std::string("Tool ") + ProjectVersion() + "\n", ""},
      {{"a"}, 1, "", usage},
      {{"a", "b", "c"}, 1, "", usage},
      {{"--bogus", "a", "b"}, 1, "", "Tool: unknown option --bogus\n" + usage},
      {{"a", "b", "--threads"}, 1, "", "Tool: option --threads needs a value\n" + usage},
      {{"--quiet=1", "a", "b"}, 1, "", "Tool: option --quiet takes no value\n" + usage},
  };
  for (const Case& c : cases) {
    const Outcome o = ParseLine(c.words);
    EXPECT_FALSE(o.run);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// A tool that takes at least two arguments.
TEST(ToolOptions, MoreArguments) {
  // The sixth field lets more words than the count through, so 2 becomes a minimum; one word is
  // still refused with the bare usage line.
  const TToolSpec spec{"Tool", "Usage: Tool A... B", "", 2, {}, true};
  struct Case {
    std::vector<std::string> words;
    bool run;
    std::string arguments;
  } cases[] = {
      {{"a"}, false, "[a]"},
      {{"a", "b"}, true, "[a][b]"},
      {{"a", "b", "c", "d"}, true, "[a][b][c][d]"},
  };
  for (const Case& c : cases) {
    const Outcome o = ParseLine(c.words, spec);
    EXPECT_EQ(o.run, c.run) << c.arguments;
    EXPECT_EQ(o.arguments, c.arguments);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.run ? "" : "Usage: Tool A... B\n");
  }
}

TEST(ToolOptions, NumbersInOptionValues) {
  long long count = -1;
  // Both ends of the range belong to it.
  for (const auto& [text, value] : {std::pair<const char*, long long>{"1", 1}, {"100", 100}}) {
    EXPECT_TRUE(ParseCount(text, 1, 100, &count)) << text;
    EXPECT_EQ(count, value);
  }
  EXPECT_TRUE(ParseCount("12", 1, 100, &count));
  EXPECT_EQ(count, 12);
  // Only plain digits are read: a leading space or plus sign, a fraction, trailing text and a
  // value beyond long long are all refused.
  for (const char* bad : {"", "0", "101", "1x", " 1", "+1", "1.0", "99999999999999999999"}) {
    EXPECT_FALSE(ParseCount(bad, 1, 100, &count)) << bad;
  }
  // None of the refusals above wrote to count, so it still holds the 12 from the last accepted
  // call.
  EXPECT_EQ(count, 12);
  double real = -1;
  for (const auto& [text, value] :
       {std::pair<const char*, double>{"0", 0}, {"10", 10}, {"1e1", 10}, {"0.0", 0}}) {
    EXPECT_TRUE(ParseReal(text, 0, 10, &real)) << text;
    EXPECT_EQ(real, value);
  }
  EXPECT_TRUE(ParseReal("2.5", 0, 10, &real));
  EXPECT_EQ(real, 2.5);
  EXPECT_TRUE(ParseReal("1e-3", 0, 10, &real));
  EXPECT_EQ(real, 1e-3);
  // Refused: nan and inf, values outside 0 to 10, trailing text, and the hexadecimal float form
  // even though its value lies in range.
  for (const char* bad : {"", "nan", "inf", "-1", "11", "2.5x", "0x1p1"}) {
    EXPECT_FALSE(ParseReal(bad, 0, 10, &real)) << bad;
  }
}

// --threads N for the map tools: 1 to kMaxThreads, one per core when it is
// not given; a bad value is a usage error.
TEST(ToolOptions, ThreadsOption) {
  const std::string usage = "Usage: Tool [--threads N] [--quiet] A B\n";
  struct Case {
    std::vector<std::string> words;
    bool good;
    int threads;  // when good
    std::string err;
  };
  const Case cases[] = {
      {{"a", "b"}, true, DefaultThreads(), ""},
      {{"--threads", "1", "a", "b"}, true, 1, ""},
      {{"--threads", std::to_string(kMaxThreads), "a", "b"}, true, kMaxThreads, ""},
      {{"--threads", "0", "a", "b"}, false, 0,
       "Tool: --threads needs a whole number from 1 to 1024, not \"0\"\n" + usage},
      {{"--threads", std::to_string(kMaxThreads + 1), "a", "b"}, false, 0,
       "Tool: --threads needs a whole number from 1 to 1024, not \"1025\"\n" + usage},
  };
  // The expected messages spell the bound as 1024, so the constant is pinned to it here.
  EXPECT_EQ(kMaxThreads, 1024);
  for (const Case& c : cases) {
    const TCommandLine line = ParsedLine(c.words);
    int status = -1;
    int threads = -1;
    testing::internal::CaptureStderr();
    // On a bad value ThreadsOption writes the message and usage to standard error and sets status
    // 1; with no --threads it gives DefaultThreads().
    const bool good = ThreadsOption(kSpec, line, &threads, &status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(good, c.good) << c.words[0];
    if (c.good) {
      EXPECT_EQ(threads, c.threads);
    } else {
      EXPECT_EQ(status, 1);
    }
  }
}

// Whole-number options read the same in every tool: a value outside the
// range, or not all digits, is refused in one shape; an option not given
// leaves the value as it was.
TEST(ToolOptions, CountOptions) {
  const TToolSpec spec{"Tool", "Usage: Tool [--memory MB] A", "", 1, {{"memory", true}}};
  const struct {
    std::vector<std::string> words;
    std::string unit;
    long long value;      // after the call, from 7
    std::string problem;  // empty: accepted
  } cases[] = {
      {{"a"}, "", 7, ""},
      {{"--memory", "0", "a"}, "", 0, ""},
      {{"--memory", "64", "a"}, "megabytes", 64, ""},
      {{"--memory", "65", "a"}, "", 7, "--memory needs a whole number from 0 to 64, not \"65\""},
      {{"--memory", "-1", "a"}, "megabytes", 7,
       "--memory needs a whole number of megabytes from 0 to 64, not \"-1\""},
      {{"--memory", "1e3", "a"}, "", 7, "--memory needs a whole number from 0 to 64, not \"1e3\""},
      {{"--memory=", "a"}, "", 7, "--memory needs a whole number from 0 to 64, not \"\""},
  };
  // ReadCount returns whether the value was accepted; a refusal leaves value at 7 and fills
  // problem, a nonempty unit adds "of <unit>" after "whole number", and --memory= with nothing
  // after it is refused as an empty value.
  for (const auto& c : cases) {
    const TCommandLine line = ParsedLine(c.words, spec);
    long long value = 7;
    std::string problem;
    EXPECT_EQ(ReadCount(line, "memory", 0, 64, &value, &problem, c.unit), c.problem.empty())
        << c.problem;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(problem, c.problem);
  }
}

// --version reports the version the build was configured with, not one of
// its own.
TEST(ToolOptions, VersionIsTheProjectVersion) {
  // --version prints the tool name and this string, which the build configuration defines.
  EXPECT_STREQ(ProjectVersion(), MAPTAG_PROJECT_VERSION);
}

// Failures reaching the reporters: Maptag's shape, and one line on
// standard error for every other tool.
TEST(ToolOptions, FailureReporters) {
  const auto file_error = [] {
    FileTools::Error error("number-expected", nullptr, nullptr);
    error.file = "items.dat";
    error.offset = -1;
    throw error;
  };
  const auto missing = [] {
    FileTools::Error error("Error on File Open", nullptr, nullptr);
    error.file = "map.net";
    error.system_error = ENOENT;
    throw error;
  };
  const auto table = [] { throw TException("Invalid Data Row", "Bad Parameter", "Data::GetLabels", nullptr); };
  const auto other = [] { throw std::runtime_error("something"); };
  const struct {
    std::function<void()> fail;
    bool one_line;
    std::string out, err;
  } cases[] = {
      {file_error, false, "number-expected\n", ""},
      {file_error, true, "", "Tool: items.dat: number-expected\n"},
      {missing, false, "Error on File Open\n", ""},
      {missing, true, "", "Tool: map.net: No such file or directory\n"},
      {table, false, "", "Invalid Data Row\nBad Parameter\nData::GetLabels\n"},
      {table, true, "", "Tool: Invalid Data Row (Bad Parameter in Data::GetLabels)\n"},
      {other, false, "", "Tool: something\n"},
      {other, true, "", "Tool: something\n"},
  };
  for (const auto& c : cases) {
    const std::function<int()> body = [&c] {
      c.fail();
      return 0;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // RunReportingFailures prints a FileTools::Error's message on standard output, a TException's
    // three texts on separate stderr lines, anything else as "Tool: what"; RunReportingOneLine
    // gives each failure one stderr line, with the file and, for an errno, its system text. Both
    // return 1 when the body throws.
    const int status = c.one_line ? RunReportingOneLine("Tool", body) : RunReportingFailures("Tool", body);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(RunReportingOneLine("Tool", [] { return 0; }), 0);
  EXPECT_EQ(OutputIsAnInputMessage("Tool", "a.dat"), "Tool: a.dat: is one of the inputs");
}

}  // namespace

namespace {

// Values keeps every occurrence in command-line order across both forms, Value gives only the
// last, and an option never given has no values.
TEST(ToolOptions, RepeatedOptionsKeepEveryValueInOrder) {
  std::vector<std::string> words = {"Tool", "--threads", "2", "a", "--threads=5", "b", "--threads", "3"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  TCommandLine line;
  int status = -1;
  ASSERT_TRUE(line.Parse(kSpec, static_cast<int>(argv.size()), argv.data(), &status));
  EXPECT_EQ(line.Values("threads"), (std::vector<std::string>{"2", "5", "3"}));
  EXPECT_EQ(*line.Value("threads"), "3");
  EXPECT_TRUE(line.Values("quiet").empty());
}

}  // namespace
