// Mapimport: reads a delimited text table (CSV and its kin) and writes a
// DataSet file of inputs and labels, optionally scaled.
//
//   Mapimport [options] Table DataFile
#include <iostream>
#include <string>

#include "Working/DataImport/ImportTable.h"
#include "Working/DataImport/TableReader.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

// Nine options, each given with a value. label and ignore are read with Values, so every
// occurrence counts; the others are read with Value.
const TToolSpec kSpec{
    "Mapimport",
    "Usage: Mapimport [options] Table DataFile",
    "Reads a delimited text table (Table, or standard input for -) and writes DataFile,\n"
    "a DataSet file with one row per table row: the numeric columns as inputs and\n"
    "the label columns in the row's label list. Label texts are kept whole: bytes a\n"
    "label word cannot hold (blanks, \",\", \"[]/*=<>\", \"%\", control bytes, non-ASCII)\n"
    "are written as %XX.\n"
    "\n"
    "Options:\n"
    "  --delimiter D        , or ; or tab or whitespace (default: detected from the\n"
    "                       first lines); quoted fields follow RFC 4180\n"
    "  --header yes|no      whether the first row names the columns (default:\n"
    "                       detected); columns without a name are numbered from 1\n"
    "  --label COLUMN       the column's texts go into the label list (repeatable);\n"
    "                       COLUMN is a name or a number from 1\n"
    "  --ignore COLUMN      drops the column (repeatable)\n"
    "  --missing refuse|drop|mean\n"
    "                       what to do with a missing value (empty, NA, NaN, ?):\n"
    "                       refuse the table (default), drop the row, or use the\n"
    "                       column's mean\n"
    "  --scale none|z|range scale each input: z (x - mean) / standard deviation,\n"
    "                       range onto [0, 1]; a constant column becomes 0\n"
    "  --scaling FILE       save the column names and the scaling used to FILE\n"
    "  --apply FILE         scale with the parameters saved in FILE; the input\n"
    "                       columns must match the saved ones by name and count\n"
    "  --threads N          scale and format the rows on N threads (default: one\n"
    "                       per core); the files are the same for every N\n"
    "  --help, --version\n"
    "\n"
    "Every other column must hold numbers. A refusal is one line on standard error,\n"
    "  Mapimport: FILE: line L, column C (NAME): reason\n"
    "with status 1; nothing is written then. Rows dropped, values filled and\n"
    "constant columns are reported on standard error.\n",
    2,
    {{"delimiter", true},
     {"header", true},
     {"label", true},
     {"ignore", true},
     {"missing", true},
     {"scale", true},
     {"scaling", true},
     {"apply", true},
     {"threads", true}}};

// Wraps a bad option value in double quotes for the usage messages. Quotes inside the text are not
// escaped.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A refusal after the options are accepted: one line under the tool's name, with the status
// ReportFailure gives.
int Refuse(const std::string& problem) { return ReportFailure(kSpec.name, problem); }

