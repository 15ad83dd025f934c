// The command lines of the map tools and how their failures are reported:
// one shape for every tool.
//
//   Tool [--name value | --name=value | --flag]... Argument...
//
// Options may stand anywhere among the arguments; "--" ends them. Every
// tool except Maptag (whose command line is fixed) knows --help (usage line
// and description on standard output, status 0) and --version (tool name and
// project version on standard output, status 0). A wrong call prints the
// usage line on standard error and ends with status 1; an unknown option or
// a missing option value says so first, in one line "Tool: problem".
#ifndef MAPTAG_WORKING_MAPJOBS_TOOLOPTIONS_H_
#define MAPTAG_WORKING_MAPJOBS_TOOLOPTIONS_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class TJobStatus;

struct TOptionSpec {
  std::string name;  // without the leading "--"
  bool takes_value = false;
};

struct TToolSpec {
  std::string name;         // "Mapcoords"
  std::string usage;        // the whole usage line, "Usage: Mapcoords ..."
  std::string description;  // printed by --help after the usage line
  int arguments = 0;        // number of arguments other than options
  std::vector<TOptionSpec> options;
  // When true, arguments is the least number: more may follow.
  bool more_arguments = false;
};

class TCommandLine {
 public:
  // Parses argv[1 .. argc-1] against spec. Returns true when the tool should
  // run; otherwise the call has printed what it should (help, version or
  // the usage failure) and *status holds the exit status.
  bool Parse(const TToolSpec& spec, int argc, char** argv, int* status);

  const std::vector<std::string>& Arguments() const { return arguments_; }
  bool Has(const std::string& name) const;
  // The value given last for the option, or null when it was not given.
  const std::string* Value(const std::string& name) const;
  // Every value given for a repeatable option, in command-line order.
  std::vector<std::string> Values(const std::string& name) const;

 private:
  std::vector<std::string> arguments_;
  std::vector<std::pair<std::string, std::string>> options_;  // in command-line order
};

// Prints "Tool: problem" and the usage line on standard error; returns 1,
// the status of a wrong call.
int ReportUsageError(const TToolSpec& spec, const std::string& problem);

// Writes "Tool: problem" as one line on standard error; returns 1, the
// status of a refusal.
int ReportFailure(const std::string& tool, const std::string& problem);
// The same for a job's failure: "Tool: " and the status's message.
int ReportFailure(const std::string& tool, const TJobStatus& status);

// Option values: true when the whole text is a number in [min, max] (an
// integer in decimal for ParseCount; a decimal real for ParseReal).
bool ParseCount(const std::string& text, long long min, long long max, long long* value);
bool ParseReal(const std::string& text, double min, double max, double* value);

// The value of the option --name, when given, as a whole number in [min,
// max] into *value (left alone when the option is not given). False for
// any other value, with *problem saying so in a few words: "--name needs a
// whole number from MIN to MAX, not \"TEXT\"", with " of UNIT" after
// "number" when unit is given ("--memory needs a whole number of megabytes
// from 0 to ...").
bool ReadCount(const TCommandLine& line, const std::string& name, long long min, long long max,
               long long* value, std::string* problem, const std::string& unit = "");

// True when output names the same file as one of inputs (IsSameFile: links
// followed, character devices never the same); null inputs are passed over.
// Tools refuse such an output before reading or writing anything.
bool OutputIsAnInput(const char* output, std::initializer_list<const char*> inputs);

// The most threads a tool accepts, the same for every tool.
inline constexpr int kMaxThreads = 1024;

// Number of threads a tool uses when --threads is not given: one per core,
// at most kMaxThreads.
int DefaultThreads();

// The value of --threads N (1 to kMaxThreads), or DefaultThreads() when it
// is not given. False for a bad value, with *problem saying so in a few
// words ("--threads needs a whole number from 1 to 1024, not \"0\"").
bool ReadThreads(const TCommandLine& line, int* threads, std::string* problem);
// ReadThreads, a bad value reported as a usage error (ReportUsageError),
// with *status the exit status.
bool ThreadsOption(const TToolSpec& spec, const TCommandLine& line, int* threads, int* status);

// The project's version, as --version prints it.
const char* ProjectVersion();

// Runs body and returns its status, turning failures into a message and
// status 1: TException as its message, category and origin on three lines of
// standard error; FileTools::Error as its message on standard output;
// std::bad_alloc as "Tool: out of memory" and any other std::exception as
// "Tool: " + what() on standard error.
int RunReportingFailures(const std::string& tool, const std::function<int()>& body);

// As RunReportingFailures, with every failure one line "Tool: ..." on
// standard error: a FileTools::Error as FileErrorMessage (FileMessages.h)
// gives it, "Tool: FILE: line L: message" for malformed text and
// "Tool: FILE: reason" for a file that cannot be opened or written; a
// TException as "Tool: message (category in origin)". The shape of every
// tool but Maptag, whose messages are fixed.
int RunReportingOneLine(const std::string& tool, const std::function<int()>& body);

// The line a tool prints when it refuses to write output because it names
// one of the inputs, without a line end: "Tool: OUTPUT: is one of the inputs".
std::string OutputIsAnInputMessage(const std::string& tool, const std::string& output);

#endif  // MAPTAG_WORKING_MAPJOBS_TOOLOPTIONS_H_
