#include "loomwire/platform/file_util.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

// Distinct names for concurrent writers of the same destination; a name
// that exists already is skipped, so this many tries never all collide in
// practice.
constexpr int kMaxNameAttempts = 64;

// Bytes of the destination's name kept in the temporary file's name.
constexpr std::size_t kMaxBaseInTemporaryName = 64;

// Symbolic links followed before a chain counts as a loop, as the kernel
// counts them.
constexpr int kMaxLinks = 40;

bool UsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// "folder/" of `path`, or "" for a name in the working folder.
std::string FolderPrefix(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// The file that a write to `path` lands on: the end of its chain of
// symbolic links, which need not exist (a dangling link names the file to
// create). False for a loop or a link that cannot be read.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    std::string link(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
    const ssize_t n = readlink(current.c_str(), &link[0], link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
      return false;
    link.resize(n);
    current = link[0] == '/' ? link : FolderPrefix(current) + link;
  }
  return false;
}

// Creates a new file beside `destination`; returns its descriptor and name,
// or -1 with errno set.
int CreateSibling(const std::string& destination,
                  mode_t mode,
                  std::string* name) {
  const std::string folder = FolderPrefix(destination);
  // The temporary name adds 14 bytes to the destination's; a shortened
  // base keeps it within the file system's name limit for every name that
  // limit allows.
  const std::string base =
      destination.substr(folder.size()).substr(0, kMaxBaseInTemporaryName);
  std::random_device seed;
  std::minstd_rand random(seed());
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string suffix(8, '0');
    for (char& c : suffix)
      c = kDigits[random() % 36];
    *name = folder + "." + base + "." + suffix + ".tmp";
    const int fd =
        open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes the rename itself durable; a folder that cannot be synced does not
// undo a write that is already in place.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

bool Fail(const std::string& temporary) {
  if (!temporary.empty())
    unlink(temporary.c_str());
  veltro::debug::LogError("Error: Unable to write file");
  return false;
}

// Opens a descriptor without waiting on a FIFO or a device, and keeps it
// only when it is a regular file; blocking is restored for the reads and
// writes that follow.
int OpenRegular(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Prints into `fd` with `write`, flushes to disk and closes it.
bool WriteAndClose(int fd, const std::function<bool(FILE* file)>& write) {
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return false;
  }
  bool ok;
  try {
    ok = write(file);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  ok = std::fflush(file) == 0 && ok && !std::ferror(file);
  ok = ok && fsync(fd) == 0;
  return std::fclose(file) == 0 && ok;
}

// Writes over the existing regular file `destination` itself, so that its
// other names and a read-only folder keep working.
bool RewriteInPlace(const std::string& destination,
                    const std::function<bool(FILE* file)>& write) {
  const int fd = OpenRegular(destination, O_WRONLY | O_NOFOLLOW);
  if (fd < 0)
    return Fail(std::string());
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return Fail(std::string());
  }
  if (!WriteAndClose(fd, write))
    return Fail(std::string());
  return true;
}

bool WriteFile(const std::string& path,
               mode_t mode,
               bool keep_mode,
               const std::function<bool(FILE* file)>& write) {
  std::string destination;
  if (!UsablePath(path) || !FollowLinks(path, &destination))
    return Fail(std::string());
  struct stat st;
  const bool exists = lstat(destination.c_str(), &st) == 0;
  if (!exists && errno != ENOENT)
    return Fail(std::string());
  // Replacing a device, FIFO, socket or folder would destroy it.
  if (exists && !S_ISREG(st.st_mode))
    return Fail(std::string());
  // A rename would split the file from its other names.
  if (exists && st.st_nlink > 1)
    return RewriteInPlace(destination, write);

  // A replacement is created with no more access than the file it
  // replaces has, not even for the moment before the exact bits are set.
  const bool same_mode = exists && keep_mode;
  std::string temporary;
  const int fd = CreateSibling(
      destination, same_mode ? st.st_mode & 0777 : mode, &temporary);
  if (fd < 0) {
    // The folder takes no new file, but the file itself may be writable.
    if (exists && (errno == EACCES || errno == EPERM))
      return RewriteInPlace(destination, write);
    return Fail(std::string());
  }
  if (same_mode && fchmod(fd, st.st_mode & 0777) != 0) {
    close(fd);
    return Fail(temporary);
  }
  bool ok;
  try {
    ok = WriteAndClose(fd, write);
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  if (!ok || std::rename(temporary.c_str(), destination.c_str()) != 0)
    return Fail(temporary);
  SyncFolder(FolderOf(destination));
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path,
                         mode_t mode,
                         const std::function<bool(FILE* file)>& write) {
  return WriteFile(path, mode, false, write);
}

bool WriteFileAtomically(const std::string& path,
                         const std::string& content,
                         mode_t mode) {
  return WriteFile(path, mode, false, [&content](FILE* file) {
    return std::fwrite(content.data(), 1, content.size(), file) ==
           content.size();
  });
}

bool WriteFileKeepingMode(const std::string& path,
                          mode_t mode,
                          const std::function<bool(FILE* file)>& write) {
  return WriteFile(path, mode, true, write);
}

bool ReadRegularFile(const std::string& path, std::string* content) {
  content->clear();
  if (!UsablePath(path))
    return false;
  // Checked before opening as well, so that no device is ever opened.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0)
    return false;
  // The size is a hint: the file is read to its end.
  std::string text;
  text.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == text.size())
      text.resize(text.size() * 2);
    const ssize_t n = read(fd, &text[used], text.size() - used);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!ok)
    return false;
  text.resize(used);
  content->swap(text);
  return true;
}

bool CreateFileExclusively(const std::string& path,
                           mode_t mode,
                           std::string* created) {
  created->clear();
  std::string target;
  if (!UsablePath(path) || !FollowLinks(path, &target))
    return false;
  const int fd = open(target.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0)
    return false;
  close(fd);
  *created = target;
  return true;
}

void SetRegularFileMode(const std::string& path, mode_t mode) {
  struct stat st;
  if (UsablePath(path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777) != mode) {
    chmod(path.c_str(), mode);
  }
}

void RemoveIfEmpty(const std::string& path) {
  struct stat st;
  if (UsablePath(path) && lstat(path.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode) && st.st_size == 0) {
    unlink(path.c_str());
  }
}

bool CreateFolders(const std::string& path, mode_t mode) {
  if (!UsablePath(path))
    return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  // Each missing folder from the top down; a folder made meanwhile by
  // another process counts as made.
  for (std::string::size_type slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), mode) != 0 &&
        errno != EEXIST)
      return false;
    if (slash == std::string::npos)
      break;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RenameFile(const std::string& from, const std::string& to) {
  return UsablePath(from) && UsablePath(to) &&
         std::rename(from.c_str(), to.c_str()) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return UsablePath(path) && lstat(path.c_str(), &st) == 0;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return std::string();
}

}  // namespace platform
}  // namespace veltro