// Fills settings from the options; false after a usage error (*status set).
bool ReadSettings(const TCommandLine& line, TImportSettings* settings, int* status) {
  // Each delimiter is accepted as its symbol or its word. "tab" and a literal tab character give
  // the same byte. "whitespace" maps to kWhitespaceDelimiter instead of a single character.
  if (const std::string* v = line.Value("delimiter")) {
    if (*v == "," || *v == "comma") {
      settings->delimiter = ',';
    } else if (*v == ";" || *v == "semicolon") {
      settings->delimiter = ';';
    } else if (*v == "tab" || *v == "\t") {
      settings->delimiter = '\t';
    } else if (*v == "whitespace") {
      settings->delimiter = kWhitespaceDelimiter;
    } else {
      *status = ReportUsageError(kSpec, "--delimiter needs , or ; or tab or whitespace, not " + Quoted(*v));
      return false;
    }
  }
  // Without --header the field keeps its default; the help text says the header is then detected.
  if (const std::string* v = line.Value("header")) {
    if (*v == "yes") {
      settings->header = THeaderChoice::kYes;
    } else if (*v == "no") {
      settings->header = THeaderChoice::kNo;
    } else {
      *status = ReportUsageError(kSpec, "--header needs yes or no, not " + Quoted(*v));
      return false;
    }
  }
  // Values gives every occurrence in command-line order. When the option is absent, the list is
  // empty and no column is labelled or dropped.
  settings->label_columns = line.Values("label");
  settings->ignored_columns = line.Values("ignore");
  if (const std::string* v = line.Value("missing")) {
    if (*v == "refuse") {
      settings->missing = TMissingChoice::kRefuse;
    } else if (*v == "drop") {
      settings->missing = TMissingChoice::kDrop;
    } else if (*v == "mean") {
      settings->missing = TMissingChoice::kMean;
    } else {
      *status = ReportUsageError(kSpec, "--missing needs refuse, drop or mean, not " + Quoted(*v));
      return false;
    }
  }
  if (const std::string* v = line.Value("scale")) {
    // ParseScaleMethod accepts the words, and its result is written straight into settings->scale.
    if (!ParseScaleMethod(*v, &settings->scale)) {
      *status = ReportUsageError(kSpec, "--scale needs none, z or range, not " + Quoted(*v));
      return false;
    }
  }
  // Checked after the --scale value has been validated. So "--scale bogus --apply F" reports the
  // bad value first, not the conflict.
  if (line.Has("scale") && line.Has("apply")) {
    *status = ReportUsageError(kSpec, "--scale and --apply exclude each other");
    return false;
  }
  // --scaling and --apply may be combined; only --scale excludes --apply.
  if (const std::string* v = line.Value("scaling")) settings->scaling_file = *v;
  if (const std::string* v = line.Value("apply")) settings->apply_file = *v;
  // The threads check comes last, and its result becomes ReadSettings' result. On failure it has
  // set *status itself.
  return ThreadsOption(kSpec, line, &settings->threads, status);
}

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;
  TImportSettings settings;
  if (!ReadSettings(line, &settings, &status)) return status;
  settings.table = line.Arguments()[0];
  settings.data_file = line.Arguments()[1];
  // "-" means standard input. There is then no file to guard, so it becomes a null entry in the
  // comparisons below.
  const char* table = settings.table == "-" ? nullptr : settings.table.c_str();
  const char* applied = settings.apply_file.empty() ? nullptr : settings.apply_file.c_str();
  // The DataFile must be neither the table nor the --apply file, otherwise writing it could
  // destroy what is being read.
  if (OutputIsAnInput(settings.data_file.c_str(), {table, applied})) {
    std::cerr << OutputIsAnInputMessage("Mapimport", settings.data_file) << std::endl;
    return 1;
  }
  // The scaling file is checked three ways: against the inputs, by exact name against the
  // DataFile, and through OutputIsAnInput against the DataFile. Any match is refused with Refuse,
  // not with the OutputIsAnInput message.
  if (!settings.scaling_file.empty()) {
    if (OutputIsAnInput(settings.scaling_file.c_str(), {table, applied}) ||
        settings.scaling_file == settings.data_file ||
        OutputIsAnInput(settings.scaling_file.c_str(), {settings.data_file.c_str()})) {
      return Refuse(settings.scaling_file + ": is one of the inputs or the data file");
    }
  }
  return RunReportingOneLine("Mapimport", [&] {
    const TImportResult result = ImportTable(settings);
    // Notes (dropped rows, filled values, constant columns) are written before the failure test,
    // so they appear even when the table is refused.
    for (const std::string& note : result.notes) std::cerr << "Mapimport: " << note << "\n";
    if (!result.failure.empty()) return Refuse(result.failure);
    // The notes end in "\n" rather than std::endl, so standard error is flushed here before the
    // success status is returned.
    std::cerr.flush();
    return 0;
  });
}
