// Set-Cookie parsing and the cookie store. They share one file, a little
// over 600 lines, because the store applies the same domain, path and
// prefix rules the parser does, kept here once in the unnamed namespace.
#include "loomwire/platform/http_cookie.h"

#include <algorithm>
#include <limits>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/cookie_persistence.h"
#include "loomwire/platform/idn.h"
#include "loomwire/platform/public_suffix.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;

// Attribute values longer than this are ignored: no sane Domain, Path or
// date is that long, and the store should not keep whatever a server sends.
constexpr std::size_t kMaxAttributeValueBytes = 1024;

constexpr auto Trim = ascii::TrimBlanks;

// Control characters (tab aside) would let a cookie break the Cookie line
// it is later sent in.
bool HasControlCharacter(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return true;
  }
  return false;
}

// host equals domain or ends with "." + domain (RFC 6265 section 5.1.3).
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain)
    return true;
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) ==
             0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
bool PathMatches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path.compare(0, cookie_path.size(), cookie_path) != 0)
    return false;
  return request_path.size() == cookie_path.size() ||
         cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// RFC 6265 section 5.1.4: the request path up to its last '/'.
std::string DefaultPath(const Url& url) {
  std::string_view path = url.PathView().value_or("");
  if (path.empty() || path.front() != '/')
    return "/";
  std::size_t slash = path.rfind('/');
  if (slash == 0)
    return "/";
  return std::string(path.substr(0, slash));
}

Clock::time_point FromUnixSeconds(int64_t unix_seconds) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Clock::time_point cannot hold every date a server may send (year 9999).
  static const int64_t kMax =
      duration_cast<seconds>(Clock::duration::max()).count() - 1;
  static const int64_t kMin =
      duration_cast<seconds>(Clock::duration::min()).count() + 1;
  seconds s(std::clamp(unix_seconds, kMin, kMax));
  return Clock::time_point(duration_cast<Clock::duration>(s));
}

// Max-Age (RFC 6265 section 5.2.2): an optional '-' and digits.
std::optional<Clock::time_point> ParseMaxAge(std::string_view v,
                                             Clock::time_point now) {
  if (v.empty())
    return std::nullopt;
  const bool negative = v.front() == '-';
  std::size_t i = negative ? 1 : 0;
  if (i == v.size())
    return std::nullopt;
  int64_t delta = 0;
  constexpr int64_t kCap = int64_t{1} << 40;  // past any clock's range
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9')
      return std::nullopt;
    if (delta < kCap)
      delta = delta * 10 + (v[i] - '0');
  }
  if (negative || delta == 0)
    return Clock::time_point();  // the earliest time: expired at once
  const int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch())
          .count();
  return FromUnixSeconds(now_s + std::min(delta, kCap));
}

std::optional<Clock::time_point> ParseExpires(std::string_view v) {
  utils::Time t;
  if (!t.SetFromGmtString(utils::VeltroUstring(std::string(v))))
    return std::nullopt;
  return FromUnixSeconds(t.time_);
}

