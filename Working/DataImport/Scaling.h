// Scaling of input columns, and the scaling file that carries it from the
// table a map was trained on to new tables and back to original units.
//
// Each column c has an offset and a factor; a value x becomes
// (x - offset) / factor, or 0 when the factor is 0 (a constant column).
//   none:  offset 0, factor 1
//   z:     offset the column's mean, factor its standard deviation (with
//          n - 1 in the denominator, as R's sd)
//   range: offset the column's smallest value, factor its largest minus its
//          smallest, so that the values lie in [0, 1]
//
// The scaling file is text, one item a line; "#" starts a comment line:
//
//   # Mapimport scaling: a value x is stored as (x - offset) / factor
//   scale z
//   columns 2
//   Sepal.Length 5.843333333333334 0.8280661279778629
//   Petal%20width 1.199333333333334 0.7622376689603465
//
// A column line holds the column's name (written as label names are, see
// LabelText.h: blanks and other bytes as %XX; a "#" at its start as %23),
// its offset and its factor,
// each number in the shortest form that reads back to the same double.
#ifndef MAPTAG_WORKING_DATAIMPORT_SCALING_H_
#define MAPTAG_WORKING_DATAIMPORT_SCALING_H_

#include <string>
#include <string_view>
#include <vector>

enum class TScaleMethod { kNone, kZ, kRange };

// "none", "z", "range".
const char* ScaleMethodName(TScaleMethod method);
bool ParseScaleMethod(std::string_view text, TScaleMethod* method);

struct TScaling {
  TScaleMethod method = TScaleMethod::kNone;
  std::vector<std::string> names;  // the original names, decoded
  std::vector<double> offsets;
  std::vector<double> factors;

  int Columns() const { return static_cast<int>(names.size()); }
  double Scale(int column, double x) const {
    const double factor = factors[column];
    return factor == 0 ? 0.0 : (x - offsets[column]) / factor;
  }
};

// Running statistics of one column, for the parameters of a method.
class TColumnStatistics {
 public:
  void Add(double x);
  long long Count() const { return count_; }
  double Mean() const;
  // Standard deviation with n - 1 (0 for fewer than two values).
  double Deviation() const;
  double Smallest() const { return smallest_; }
  double Largest() const { return largest_; }
  // The offset and factor of the method for this column.
  void Parameters(TScaleMethod method, double* offset, double* factor) const;

 private:
  long long count_ = 0;
  long double sum_ = 0;  // the mean is taken from it: rounded once
  double mean_ = 0;      // the running mean of the squared deviations
  double squares_ = 0;  // sum of squared deviations from the running mean
  double smallest_ = 0;
  double largest_ = 0;
};

// The text of a scaling file.
std::string ScalingText(const TScaling& scaling);
// Writes the scaling file, replacing path whole (ReplaceFile.h). False,
// with errno set, when it cannot be written.
bool SaveScaling(const std::string& path, const TScaling& scaling);
// Reads a scaling file. False with *failure set: "PATH: reason" (the
// system's reason when it cannot be read) or "PATH: line L: reason".
bool LoadScaling(const std::string& path, TScaling* scaling, std::string* failure);
// Reads scaling file text; false with *failure "line L: reason".
bool ParseScaling(std::string_view text, TScaling* scaling, std::string* failure);

// Appends x in the shortest form that reads back to the same double.
void AppendShortest(std::string& out, double x);

// Appends the original value of a scaled value of column c as the shortest
// decimal that scales to the same value as DataSet files hold it (15
// significant digits): a value that went in with fewer digits comes out as
// it went in, although (x - offset) / factor * factor + offset need not
// give back x exactly.
void AppendUnscaled(std::string& out, const TScaling& scaling, int column, double scaled);

#endif  // MAPTAG_WORKING_DATAIMPORT_SCALING_H_
