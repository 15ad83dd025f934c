// Mapexport: writes a DataSet file, or the cells of a Kohonen map, as a CSV
// table.
//
//   Mapexport [options] DataFile Table
#include <iostream>
#include <string>

#include "Working/DataImport/ExportTable.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

// Field order: tool name, usage line, help text, the count of positional arguments (2 here,
// DataFile and Table), and the options. main indexes Arguments()[0] and [1] without checking the
// size, so it relies on Parse having required that count.
const TToolSpec kSpec{
    "Mapexport",
    "Usage: Mapexport [options] DataFile Table",
    "Writes DataFile, a DataSet file, as a CSV table with a header row: its input\n"
    "columns, output columns and labels. Given a Kohonen network file instead, it\n"
    "writes one row per map cell in grid order: the cell's grid coordinates and its\n"
    "codebook vector. Label names are decoded from %XX to their original text.\n"
    "\n"
    "Options:\n"
    "  --labels all|strongest|both\n"
    "                       the label columns: the whole list (labels, as\n"
    "                       apple=3;pear), the label of the largest value\n"
    "                       (strongest; the first of equal ones), or both (default)\n"
    "  --names FILE         input column names from a scaling file of Mapimport\n"
    "  --unscale FILE       input names, and inputs turned back into the original\n"
    "                       units, from a scaling file of Mapimport\n"
    "  --threads N          format the rows on N threads (default: one per core);\n"
    "                       the table is the same for every N\n"
    "  --help, --version\n"
    "\n"
    "Numbers are written in the shortest form that reads back to the same double.\n"
    "Table is replaced whole or not at all; a refusal is one line on standard error\n"
    "with status 1.\n",
    2,
    {{"labels", true}, {"names", true}, {"unscale", true}, {"threads", true}}};

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;
  TExportSettings settings;
  // An absent --labels leaves the TExportSettings default. Any value other than the three words is
  // a usage error, and nothing has been read from disk at that point.
  if (const std::string* v = line.Value("labels")) {
    if (*v == "all") {
      settings.labels = TLabelColumns::kAll;
    } else if (*v == "strongest") {
      settings.labels = TLabelColumns::kStrongest;
    } else if (*v == "both") {
      settings.labels = TLabelColumns::kBoth;
    } else {
      return ReportUsageError(kSpec, "--labels needs all, strongest or both, not \"" + *v + "\"");
    }
  }
  // This is checked before either file name is stored, so a conflicting pair is refused without
  // the order of the options mattering.
  if (line.Has("names") && line.Has("unscale")) {
    return ReportUsageError(kSpec, "--names and --unscale exclude each other");
  }
  if (const std::string* v = line.Value("names")) settings.names_file = *v;
  if (const std::string* v = line.Value("unscale")) settings.unscale_file = *v;
  // ThreadsOption fills settings.threads or sets status itself. On false, status already holds the
  // exit code to return.
  if (!ThreadsOption(kSpec, line, &settings.threads, &status)) return status;
  settings.input = line.Arguments()[0];
  settings.table = line.Arguments()[1];
  // Turns an unset file option (empty string) into a null entry, so only the files actually named
  // are passed to OutputIsAnInput.
  auto optional = [](const std::string& file) { return file.empty() ? nullptr : file.c_str(); };
  // Done before ExportTable runs, so a Table that names the DataFile or a scaling file is refused
  // before anything is opened for writing.
  if (OutputIsAnInput(settings.table.c_str(), {settings.input.c_str(),
                                               optional(settings.names_file),
                                               optional(settings.unscale_file)})) {
    std::cerr << OutputIsAnInputMessage("Mapexport", settings.table) << std::endl;
    return 1;
  }
  return RunReportingOneLine("Mapexport", [&] {
    const TExportResult result = ExportTable(settings);
    // The warning is written before the failure is looked at, so it appears both on success and on
    // failure.
    if (!result.warning.empty()) std::cerr << "Mapexport: " << result.warning << std::endl;
    return result.failure.empty() ? 0 : ReportFailure(kSpec.name, result.failure);
  });
}
