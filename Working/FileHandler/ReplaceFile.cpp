#include "Working/FileHandler/ReplaceFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

// Longest chain of symbolic links followed, as the system's own limit.
constexpr int kMaxLinks = 40;
// Named temporaries: the prefix and this many random letters and digits.
constexpr char kTemporaryPrefix[] = ".maptag-";
constexpr int kRandomLetters = 12;
// Attempts at a fresh temporary name before giving up.
constexpr int kNameAttempts = 64;
constexpr long kProcSuperMagic = 0x9fa0;

const int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,
                                   SIGXCPU, SIGXFSZ, SIGABRT, SIGUSR1, SIGUSR2};
constexpr int kSignalCount = static_cast<int>(std::size(kTerminatingSignals));

// ---------------------------------------------------------------------------
// Pending named temporaries, for the signal handler and exit(). A slot is
// taken with `used`, filled, and published by storing the directory
// descriptor; the handler reads only published slots and calls nothing but
// getpid and unlinkat, so it is safe at any moment.
//
// A child made by fork inherits the slots; its exit() or a signal it gets
// must not remove its parent's temporaries. Each slot names the process
// that made the temporary, and only that process removes it (git's
// tempfile.c does the same).

constexpr int kSlots = 16;

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<int> dir_fd{-1};
  pid_t owner = 0;
  char name[32] = {};
};

Slot g_slots[kSlots];
struct sigaction g_previous[kSignalCount];

void RemovePendingTemporaries() {
  const pid_t self = getpid();
  for (Slot& slot : g_slots) {
    const int dir_fd = slot.dir_fd.load(std::memory_order_acquire);
    if (dir_fd >= 0 && slot.owner == self) unlinkat(dir_fd, slot.name, 0);
  }
}

void OnTerminatingSignal(int signal_number) {
  const int saved_errno = errno;
  RemovePendingTemporaries();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kTerminatingSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
  }
  // Blocked while this handler runs; delivered under the restored action as
  // soon as it returns.
  raise(signal_number);
  errno = saved_errno;
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(RemovePendingTemporaries);
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kTerminatingSignals) sigaddset(&action.sa_mask, signal_number);
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction current {};
      if (sigaction(kTerminatingSignals[i], nullptr, &current) != 0) continue;
      if (current.sa_handler == SIG_IGN) continue;
      g_previous[i] = current;
      sigaction(kTerminatingSignals[i], &action, nullptr);
    }
  });
}

// Keeps the terminating signals away while a temporary is made and
// registered, so that none can be left between the two.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kTerminatingSignals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  BlockSignals(const BlockSignals&) = delete;
  BlockSignals& operator=(const BlockSignals&) = delete;

 private:
  sigset_t saved_;
};

