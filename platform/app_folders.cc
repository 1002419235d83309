/*
 * Keeps the application's name in one mutex-guarded string and works out its data and cache
 * folders from that name and the environment. DataFolder and CacheFolder pass their variable names
 * and home default to Folder, which resolves and creates the path afresh on each call, so a later
 * SetApplicationName changes later results.
 */
#include "loomwire/platform/app_folders.h"

#include <cstdlib>
#include <mutex>

#include "loomwire/platform/file_util.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

constexpr mode_t kFolderMode = 0700;

// The mutex and the name are never destroyed, so they still work while static objects are torn
// down at exit.
std::mutex& NameMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::string& Name() {
  static std::string* name = new std::string;
  return *name;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// `override_variable` when set; else `xdg_variable` (only an absolute path
// counts, as the XDG rules say) or the home folder plus `home_default`,
// with the application's name.
std::optional<std::string> Folder(const char* override_variable,
                                  const char* xdg_variable,
                                  const char* home_default) {
  std::string folder = Environment(override_variable);
  if (folder.empty()) {
    // The name is copied under the lock, so the file system work below runs without it.
    std::string name;
    {
      std::lock_guard<std::mutex> lock(NameMutex());
      name = Name();
    }
    if (name.empty())
      return std::nullopt;
    std::string base = Environment(xdg_variable);
    if (base.empty() || base.front() != '/') {
      const std::string home = HomeFolder();
      if (home.empty())
        return std::nullopt;
      base = home + home_default;
    }
    // With name "notes", no XDG variable and home "/home/u", DataFolder gives
    // "/home/u/.local/share/notes".
    folder = base + "/" + name;
  }
  if (!CreateFolders(folder, kFolderMode)) {
    debug::LogError("Error: Unable to create the folder %s", folder.c_str());
    return std::nullopt;
  }
  return folder;
}

}  // namespace

bool SetApplicationName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  std::lock_guard<std::mutex> lock(NameMutex());
  Name().assign(name);
  return true;
}

std::optional<std::string> DataFolder() {
  return Folder("LOOMWIRE_DATA_DIR", "XDG_DATA_HOME", "/.local/share");
}

std::optional<std::string> CacheFolder() {
  return Folder("LOOMWIRE_CACHE_DIR", "XDG_CACHE_HOME", "/.cache");
}

}  // namespace platform
}  // namespace veltro
