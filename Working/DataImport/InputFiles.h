// Opening the files the import and export jobs read, with the system's
// reason when that fails, and placing a failure found at a byte offset.
#ifndef MAPTAG_WORKING_DATAIMPORT_INPUTFILES_H_
#define MAPTAG_WORKING_DATAIMPORT_INPUTFILES_H_

#include <cstdint>
#include <string>

class TextInput;

// Opens path for in ("-" is standard input). False with *reason the
// system's reason ("No such file or directory", "Is a directory").
bool OpenInputFile(TextInput& in, const std::string& path, std::string* reason);

// The name messages give a file: "standard input" for "-".
std::string DisplayName(const std::string& path);

// The line (from 1) that holds the byte at offset of the file, counted by
// reading the file again; 0 when it cannot be read. Only for messages.
long long LineAtOffset(const std::string& path, std::uint64_t offset);

#endif  // MAPTAG_WORKING_DATAIMPORT_INPUTFILES_H_