// One set-cookie-string (RFC 6265 sections 5.2 and 5.3) for the URL whose
// canonical host is `host`.
std::optional<HttpCookie> ParseCookie(std::string_view text,
                                      const Url& url,
                                      const std::string& host,
                                      Clock::time_point now) {
  std::size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos)
    return std::nullopt;
  std::string_view name = Trim(pair.substr(0, eq));
  std::string_view value = Trim(pair.substr(eq + 1));
  if (name.empty() || name.size() + value.size() > kMaxCookieNameValueBytes ||
      HasControlCharacter(name) || HasControlCharacter(value))
    return std::nullopt;

  HttpCookie cookie;
  cookie.name.assign(name);
  cookie.value.assign(value);
  std::optional<Clock::time_point> max_age, expires;
  std::optional<std::string> domain_attr, path_attr;

  while (semi != std::string_view::npos) {
    text.remove_prefix(semi + 1);
    semi = text.find(';');
    std::string_view av = text.substr(0, semi);
    std::size_t aeq = av.find('=');
    std::string_view key = Trim(av.substr(0, aeq));
    std::string_view v = aeq == std::string_view::npos
                             ? std::string_view()
                             : Trim(av.substr(aeq + 1));
    if (v.size() > kMaxAttributeValueBytes)
      continue;
    if (ascii::EqualsNoCase(key, "expires")) {
      if (auto t = ParseExpires(v))
        expires = t;
    } else if (ascii::EqualsNoCase(key, "max-age")) {
      if (auto t = ParseMaxAge(v, now))
        max_age = t;
    } else if (ascii::EqualsNoCase(key, "domain")) {
      if (!v.empty() && v.front() == '.')
        v.remove_prefix(1);
      // A Domain in Unicode names its hosts by their ASCII form; a cookie
      // whose Domain does not convert is refused.
      if (std::any_of(v.begin(), v.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
          })) {
        std::optional<std::string> converted = HostToAscii(v);
        if (!converted)
          return std::nullopt;
        domain_attr = std::move(*converted);
      } else if (!v.empty()) {
        domain_attr = ascii::ToLower(v);
      }
    } else if (ascii::EqualsNoCase(key, "path")) {
      // A path that does not start with '/' means the default path.
      path_attr = (!v.empty() && v.front() == '/')
                      ? std::optional<std::string>(v)
                      : std::nullopt;
    } else if (ascii::EqualsNoCase(key, "secure")) {
      cookie.secure = true;
    } else if (ascii::EqualsNoCase(key, "httponly")) {
      cookie.http_only = true;
    } else if (ascii::EqualsNoCase(key, "samesite")) {
      cookie.same_site =
          ascii::EqualsNoCase(v, "strict") ? CookieSameSite::kStrict
          : ascii::EqualsNoCase(v, "lax")  ? CookieSameSite::kLax
          : ascii::EqualsNoCase(v, "none") ? CookieSameSite::kNone
                                           : CookieSameSite::kUnspecified;
    }
  }

  cookie.expires = max_age ? max_age : expires;
  cookie.path = path_attr ? *path_attr : DefaultPath(url);

  cookie.host_only = true;
  cookie.domain = host;
  if (domain_attr) {
    // A Domain that is a public suffix, or given to an IP address, may
    // only name the host itself; the cookie is then host-only.
    if (url.HostIsIpAddress() || IsPublicSuffix(*domain_attr)) {
      if (*domain_attr != host)
        return std::nullopt;
    } else {
      if (!DomainMatches(host, *domain_attr))
        return std::nullopt;
      cookie.host_only = false;
      cookie.domain = "." + *domain_attr;
    }
  }
  return cookie;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         ascii::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// The name prefixes of RFC 6265bis section 4.1.3.
bool PrefixRulesHold(const HttpCookie& cookie, bool secure_origin) {
  if (StartsWithNoCase(cookie.name, "__Secure-"))
    return cookie.secure && secure_origin;
  if (StartsWithNoCase(cookie.name, "__Host-"))
    return cookie.secure && secure_origin && cookie.host_only &&
           cookie.path == "/";
  return true;
}

// Between the last recorded access and a new one, at least this much time
// passes before the persistence layer hears of it: a lookup should not
// cost a write each time.
constexpr Clock::duration kAccessUpdateInterval = std::chrono::minutes(1);

// Where a comma in a joined Set-Cookie field starts another cookie: the
// text after it reaches a '=' before any ';' or ','. The comma of an
// Expires date ("Wed, 09 Jun 2021 ...") and a comma inside a value are
// followed by no '=' and stay put. A nameless "=v" still splits off, to be
// dropped on its own.
bool StartsCookie(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && rest[i] != ';' && rest[i] != ',' && rest[i] != '=')
    ++i;
  return i < rest.size() && rest[i] == '=';
}

}  // namespace

