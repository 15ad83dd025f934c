/*
 * Parses a tool's command line against a TToolSpec into positional arguments and ordered (name,
 * value) option pairs, then lets the tool query them, turn option text into bounded numbers and
 * report failures in one shape. Parse must run before Has, Value or Values, which read the pairs
 * it stored: Value takes the last one given, Values all of them. ReadThreads builds on ReadCount
 * and ParseCount, and ThreadsOption turns its problem into a usage error. RunReportingFailures and
 * RunReportingOneLine wrap a tool's body, mapping each caught exception to a message and status 1.
 */
#include "Working/MapJobs/ToolOptions.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <new>
#include <thread>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/ReplaceFile.h"
#include "Working/MapJobs/JobStatus.h"

namespace {

const TOptionSpec* FindOption(const TToolSpec& spec, const std::string& name) {
  for (const TOptionSpec& option : spec.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

// Both lists are cleared first, so the object can be parsed again. A word shorter than two
// characters, one not starting with "--", or any word after "--" is an argument, so "-x" and "-"
// are arguments. "--help" and "--version" count only without "=", so "--help=x" is looked up among
// the spec's options.
bool TCommandLine::Parse(const TToolSpec& spec, int argc, char** argv, int* status) {
  arguments_.clear();
  options_.clear();
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (options_ended || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      arguments_.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = word.find('=');
    // For "--threads=4" equals is 9 and name is the 7 characters from index 2, "threads"; without
    // '=' the name is the rest of the word.
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (name == "help" && equals == std::string::npos) {
      std::cout << spec.usage << "\n" << spec.description;
      *status = std::cout.flush() ? 0 : 1;
      return false;
    }
    if (name == "version" && equals == std::string::npos) {
      std::cout << spec.name << " " << ProjectVersion() << "\n";
      *status = std::cout.flush() ? 0 : 1;
      return false;
    }
    const TOptionSpec* option = FindOption(spec, name);
    if (option == nullptr) {
      *status = ReportUsageError(spec, "unknown option --" + name);
      return false;
    }
    if (!option->takes_value) {
      if (equals != std::string::npos) {
        *status = ReportUsageError(spec, "option --" + name + " takes no value");
        return false;
      }
      options_.emplace_back(name, std::string());
      continue;
    }
    if (equals != std::string::npos) {
      options_.emplace_back(name, word.substr(equals + 1));
    } else if (i + 1 < argc) {
      // The next word is taken as the value even when it starts with "--": "--out --help" gives
      // out the value "--help".
      options_.emplace_back(name, argv[++i]);
    } else {
      *status = ReportUsageError(spec, "option --" + name + " needs a value");
      return false;
    }
  }
  // The count is checked only after every word is read, since options may stand anywhere; a wrong
  // count prints the usage line alone, with no "Tool: problem" line.
  const int given = static_cast<int>(arguments_.size());
  if (given < spec.arguments || (given > spec.arguments && !spec.more_arguments)) {
    std::cerr << spec.usage << std::endl;
    *status = 1;
    return false;
  }
  return true;
}

bool TCommandLine::Has(const std::string& name) const { return Value(name) != nullptr; }

const std::string* TCommandLine::Value(const std::string& name) const {
  // Searching from the end makes a repeated option's last value win: "--threads 2 --threads 8"
  // gives "8".
  for (auto it = options_.rbegin(); it != options_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::vector<std::string> TCommandLine::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [option, value] : options_) {
    if (option == name) values.push_back(value);
  }
  return values;
}

int ReportUsageError(const TToolSpec& spec, const std::string& problem) {
  std::cerr << spec.name << ": " << problem << "\n" << spec.usage << std::endl;
  return 1;
}

int ReportFailure(const std::string& tool, const std::string& problem) {
  std::cerr << tool << ": " << problem << std::endl;
  return 1;
}

int ReportFailure(const std::string& tool, const TJobStatus& status) {
  return ReportFailure(tool, status.message());
}

bool ParseCount(const std::string& text, long long min, long long max, long long* value) {
  const char* end = text.data() + text.size();
  long long parsed = 0;
  const auto [stop, error] = std::from_chars(text.data(), end, parsed);
  // stop != end rejects trailing text and from_chars takes no leading space or '+', so "12x", "
  // 12" and "+12" fail; a number too large for long long fails too. *value is left alone on
  // failure.
  if (text.empty() || error != std::errc() || stop != end || parsed < min || parsed > max) {
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseReal(const std::string& text, double min, double max, double* value) {
  const char* end = text.data() + text.size();
  double parsed = 0;
  const auto [stop, error] =
      std::from_chars(text.data(), end, parsed, std::chars_format::general);
  // Comparisons written so that NaN fails them.
  if (text.empty() || error != std::errc() || stop != end || !(parsed >= min && parsed <= max)) {
    return false;
  }
  *value = parsed;
  return true;
}

bool OutputIsAnInput(const char* output, std::initializer_list<const char*> inputs) {
  for (const char* input : inputs) {
    // Null entries let a caller pass an optional input as it is.
    if (input != nullptr && IsSameFile(output, input)) return true;
  }
  return false;
}

int DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell, which yields 1; 2048 cores yield 1024.
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
}

bool ReadCount(const TCommandLine& line, const std::string& name, long long min, long long max,
               long long* value, std::string* problem, const std::string& unit) {
  const std::string* text = line.Value(name);
  // An absent option returns true with *value untouched, which is how a caller's preset default
  // survives.
  if (text == nullptr || ParseCount(*text, min, max, value)) return true;
  *problem = "--" + name + " needs a whole number" + (unit.empty() ? "" : " of " + unit) +
             " from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" + *text +
             "\"";
  return false;
}

bool ReadThreads(const TCommandLine& line, int* threads, std::string* problem) {
  // The default is stored before ReadCount, which keeps it when --threads is absent; the value is
  // at most kMaxThreads, so the cast to int keeps it.
  long long value = DefaultThreads();
  if (!ReadCount(line, "threads", 1, kMaxThreads, &value, problem)) return false;
  *threads = static_cast<int>(value);
  return true;
}

bool ThreadsOption(const TToolSpec& spec, const TCommandLine& line, int* threads, int* status) {
  std::string problem;
  if (ReadThreads(line, threads, &problem)) return true;
  *status = ReportUsageError(spec, problem);
  return false;
}

const char* ProjectVersion() { return MAPTAG_VERSION; }

namespace {

// Runs body and returns its status; a failure is written in Maptag's shape
// or, with one_line, as one line "Tool: ..." on standard error, and the
// status is 1.
int RunReporting(const std::string& tool, const std::function<int()>& body, bool one_line) {
  // The exception's fields may be null, and this turns them into empty text before they reach the
  // stream.
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  // bad_alloc derives from std::exception, so its handler has to stand before the general one.
  try {
    return body();
  } catch (const TException& e) {
    if (one_line) {
      std::cerr << tool << ": " << text(e.message) << " (" << text(e.category) << " in "
                << text(e.origin) << ")" << std::endl;
    } else {
      std::cerr << text(e.message) << std::endl
                << text(e.category) << std::endl
                << text(e.origin) << std::endl;
    }
  } catch (const FileTools::Error& e) {
    if (one_line) {
      std::cerr << tool << ": " << FileErrorMessage(e) << std::endl;
    } else {
      std::cout << e.message << std::endl;
    }
  } catch (const std::bad_alloc&) {
    std::cerr << tool << ": out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << std::endl;
  }
  // Reached only after a handler ran; an exception of any other type passes on to the caller.
  return 1;
}

}  // namespace

int RunReportingFailures(const std::string& tool, const std::function<int()>& body) {
  return RunReporting(tool, body, false);
}

int RunReportingOneLine(const std::string& tool, const std::function<int()>& body) {
  return RunReporting(tool, body, true);
}

std::string OutputIsAnInputMessage(const std::string& tool, const std::string& output) {
  return tool + ": " + output + ": is one of the inputs";
}
