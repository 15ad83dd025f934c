// The two exception types that carry recoverable failures to the driver,
// and the comparison without regard to case used for every keyword.
//
// TException reports misuse of a data table; FileTools::Error reports
// malformed text while a file is read (or a failure while one is written).
// Both are thrown by value and caught by reference; only the driver
// catches them.
#ifndef MAPTAG_WORKING_EXCEPTIONS_EXCEPTIONS_H_
#define MAPTAG_WORKING_EXCEPTIONS_EXCEPTIONS_H_

#include <cstdint>
#include <string>

class TKQstructure;
class TextInput;
class TextOutput;

class TException {
 public:
  // All four fields null.
  TException();
  // Copies message and category (category may be null); no details, no origin.
  TException(const char* message, const char* category);
  // Copies the three texts (all required) and takes ownership of details
  // (may be null).
  TException(const char* message, const char* category, const char* origin,
             TKQstructure* details);
  // Each copy owns texts of its own. The details structure moves with the
  // copy: the source gives it up, so exactly one exception owns it.
  TException(const TException& other);
  TException& operator=(const TException& other);
  ~TException();

  char* message;
  char* category;
  TKQstructure* details;
  char* origin;
};

namespace FileTools {

class Error {
 public:
  Error(std::string message, TextInput* stream, TextOutput* out_stream)
      : message(std::move(message)), stream(stream), outStream(out_stream) {}

  std::string message;
  TextInput* stream;      // the input being read, or null while writing
  TextOutput* outStream;  // the output being written, or null while reading

  // Where it went wrong, for messages that name the place
  // (FileMessages.h). The reader fills in what it knows:
  std::string file;         // the file read or written; empty when unknown
  std::int64_t offset = -1;  // the last byte read when the failure was
                             // found; -1 when not reading
  int system_error = 0;     // the system's reason (an errno value) when a
                            // file could not be opened or written; 0 else
};

// Returns read(); an Error that leaves it without a file name gets name.
// Readers that open a file by name wrap their work in it, so that the
// handler can say which file was wrong.
template <class Read>
auto NamingFile(const char* name, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (Error& e) {
    if (e.file.empty()) e.file = name;
    throw;
  }
}

// Compares a and b without regard to case (only the letters a to z fold),
// byte by byte as unsigned characters. Returns -1, 0 or 1.
// It lives in this namespace because the C library declares a function of
// the same name and signature with other results.
int strcasecmp(const char* a, const char* b);

}  // namespace FileTools

#endif  // MAPTAG_WORKING_EXCEPTIONS_EXCEPTIONS_H_