// A slot for the temporary name (32 bytes) in dir_fd, or -1 when all are taken (the
// temporary is then still removed on failure, only not on a signal).
int Register(int dir_fd, const char* name) {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].name, name, sizeof g_slots[i].name);
      g_slots[i].owner = getpid();
      g_slots[i].dir_fd.store(dir_fd, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void Release(int slot) {
  if (slot < 0) return;
  g_slots[slot].dir_fd.store(-1, std::memory_order_release);
  g_slots[slot].used.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Names

// kTemporaryPrefix and random letters; name holds at least 32 bytes.
void MakeTemporaryName(char* name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  unsigned char random[kRandomLetters];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet: a mix of the time, the process and a counter still
    // differs between attempts; O_EXCL keeps it safe either way.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 20) ^ counter.fetch_add(1);
    for (unsigned char& byte : random) {
      x += 0x9e3779b97f4a7c15ull;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      byte = static_cast<unsigned char>(z ^ (z >> 31));
    }
  }
  char* at = name;
  for (const char* p = kTemporaryPrefix; *p != '\0'; ++p) *at++ = *p;
  for (unsigned char byte : random) *at++ = kLetters[byte % (sizeof kLetters - 1)];
  *at = '\0';
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadLink(const std::string& path, std::string* target) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      *target = std::move(text);
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// Links in /proc (where /dev/stdout and /dev/fd/N lead) name open files
// rather than paths; their text need not be a path at all ("pipe:[...]").
bool InProcFileSystem(const std::string& path) {
  struct statfs info {};
  return statfs(DirectoryOf(path).c_str(), &info) == 0 &&
         static_cast<long>(info.f_type) == kProcSuperMagic;
}

// A duplicate of this process's own writable descriptor N when path is a
// /proc link .../fd/N to the same file as descriptor N, else -1. Writing
// through it keeps what the descriptor's opener chose (the position, the
// append mode of ">>").
int OwnDescriptor(const std::string& path, const struct stat& target) {
  const std::string last = BaseOf(path);
  if (last.empty() || last.size() > 9 ||
      last.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int fd = std::atoi(last.c_str());
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  struct stat own {};
  if (fstat(fd, &own) != 0 || own.st_dev != target.st_dev || own.st_ino != target.st_ino) {
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

ReplaceFile::~ReplaceFile() { Abandon(); }

bool ReplaceFile::Open(const char* name, Temporary temporary) {
  Abandon();
  if (name == nullptr || *name == '\0') {
    errno = ENOENT;
    return false;
  }
  std::string path = name;
  for (int links = 0;; ++links) {
    if (links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return false;
      return OpenRegular(path, false, temporary);
    }
    if (S_ISREG(info.st_mode)) {
      old_uid_ = info.st_uid;
      old_gid_ = info.st_gid;
      old_mode_ = info.st_mode;
      return OpenRegular(path, true, temporary);
    }
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISLNK(info.st_mode)) {
      return OpenDirect(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    }
    if (InProcFileSystem(path)) {
      struct stat target {};
      if (stat(path.c_str(), &target) != 0) return false;
      const int own = OwnDescriptor(path, target);
      if (own >= 0) return OpenDirect(own);
      if (S_ISDIR(target.st_mode)) {
        errno = EISDIR;
        return false;
      }
      if (!S_ISREG(target.st_mode)) {
        return OpenDirect(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      }
      // Another process's descriptor of a regular file: follow its path
      // when the link shows one.
    }
    std::string target;
    if (!ReadLink(path, &target)) return false;
    if (target.empty()) {
      errno = ENOENT;
      return false;
    }
    path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
  }
}

bool ReplaceFile::OpenDirect(int fd) {
  if (fd < 0) return false;
  fd_ = fd;
  direct_ = true;
  return true;
}

bool ReplaceFile::OpenRegular(const std::string& path, bool exists, Temporary temporary) {
  base_ = BaseOf(path);
  if (base_.empty() || base_ == "." || base_ == "..") {
    errno = EISDIR;
    return false;
  }
  dir_fd_ = open(DirectoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return false;
  exists_ = exists;
  // The text of a file being replaced stays private until commit gives it
  // the old file's mode; a new file has its final mode from the start.
  const mode_t mode = exists ? 0600 : 0666;

  if (temporary == Temporary::kUnnamedWherePossible) {
    fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  }
  if (fd_ >= 0) {
    // Linked in at commit through /proc/self/fd; without /proc mounted
    // that cannot be done, so a named temporary is used instead.
    char proc_path[40];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
    struct stat via_proc {}, own {};
    if (stat(proc_path, &via_proc) == 0 && fstat(fd_, &own) == 0 &&
        via_proc.st_ino == own.st_ino && via_proc.st_dev == own.st_dev) {
      unnamed_ = true;
      return true;
    }
    close(fd_);
    fd_ = -1;
  }
  if (CreateNamedTemporary(mode)) return true;
  const int saved_errno = errno;
  Abandon();
  errno = saved_errno;
  return false;
}

bool ReplaceFile::CreateNamedTemporary(mode_t mode) {
  InstallHandlers();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char name[sizeof temporary_];
    MakeTemporaryName(name);
    const BlockSignals quiet;
    const int fd = openat(dir_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    fd_ = fd;
    std::memcpy(temporary_, name, sizeof name);
    owner_ = getpid();
    slot_ = Register(dir_fd_, temporary_);
    return true;
  }
  errno = EEXIST;
  return false;
}

bool ReplaceFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) failed_ = true;
  if (!failed_ && !WriteAll(fd_, static_cast<const char*>(data), size)) failed_ = true;
  if (failed_ || direct_) return !failed_;
  written_ += size;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // The file must reach the disk before it takes the name (Commit). Its
  // pages are handed to the disk as they are written, without waiting, so
  // that the disk works while the program does and Commit waits only for
  // the last of them. Only a hint: a refusal changes nothing, and Commit's
  // fsync reports every error.
  if (written_ - handed_ >= kHandOverBytes) {
    const int saved_errno = errno;
    sync_file_range(fd_, static_cast<off_t>(handed_), static_cast<off_t>(written_ - handed_),
                    SYNC_FILE_RANGE_WRITE);
    errno = saved_errno;
    handed_ = written_;
  }
#endif
  return !failed_;
}

bool ReplaceFile::KeepOwnerAndMode() {
  bool owner_kept = true;
  struct stat now {};
  if (fstat(fd_, &now) != 0) return false;
  if (now.st_uid != old_uid_ || now.st_gid != old_gid_) {
    // Only a privileged process may give a file away; a member of the old
    // group may still keep the group.
    if (fchown(fd_, old_uid_, old_gid_) != 0) {
      owner_kept = false;
      if (now.st_gid != old_gid_ && fchown(fd_, static_cast<uid_t>(-1), old_gid_) != 0) {
        // The new file keeps the process's group.
      }
    }
  }
  // Set-id bits go only with the owner they were set for.
  const mode_t mode = old_mode_ & (owner_kept ? 07777 : 0777);
  return fchmod(fd_, mode) == 0;
}

// Gives the unnamed file the target's name: directly when the name is
// free, otherwise under a fresh temporary name that is then renamed over
// the target (the only moment a named temporary exists).
bool ReplaceFile::LinkUnnamed() {
  char proc_path[40];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
  if (!exists_) {
    if (linkat(AT_FDCWD, proc_path, dir_fd_, base_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  InstallHandlers();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char name[sizeof temporary_];
    MakeTemporaryName(name);
    const BlockSignals quiet;
    if (linkat(AT_FDCWD, proc_path, dir_fd_, name, AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::memcpy(temporary_, name, sizeof name);
    owner_ = getpid();
    slot_ = Register(dir_fd_, temporary_);
    break;
  }
  if (temporary_[0] == '\0') return false;
  if (renameat(dir_fd_, temporary_, dir_fd_, base_.c_str()) != 0) return false;
  Unregister();
  return true;
}

bool ReplaceFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = !failed_;
  if (direct_) {
    if (close(fd_) != 0) ok = false;
    fd_ = -1;
    Abandon();
    return ok;
  }
  // fsync reports the write errors that a file system defers (full disk,
  // quota, network file systems) before the file can take the name.
  if (ok && exists_ && !KeepOwnerAndMode()) ok = false;
  if (ok && fsync(fd_) != 0) ok = false;
  if (ok && unnamed_) ok = LinkUnnamed();
  if (close(fd_) != 0) ok = false;
  fd_ = -1;
  if (ok && !unnamed_) ok = renameat(dir_fd_, temporary_, dir_fd_, base_.c_str()) == 0;
  if (ok) Unregister();  // the temporary's name now belongs to the target
  Abandon();
  return ok;
}

void ReplaceFile::Unregister() {
  Release(slot_);
  slot_ = -1;
  temporary_[0] = '\0';
}

void ReplaceFile::Abandon() {
  const int saved_errno = errno;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temporary_[0] != '\0') {
    // In a child made by fork the temporary is still its parent's.
    if (owner_ == getpid()) unlinkat(dir_fd_, temporary_, 0);
    Unregister();
  }
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  direct_ = unnamed_ = failed_ = exists_ = false;
  written_ = handed_ = 0;
  base_.clear();
  errno = saved_errno;
}

bool IsSameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  struct stat first {}, second {};
  if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
  if (S_ISCHR(first.st_mode)) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
