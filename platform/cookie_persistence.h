// The persistence layer beneath the platform's in-memory stores: what the
// cookie store and the HSTS list ask of whatever keeps them between runs.
// The stores only call these; an implementation (sqlite_cookie_store.h)
// decides how and when its writes land.
#ifndef LOOMWIRE_PLATFORM_COOKIE_PERSISTENCE_H_
#define LOOMWIRE_PLATFORM_COOKIE_PERSISTENCE_H_

#include <chrono>
#include <string>
#include <vector>

#include <loomwire/platform/http_cookie.h>

namespace veltro {
namespace platform {

// What identifies a stored cookie.
struct CookieKey {
  std::string name;
  std::string domain;  // as HttpCookie::domain
  std::string path;
};

// A persistent cookie with the times the store keeps for it.
struct StoredCookie {
  HttpCookie cookie;  // always with an expiry
  std::chrono::system_clock::time_point creation;
  std::chrono::system_clock::time_point last_access;
};

// One host's HSTS entry.
struct HstsEntry {
  std::string host;  // canonical, lower case
  std::chrono::system_clock::time_point expires;
  bool include_subdomains = false;
};

// Changes are queued by the calls and may land later; every method is
// cheap and thread-safe, so a transfer can call them.
class CookiePersistence {
 public:
  virtual ~CookiePersistence() = default;

  // Every stored, unexpired cookie. Called once, when the store opens.
  virtual std::vector<StoredCookie> LoadCookies() = 0;
  // Inserts the cookie, or replaces the one with its name, domain and path.
  virtual void AddOrUpdateCookie(const StoredCookie& cookie) = 0;
  // Records a later last access of a stored cookie, nothing else.
  virtual void UpdateCookieAccess(
      const CookieKey& key,
      std::chrono::system_clock::time_point last_access) = 0;
  virtual void RemoveCookie(const CookieKey& key) = 0;
  virtual void RemoveAllCookies() = 0;
  // Returns once every change queued before the call has landed.
  virtual void Flush() = 0;
};

class HstsPersistence {
 public:
  virtual ~HstsPersistence() = default;

  // Every stored, unexpired entry. Called once, when the list opens.
  virtual std::vector<HstsEntry> LoadHsts() = 0;
  virtual void AddOrUpdateHsts(const HstsEntry& entry) = 0;
  virtual void RemoveHsts(const std::string& host) = 0;
  virtual void Flush() = 0;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_COOKIE_PERSISTENCE_H_