std::vector<HttpCookie> CookiesFromSetCookieFields(
    const std::vector<std::string>& fields,
    const Url& url) {
  std::vector<HttpCookie> cookies;
  const std::string host = url.CanonicalHost();
  if (host.empty())
    return cookies;
  const Clock::time_point now = Now();
  for (const std::string& field : fields) {
    if (cookies.size() >= kMaxCookiesPerResponse)
      break;
    if (auto cookie = ParseCookie(field, url, host, now))
      cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

std::vector<HttpCookie> CookiesFromResponseHeaderFields(
    const HeaderFields& fields,
    const Url& url) {
  std::vector<HttpCookie> cookies;
  auto field = fields.find(std::string_view("Set-Cookie"));
  if (field == fields.end())
    return cookies;
  const std::string host = url.CanonicalHost();
  if (host.empty())
    return cookies;
  const Clock::time_point now = Now();
  std::string_view all = field->second;
  std::size_t begin = 0;
  while (begin <= all.size() && cookies.size() < kMaxCookiesPerResponse) {
    std::size_t end = begin;
    while (true) {
      end = all.find(',', end);
      if (end == std::string_view::npos || StartsCookie(all.substr(end + 1)))
        break;
      ++end;
    }
    if (end == std::string_view::npos)
      end = all.size();
    if (auto cookie =
            ParseCookie(all.substr(begin, end - begin), url, host, now))
      cookies.push_back(std::move(*cookie));
    begin = end + 1;
  }
  return cookies;
}

CookieStorage::CookieStorage() = default;

CookieStorage::CookieStorage(std::shared_ptr<CookiePersistence> persistence)
    : persistence_(std::move(persistence)) {
  if (!persistence_)
    return;
  std::vector<StoredCookie> stored = persistence_->LoadCookies();
  std::stable_sort(stored.begin(), stored.end(),
                   [](const StoredCookie& a, const StoredCookie& b) {
                     return a.last_access < b.last_access;
                   });
  const Clock::time_point now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (StoredCookie& s : stored) {
    HttpCookie& c = s.cookie;
    if (c.name.empty() || c.domain.empty() || !c.expires || c.IsExpired(now))
      continue;
    c.domain = ascii::ToLower(c.domain);
    c.host_only = c.domain.front() != '.';
    std::string key = c.host_only ? c.domain : c.domain.substr(1);
    if (key.empty())
      continue;
    if (c.path.empty() || c.path.front() != '/')
      c.path = "/";
    Entry entry;
    entry.cookie = std::move(c);
    entry.key = std::move(key);
    entry.creation = s.creation;
    entry.last_access = entry.persisted_access = s.last_access;
    InsertLocked(std::move(entry));
  }
  // Ties of creation keep the order of use.
  std::vector<Entry*> by_creation;
  by_creation.reserve(order_.size());
  for (Entry& e : order_)
    by_creation.push_back(&e);
  std::stable_sort(
      by_creation.begin(), by_creation.end(),
      [](const Entry* a, const Entry* b) { return a->creation < b->creation; });
  for (Entry* e : by_creation)
    e->created = next_created_++;
}

CookieStorage::~CookieStorage() {
  Flush();
}

void CookieStorage::InsertLocked(Entry entry) {
  entry.used = next_used_++;
  order_.push_back(std::move(entry));
  auto it = std::prev(order_.end());
  by_domain_[it->key].push_back(it);
  if (it->cookie.secure)
    secure_by_name_[it->cookie.name].push_back(it);
}

void CookieStorage::RemoveLocked(Order::iterator it, bool persist) const {
  auto erase_from = [it](auto& index, const std::string& name) {
    auto bucket = index.find(name);
    if (bucket == index.end())
      return;
    auto& list = bucket->second;
    list.erase(std::find(list.begin(), list.end(), it));
    if (list.empty())
      index.erase(bucket);
  };
  erase_from(by_domain_, it->key);
  if (it->cookie.secure)
    erase_from(secure_by_name_, it->cookie.name);
  if (persist && persistence_ && it->cookie.expires)
    persistence_->RemoveCookie(
        CookieKey{it->cookie.name, it->cookie.domain, it->cookie.path});
  order_.erase(it);
}

void CookieStorage::TouchLocked(Order::iterator it,
                                Clock::time_point now) const {
  it->used = next_used_++;
  it->last_access = now;
  order_.splice(order_.end(), order_, it);
  if (persistence_ && it->cookie.expires &&
      now - it->persisted_access >= kAccessUpdateInterval) {
    it->persisted_access = now;
    persistence_->UpdateCookieAccess(
        CookieKey{it->cookie.name, it->cookie.domain, it->cookie.path}, now);
  }
}

void CookieStorage::PersistLocked(const Entry& entry) const {
  if (!persistence_ || !entry.cookie.expires)
    return;
  persistence_->AddOrUpdateCookie(
      StoredCookie{entry.cookie, entry.creation, entry.last_access});
}

void CookieStorage::PurgeExpiredLocked(const std::string& key,
                                       Clock::time_point now) const {
  auto bucket = by_domain_.find(key);
  if (bucket == by_domain_.end())
    return;
  std::vector<Order::iterator> expired;
  for (Order::iterator it : bucket->second) {
    if (it->cookie.IsExpired(now))
      expired.push_back(it);
  }
  for (Order::iterator it : expired)
    RemoveLocked(it);
}

void CookieStorage::PurgeAllExpiredLocked(Clock::time_point now) const {
  for (auto it = order_.begin(); it != order_.end();) {
    auto next = std::next(it);
    if (it->cookie.IsExpired(now))
      RemoveLocked(it);
    it = next;
  }
}

bool CookieStorage::ShadowsSecureCookieLocked(const HttpCookie& cookie,
                                              const std::string& key) const {
  auto found = secure_by_name_.find(cookie.name);
  if (found == secure_by_name_.end())
    return false;
  for (Order::iterator it : found->second) {
    if ((DomainMatches(it->key, key) || DomainMatches(key, it->key)) &&
        PathMatches(cookie.path, it->cookie.path))
      return true;
  }
  return false;
}

void CookieStorage::SetCookies(const std::vector<HttpCookie>& cookies,
                               const Url& url) {
  const std::string host = url.CanonicalHost();
  if (host.empty())
    return;
  const bool secure_origin = url.SchemeIs("https");
  const Clock::time_point now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const HttpCookie& in : cookies) {
    if (in.name.empty())
      continue;
    HttpCookie cookie = in;
    // Normalise the domain: a leading '.' or a cleared host_only flag both
    // mean a domain cookie; an empty domain means the URL's host.
    std::string key = ascii::ToLower(cookie.domain);
    bool domain_cookie = !key.empty() && (key.front() == '.' || !in.host_only);
    if (!key.empty() && key.front() == '.')
      key.erase(0, 1);
    if (key.empty()) {
      key = host;
      domain_cookie = false;
    }
    if (domain_cookie && key == host &&
        (url.HostIsIpAddress() || IsPublicSuffix(key)))
      domain_cookie = false;
    if (domain_cookie) {
      if (url.HostIsIpAddress() || IsPublicSuffix(key) ||
          !DomainMatches(host, key))
        continue;
    } else if (key != host) {
      continue;
    }
    cookie.host_only = !domain_cookie;
    cookie.domain = domain_cookie ? "." + key : key;
    if (cookie.path.empty() || cookie.path.front() != '/')
      cookie.path = DefaultPath(url);

    if (cookie.secure && !secure_origin)
      continue;
    if (!PrefixRulesHold(cookie, secure_origin))
      continue;
    if (!secure_origin && ShadowsSecureCookieLocked(cookie, key))
      continue;

    std::optional<uint64_t> created;
    Clock::time_point creation = now;
    auto bucket = by_domain_.find(key);
    if (bucket != by_domain_.end()) {
      for (Order::iterator it : bucket->second) {
        const HttpCookie& old = it->cookie;
        if (old.name == cookie.name && old.domain == cookie.domain &&
            old.path == cookie.path) {
          created = it->created;
          creation = it->creation;
          // A persistent cookie replaced by another is overwritten in
          // place; by a session cookie, it goes.
          RemoveLocked(it, !cookie.expires || cookie.IsExpired(now));
          break;
        }
      }
    }
    if (cookie.IsExpired(now))
      continue;  // a server deletes a cookie by setting it expired
    Entry entry;
    entry.cookie = std::move(cookie);
    entry.key = key;
    entry.created = created ? *created : next_created_++;
    entry.creation = creation;
    entry.last_access = entry.persisted_access = now;
    PersistLocked(entry);
    InsertLocked(std::move(entry));
    PurgeExpiredLocked(key, now);

    auto& list = by_domain_[key];
    if (list.size() > max_per_domain_) {
      RemoveLocked(*std::min_element(list.begin(), list.end(),
                                     [](Order::iterator a, Order::iterator b) {
                                       return a->used < b->used;
                                     }));
    }
    if (order_.size() > max_total_) {
      PurgeAllExpiredLocked(now);
      while (order_.size() > max_total_)
        RemoveLocked(order_.begin());
    }
  }
}

std::vector<HttpCookie> CookieStorage::CookiesForUrl(const Url& url) const {
  std::vector<HttpCookie> result;
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty store, the usual case of a client that keeps no cookies,
  // answers before the URL is looked at.
  if (order_.empty())
    return result;
  const std::string host = url.CanonicalHost();
  if (host.empty())
    return result;
  const bool https = url.SchemeIs("https");
  std::string_view path = url.PathView().value_or("");
  if (path.empty())
    path = "/";
  const Clock::time_point now = Now();

  std::vector<Order::iterator> found;
  std::vector<Order::iterator> expired;
  // Only the buckets of the host and of its parent domains can match.
  std::string_view key = host;
  const bool walk_parents = !url.HostIsIpAddress();
  while (true) {
    auto bucket = by_domain_.find(std::string(key));
    if (bucket != by_domain_.end()) {
      for (Order::iterator it : bucket->second) {
        const HttpCookie& c = it->cookie;
        if (c.host_only && key != host)
          continue;
        if (c.IsExpired(now)) {
          expired.push_back(it);
          continue;
        }
        if ((c.secure && !https) || !PathMatches(path, c.path))
          continue;
        found.push_back(it);
      }
    }
    std::size_t dot = key.find('.');
    if (!walk_parents || dot == std::string_view::npos)
      break;
    key.remove_prefix(dot + 1);
  }
  for (Order::iterator it : expired)
    RemoveLocked(it);
  std::sort(found.begin(), found.end(),
            [](Order::iterator a, Order::iterator b) {
              if (a->cookie.path.size() != b->cookie.path.size())
                return a->cookie.path.size() > b->cookie.path.size();
              return a->created < b->created;
            });
  result.reserve(found.size());
  for (Order::iterator it : found) {
    result.push_back(it->cookie);
    TouchLocked(it, now);
  }
  return result;
}

std::optional<std::string> CookieStorage::CookieHeaderForUrl(
    const Url& url) const {
  std::vector<HttpCookie> cookies = CookiesForUrl(url);
  if (cookies.empty())
    return std::nullopt;
  std::string line;
  for (const HttpCookie& c : cookies) {
    if (!line.empty())
      line.append("; ");
    line.append(c.name).append("=").append(c.value);
  }
  return line;
}

void CookieStorage::DeleteAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  by_domain_.clear();
  secure_by_name_.clear();
  order_.clear();
  if (persistence_)
    persistence_->RemoveAllCookies();
}

std::size_t CookieStorage::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

void CookieStorage::SetMaxCookiesPerDomain(std::size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_per_domain_ = std::max<std::size_t>(limit, 1);
}

void CookieStorage::SetMaxCookies(std::size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_total_ = std::max<std::size_t>(limit, 1);
}

std::size_t CookieStorage::MaxCookiesPerDomain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_per_domain_;
}

std::size_t CookieStorage::MaxCookies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_total_;
}

void CookieStorage::Flush() {
  if (persistence_)
    persistence_->Flush();
}

}  // namespace platform
}  // namespace veltro
