// HTTP Strict Transport Security (RFC 6797): a host that answered over
// https with a Strict-Transport-Security field is reached over https only,
// for the time the field gave. The list is process-wide, thread-safe, and
// kept beside the cookie store: in the data folder's database when the
// application has one, so processes share it, else in memory.
#ifndef LOOMWIRE_PLATFORM_HSTS_H_
#define LOOMWIRE_PLATFORM_HSTS_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <loomwire/platform/export.h>
#include <loomwire/platform/url.h>

namespace veltro {
namespace platform {

class HttpResponse;
class HstsPersistence;

struct HstsPolicy {
  std::chrono::seconds max_age{0};
  bool include_subdomains = false;
};

// A Strict-Transport-Security value (RFC 6797 section 6.1): ';'-separated
// directives, names in any letter case, values plain or quoted. Needs one
// max-age with digits only; unknown directives are ignored; a directive
// given twice makes the whole value void. Of fields joined with ", " only
// the first counts. Max-ages beyond about 68 years are cut to that.
LOOMWIRE_EXPORT std::optional<HstsPolicy> ParseStrictTransportSecurity(
    std::string_view value);

class LOOMWIRE_EXPORT HstsStore {
 public:
  // A list in memory only.
  HstsStore();
  // A list kept by `persistence` (none: in memory only), filled from it.
  explicit HstsStore(std::shared_ptr<HstsPersistence> persistence);
  ~HstsStore();
  HstsStore(const HstsStore&) = delete;
  HstsStore& operator=(const HstsStore&) = delete;

  // The list transfers use, kept where CookieStorage::Shared() keeps its
  // cookies.
  static HstsStore& Shared();

  // Takes the field `value` received from `url`: only over https, never
  // for an IP-address host. A valid max-age of 0 removes the host's entry;
  // any other sets it, replacing what was there.
  void NoteHeader(const Url& url, std::string_view value);

  // For an http URL whose host has an unexpired entry, or a parent domain
  // with one that includes subdomains: the same URL with the scheme https,
  // everything else (an explicit port too) as given. Nothing otherwise.
  std::optional<Url> Upgrade(const Url& url) const;

  void DeleteAll();
  std::size_t Size() const;
  // Returns once every change so far has reached the persistence layer.
  void Flush();

 private:
  struct Entry {
    std::chrono::system_clock::time_point expires;
    bool include_subdomains = false;
  };

  const std::shared_ptr<HstsPersistence> persistence_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  // Lets Upgrade skip the lock while the list is empty.
  std::atomic<std::size_t> size_{0};
};

// HstsStore::Shared().Upgrade(url).
LOOMWIRE_EXPORT std::optional<Url> HstsUpgrade(const Url& url);
// HstsStore::Shared().NoteHeader(url, value).
LOOMWIRE_EXPORT void NoteHstsHeader(const Url& url, std::string_view value);
// The same for a response: its Strict-Transport-Security field, if it came
// over https.
LOOMWIRE_EXPORT void NoteHstsHeader(const HttpResponse& response);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HSTS_H_
