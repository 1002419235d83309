// Where an application's files live. One call at start-up names the
// application; its persistent data (the cookie store, HSTS entries) then
// goes to ${XDG_DATA_HOME:-~/.local/share}/NAME/ and its caches to
// ${XDG_CACHE_HOME:-~/.cache}/NAME/. LOOMWIRE_DATA_DIR and
// LOOMWIRE_CACHE_DIR, when set and not empty, name the two folders
// directly, with or without a name. With neither a name nor the variable,
// there is no folder and the library writes nothing to the user's home:
// its stores stay in memory.
#ifndef LOOMWIRE_PLATFORM_APP_FOLDERS_H_
#define LOOMWIRE_PLATFORM_APP_FOLDERS_H_

#include <optional>
#include <string>
#include <string_view>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// Names the application. Call it once, before the first transfer: the
// stores open their files at their first use and keep them. A name must
// be one folder name: not empty, not "." or "..", no '/' and no NUL.
// Returns false, changing nothing, for any other. Thread-safe.
LOOMWIRE_EXPORT bool SetApplicationName(std::string_view name);

// The application's data and cache folders by the rules above, created
// (with every missing folder above them) with mode 0700 by the call that
// first needs them. Nothing when there is no folder or it cannot be made
// (the failure is logged). Thread-safe.
LOOMWIRE_EXPORT std::optional<std::string> DataFolder();
LOOMWIRE_EXPORT std::optional<std::string> CacheFolder();

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_APP_FOLDERS_H_
