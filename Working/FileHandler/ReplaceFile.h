// Replacing a whole file so that its name shows either the earlier file or
// the complete new one, never a part, whatever else happens meanwhile.
//
//   ReplaceFile file;
//   if (!file.Open(name)) ...;         // nothing at name has changed
//   file.Write(data, size); ...        // false once anything failed
//   if (!file.Commit()) ...;           // true: the new file is in place
//
// Where the text goes:
//   - name is resolved through symbolic links to the file it finally names
//     (a dangling link is followed to the file it would name, which is then
//     created); the links themselves stay as they are.
//   - A regular file (or a name that does not exist yet) is written to a
//     temporary in the same directory that no one else can have named or
//     planted: an unnamed file (O_TMPFILE) where the file system supports
//     it, otherwise a fresh name made with O_CREAT|O_EXCL|O_NOFOLLOW, short
//     enough beside any legal file name. Commit checks every write, flushes
//     the data to the device, gives the new file the mode of the file it
//     replaces (and its owner and group where the process may set them; a
//     new file gets 0666 less the umask), and puts it in place with a
//     rename (or a link, for an unnamed file and a new name).
//   - An existing name that is not a regular file (a device such as
//     /dev/null or /dev/full, a FIFO, a terminal, or one of the process's
//     own descriptors named as /dev/stdout, /dev/fd/N, /proc/self/fd/N) is
//     written directly, in order, with no temporary and no rename. Such a
//     write cannot be taken back: Abandon only stops it.
//   - A directory, an empty name, or a name whose directory cannot be
//     written fails at Open.
//
// A temporary is removed when the save fails, when the object is
// destroyed without Commit, when the process ends through exit(), and
// when a catchable terminating signal (SIGHUP, SIGINT, SIGQUIT, SIGPIPE,
// SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGABRT, SIGUSR1, SIGUSR2) arrives:
// the handler removes every pending temporary and raises the signal again
// under the action that was in place before, so the process ends with the
// signal's usual status. Signals that were ignored when the first
// temporary was made stay ignored. An unnamed temporary needs no removal:
// the system drops it when its descriptor closes, also after SIGKILL.
//
// Two savers of the same name never share a temporary: the last to commit
// wins, with its complete file.
#ifndef MAPTAG_WORKING_FILEHANDLER_REPLACEFILE_H_
#define MAPTAG_WORKING_FILEHANDLER_REPLACEFILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class ReplaceFile {
 public:
  ReplaceFile() = default;
  // Abandons a file not committed.
  ~ReplaceFile();
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Which temporary a regular file is written to: an unnamed one where the
  // system allows it, or always a named one (what the fallback uses; for
  // callers and tests that want to see it).
  enum class Temporary { kUnnamedWherePossible, kNamed };

  // Prepares to write name (see above). False, with errno set, when it
  // cannot be written; nothing is created then. An object already open is
  // abandoned first.
  bool Open(const char* name, Temporary temporary = Temporary::kUnnamedWherePossible);
  // Writes all size bytes. False once any write failed (later writes are
  // dropped and Commit fails).
  bool Write(const void* data, std::size_t size);
  // Ends the file and puts it in place. True when every byte reached the
  // file and it is in place; false otherwise, with the temporary removed
  // and an earlier file at the name untouched.
  bool Commit();
  // Drops the file: the temporary is removed (a direct write stops where it
  // is). Harmless when nothing is open.
  void Abandon();

  bool is_open() const { return fd_ >= 0; }
  // True when the file is written directly (not a regular file).
  bool direct() const { return direct_; }

 private:
  bool OpenRegular(const std::string& path, bool exists, Temporary temporary);
  bool OpenDirect(int fd);
  bool CreateNamedTemporary(mode_t mode);
  bool LinkUnnamed();
  bool KeepOwnerAndMode();
  void Unregister();

  int fd_ = -1;        // what is written
  int dir_fd_ = -1;    // the target's directory (a temporary is made there)
  int slot_ = -1;      // signal registry slot of a named temporary
  pid_t owner_ = 0;    // the process that made the named temporary
  bool direct_ = false;
  bool unnamed_ = false;  // fd_ is an O_TMPFILE file
  bool failed_ = false;
  bool exists_ = false;   // a regular file is being replaced
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  mode_t old_mode_ = 0;
  // Bytes written, and those already handed to the disk (Write).
  static constexpr std::uint64_t kHandOverBytes = std::uint64_t{8} << 20;
  std::uint64_t written_ = 0;
  std::uint64_t handed_ = 0;
  std::string base_;      // the target's name within its directory
  char temporary_[32] = {};  // the named temporary, when there is one
};

// True when a and b both exist and name the same file: the same device and
// inode after following links, so a symbolic or hard link to a file counts
// as that file. A character device (a terminal, /dev/null) is a stream
// rather than stored data and never counts as the same file. Tools call it
// to refuse an output that is one of their inputs before writing anything.
bool IsSameFile(const char* a, const char* b);

#endif  // MAPTAG_WORKING_FILEHANDLER_REPLACEFILE_H_
