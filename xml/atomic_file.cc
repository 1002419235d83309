#include "xml/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "platform/utilities.h"

namespace veltro {
namespace {

// Distinct names for concurrent writers of the same destination; a name
// that exists already is skipped, so this many tries never all collide in
// practice.
constexpr int kMaxNameAttempts = 64;

// The file that a write to `path` replaces: the target of a symbolic link,
// so the link itself survives, as it would with an in-place write.
std::string ResolveDestination(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved)
    return path;  // A dangling link is replaced by the file.
  std::string target(resolved);
  std::free(resolved);
  return target;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// Creates a new file beside `destination`; returns its descriptor and name,
// or -1.
int CreateSibling(const std::string& destination,
                  mode_t mode,
                  std::string* name) {
  const std::string::size_type slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos
                                 ? std::string()
                                 : destination.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? destination : destination.substr(slash + 1);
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
    if (fd >= 0)
      return fd;
    if (errno != EEXIST)
      return -1;
  }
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

}  // namespace

bool WriteFileAtomically(const std::string& path,
                         mode_t mode,
                         const std::function<bool(FILE* file)>& write) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return Fail(std::string());
  const std::string destination = ResolveDestination(path);
  std::string temporary;
  const int fd = CreateSibling(destination, mode, &temporary);
  if (fd < 0)
    return Fail(std::string());
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return Fail(temporary);
  }
  bool ok;
  try {
    ok = write(file);
  } catch (...) {
    std::fclose(file);
    unlink(temporary.c_str());
    throw;
  }
  ok = std::fflush(file) == 0 && ok && !std::ferror(file);
  ok = ok && fsync(fd) == 0;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), destination.c_str()) != 0)
    return Fail(temporary);
  SyncFolder(FolderOf(destination));
  return true;
}

bool WriteFileAtomically(const std::string& path,
                         const std::string& content,
                         mode_t mode) {
  return WriteFileAtomically(path, mode, [&content](FILE* file) {
    return std::fwrite(content.data(), 1, content.size(), file) ==
           content.size();
  });
}

}  // namespace veltro
