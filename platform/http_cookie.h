// Cookies of the URL loading layer: parsing Set-Cookie fields of a response
// for its URL, and the process-wide store that requests draw from.
#ifndef LOOMWIRE_PLATFORM_HTTP_COOKIE_H_
#define LOOMWIRE_PLATFORM_HTTP_COOKIE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <loomwire/platform/export.h>
#include <loomwire/platform/header_fields.h>
#include <loomwire/platform/url.h>

namespace veltro {
namespace platform {

class CookiePersistence;

// The SameSite attribute as received; kept and reported, not enforced.
enum class CookieSameSite { kUnspecified, kNone, kLax, kStrict };

struct LOOMWIRE_EXPORT HttpCookie {
  std::string name;
  std::string value;
  // Lower case. A host-only cookie holds the host itself ('www.example.com');
  // a cookie that also serves subdomains holds it with a leading "."
  // ('.example.com').
  std::string domain;
  std::string path;
  // Absent for a session cookie.
  std::optional<std::chrono::system_clock::time_point> expires;
  bool secure = false;
  bool http_only = false;
  bool host_only = true;
  CookieSameSite same_site = CookieSameSite::kUnspecified;

  bool IsExpired(std::chrono::system_clock::time_point now) const {
    return expires && *expires <= now;
  }
};

// Limits on what one response can make us keep. Browsers hold 4096 bytes
// per cookie and about 50 per domain (RFC 6265 section 6.1 minimums); a
// response setting more than that is misbehaving.
constexpr std::size_t kMaxCookieNameValueBytes = 4096;
constexpr std::size_t kMaxCookiesPerResponse = 50;

// The cookies that a response's Set-Cookie fields set for `url`, one field
// one cookie, in the order received (RFC 6265 sections 5.2 and 5.3). A field
// is never split: a comma belongs to the value or to an Expires date. A
// field without '=' or with an empty name sets nothing. Cookies that the URL
// may not set (a foreign Domain, a public suffix, a Domain on an IP host)
// and malformed ones are left out. Cookies already expired are kept:
// storing one deletes the cookie it replaces.
LOOMWIRE_EXPORT std::vector<HttpCookie> CookiesFromSetCookieFields(
    const std::vector<std::string>& fields,
    const Url& url);

// The same for a field map, whose Set-Cookie value holds repeated fields
// joined with ", ": the value is split again where a comma is followed by
// "name=" (not inside an Expires date). The split can only guess where one
// field ended; a response's own fields (HttpResponse::SetCookieFields) are
// read with CookiesFromSetCookieFields instead.
LOOMWIRE_EXPORT std::vector<HttpCookie> CookiesFromResponseHeaderFields(
    const HeaderFields& fields,
    const Url& url);

// The process-wide cookie store, held in memory, with the RFC 6265bis
// rules for storing:
// - a Secure cookie is only taken from an https URL, and an http URL can
//   neither overwrite a Secure cookie nor set one that would shadow it (the
//   same name, either domain within the other, its path within the Secure
//   one's);
// - a name starting "__Secure-" (any letter case) needs Secure and an https
//   URL; "__Host-" also needs a host-only cookie (no Domain) with path "/";
// - HttpOnly and SameSite are kept and reported, not enforced;
// - past the limit per domain or in all, expired cookies go first, then the
//   least recently used (set or sent).
// With a persistence layer, persistent cookies (those with an expiry) are
// loaded from it when the store is made and every change to them is handed
// to it; session cookies stay in memory. Lookups never wait on it.
// Thread-safe.
class LOOMWIRE_EXPORT CookieStorage {
 public:
  static constexpr std::size_t kDefaultMaxCookiesPerDomain = 180;
  static constexpr std::size_t kDefaultMaxCookies = 3000;

  // A store in memory only.
  CookieStorage();
  // A store kept by `persistence` (none: in memory only), filled from it.
  explicit CookieStorage(std::shared_ptr<CookiePersistence> persistence);
  ~CookieStorage();
  CookieStorage(const CookieStorage&) = delete;
  CookieStorage& operator=(const CookieStorage&) = delete;

  // The store that transfers use. When the application has a data folder
  // (app_folders.h) at the first call, it is kept in cookies.sqlite there
  // (sqlite_cookie_store.h), else in memory only.
  static CookieStorage& Shared();

  // Stores cookies set by a response from `url`. A cookie with the same
  // name, domain and path replaces the old one; an expired one only removes
  // it. Cookies that `url` may not set by the rules above are ignored.
  void SetCookies(const std::vector<HttpCookie>& cookies, const Url& url);

  // The unexpired cookies to send to `url`: domain and path match, secure
  // ones only over https. Longest path first, then oldest first. Counts as
  // a use of each; expired cookies met on the way are removed.
  std::vector<HttpCookie> CookiesForUrl(const Url& url) const;

  // "a=1; b=2" for CookiesForUrl, or nothing when there are none.
  std::optional<std::string> CookieHeaderForUrl(const Url& url) const;

  void DeleteAll();

  // Cookies held, expired ones not yet purged included.
  std::size_t Size() const;

  // The limits (defaults above; at least 1). Lowering one takes effect at
  // the next cookie stored.
  void SetMaxCookiesPerDomain(std::size_t limit);
  void SetMaxCookies(std::size_t limit);
  std::size_t MaxCookiesPerDomain() const;
  std::size_t MaxCookies() const;

  // Returns once every change made so far has reached the persistence
  // layer's storage; at once without one.
  void Flush();

 private:
  struct Entry {
    HttpCookie cookie;
    std::string key;       // bucket: domain without its leading "."
    uint64_t created = 0;  // order of creation, kept when replaced
    uint64_t used = 0;     // order of the last use
    std::chrono::system_clock::time_point creation;
    std::chrono::system_clock::time_point last_access;
    // The last access the persistence layer was told of.
    std::chrono::system_clock::time_point persisted_access;
  };
  using Order = std::list<Entry>;  // least recently used first

  void InsertLocked(Entry entry);
  // `persist`: also remove a persistent cookie from the persistence layer.
  void RemoveLocked(Order::iterator it, bool persist = true) const;
  void TouchLocked(Order::iterator it,
                   std::chrono::system_clock::time_point now) const;
  void PurgeExpiredLocked(const std::string& key,
                          std::chrono::system_clock::time_point now) const;
  void PurgeAllExpiredLocked(std::chrono::system_clock::time_point now) const;
  bool ShadowsSecureCookieLocked(const HttpCookie& cookie,
                                 const std::string& key) const;
  void PersistLocked(const Entry& entry) const;

  const std::shared_ptr<CookiePersistence> persistence_;
  mutable std::mutex mutex_;
  // Lookups record uses and drop expired cookies, so they change these.
  mutable Order order_;
  mutable std::unordered_map<std::string, std::vector<Order::iterator>>
      by_domain_;
  // The Secure cookies by name, for the shadowing rule.
  mutable std::unordered_map<std::string, std::vector<Order::iterator>>
      secure_by_name_;
  uint64_t next_created_ = 0;
  mutable uint64_t next_used_ = 0;
  std::size_t max_per_domain_ = kDefaultMaxCookiesPerDomain;
  std::size_t max_total_ = kDefaultMaxCookies;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HTTP_COOKIE_H_
