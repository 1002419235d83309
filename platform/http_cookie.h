// Cookies of the URL loading layer: parsing Set-Cookie fields of a response
// for its URL, and the process-wide store that requests draw from.
#ifndef LOOMWIRE_PLATFORM_HTTP_COOKIE_H_
#define LOOMWIRE_PLATFORM_HTTP_COOKIE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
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

// The process-wide cookie store in memory. Thread-safe.
class LOOMWIRE_EXPORT CookieStorage {
 public:
  // Per domain (RFC 6265 asks for at least 50) and in all (at least 3000).
  // Past either, the least recently set cookie goes.
  static constexpr std::size_t kMaxCookiesPerDomain = 50;
  static constexpr std::size_t kMaxCookies = 3000;

  CookieStorage();
  ~CookieStorage();
  CookieStorage(const CookieStorage&) = delete;
  CookieStorage& operator=(const CookieStorage&) = delete;

  static CookieStorage& Shared();

  // Stores cookies set by a response from `url`. A cookie with the same
  // name, domain and path replaces the old one; an expired one only removes
  // it. Cookies whose domain `url` may not set are ignored.
  void SetCookies(const std::vector<HttpCookie>& cookies, const Url& url);

  // The unexpired cookies to send to `url`: domain and path match, secure
  // ones only over https. Longest path first, then oldest first.
  std::vector<HttpCookie> CookiesForUrl(const Url& url) const;

  // "a=1; b=2" for CookiesForUrl, or nothing when there are none.
  std::optional<std::string> CookieHeaderForUrl(const Url& url) const;

  void DeleteAll();

  // Cookies held, expired ones not yet purged included.
  std::size_t Size() const;

 private:
  struct Entry {
    HttpCookie cookie;
    std::string key;       // bucket: domain without its leading "."
    uint64_t created = 0;  // kept when a cookie is replaced
  };
  using Order = std::list<Entry>;  // least recently set first

  void RemoveLocked(Order::iterator it);
  void PurgeExpiredLocked(const std::string& key,
                          std::chrono::system_clock::time_point now);

  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, std::vector<Order::iterator>> by_domain_;
  uint64_t next_created_ = 0;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HTTP_COOKIE_H_
