#include "loomwire/internet/cookies/cookie_jar.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loomwire/platform/public_suffix.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

CookieJar* CookieJar::instance_ = nullptr;
veltro_ustring CookieJar::cookie_jar_path_;

namespace {

const char16_t kSetCookiePrefix[] = u"Set-Cookie: ";
const long kSetCookiePrefixLength = 12;

// A host with more labels than this is served by a scan of the whole jar
// instead of one index look-up per parent domain: the look-ups copy the
// host's tail each time, which is quadratic in the host's length.
const std::size_t kMaxIndexedHostDots = 127;
// Likewise for a host longer than any DNS name (253 characters): each look-up
// copies and hashes a tail of it, up to kMaxIndexedHostDots times.
const std::size_t kMaxIndexedHostLength = 255;

// The domain without one leading ".": the form the index and domain
// matching use.
veltro_ustring DomainKey(const veltro_ustring& domain) {
  if (!domain.empty() && domain[0] == u'.')
    return domain.substr(1);
  return domain;
}

// Drops "www." where it is the whole first label (after an optional leading
// "."), so "www.example.com" and ".www.example.com" lose it but
// "newww.example.com" keeps its name. It stays when the rest would be a
// public suffix: "www.github.io" must not become a cookie for every site
// under "github.io".
void RemoveLeadingWwwLabel(veltro_ustring& domain) {
  const std::size_t at = (!domain.empty() && domain[0] == u'.') ? 1 : 0;
  if (domain.compare(at, 4, u"www.") != 0)
    return;
  veltro_ustring rest = domain.substr(at + 4);
  if (rest.empty() || platform::IsPublicSuffix(rest.utf8()))
    return;
  domain.erase(at, 4);
}

}  // namespace

// Made on first use and never destroyed, so the jar stays usable from the
// static destructors of a host.
std::mutex& CookieJar::Mutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

std::recursive_mutex& CookieJar::FileMutex() {
  static std::recursive_mutex* const mutex = new std::recursive_mutex();
  return *mutex;
}

// Runs inside Get with both locks held; the jar is not shared yet.
CookieJar::CookieJar() {
  std::vector<Cookie> loaded = ReadFile(cookie_jar_path_);
  StoreLoaded(loaded);
}

// Runs once the jar is unreachable, without the jar's lock: saving may
// call a host's log sink.
CookieJar::~CookieJar() {
  Save();
  ClearCookies();
}

CookieJar* CookieJar::Get() {
  {
    std::lock_guard<std::mutex> lock(Mutex());
    if (instance_)
      return instance_;
  }
  // Creating loads the file: in order with saves, and once only.
  std::lock_guard<std::recursive_mutex> file(FileMutex());
  std::lock_guard<std::mutex> lock(Mutex());
  if (!instance_)
    instance_ = new CookieJar();
  return instance_;
}

void CookieJar::Terminate() {
  std::lock_guard<std::recursive_mutex> file(FileMutex());
  CookieJar* jar;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    jar = instance_;
    instance_ = nullptr;
  }
  delete jar;
}

void CookieJar::StoreLoaded(std::vector<Cookie>& cookies) {
  for (Cookie& cookie : cookies)
    Store(new Cookie(std::move(cookie)));
}

void CookieJar::Erase(CookieMap::iterator it) {
  auto bucket = by_domain_.find(DomainKey(it->second->domain_));
  if (bucket == by_domain_.end() || !bucket->second.Erase(it)) {
    // The stored cookie's domain_ was changed after it was indexed: find
    // its entry elsewhere rather than leave it pointing at a freed node.
    for (bucket = by_domain_.begin(); bucket != by_domain_.end(); ++bucket) {
      if (bucket->second.Erase(it))
        break;
    }
  }
  if (bucket != by_domain_.end() && bucket->second.cookies.empty())
    by_domain_.erase(bucket);
  delete it->second;
  cookies_.erase(it);
}

void CookieJar::Store(Cookie* cookie) {
  veltro_ustring key = cookie->UniqueName();
  auto found = cookies_.find(key);
  if (found != cookies_.end()) {
    if (found->second == cookie)
      return;
    Erase(found);
  }
  auto it = cookies_.emplace(std::move(key), cookie).first;
  veltro_ustring domain = DomainKey(cookie->domain_);
  if (!domain.empty())
    by_domain_[std::move(domain)].Insert(it);
}

bool CookieJar::AddCookie(Cookie* cookie) {
  if (!cookie)
    return false;
  std::lock_guard<std::mutex> lock(Mutex());
  auto found = cookies_.find(cookie->UniqueName());
  // Handing the jar a cookie it already owns must not destroy it twice.
  if (found != cookies_.end() && found->second == cookie) {
    if (!cookie->IsExpired())
      return true;
    Erase(found);
    return false;
  }
  if (found != cookies_.end())
    Erase(found);
  if (!cookie->expires_.empty() && cookie->IsExpired()) {
    delete cookie;
    return false;
  }
  Store(cookie);
  return true;
}

void CookieJar::ParseKeyValue(const veltro_ustring& text,
                              veltro_ustring& key,
                              veltro_ustring& value) {
  key.clear();
  value.clear();
  int position = 0;
  key = text.Tokenize(u"=", position);
  if (position != -1 && static_cast<std::size_t>(position) < text.size())
    value = text.Right(static_cast<long>(text.size()) - position);
  key.trim();
  value.trim();
}

bool CookieJar::AddCookieToJar(const URL& url, veltro_ustring& text) {
  if (text.Left(kSetCookiePrefixLength).compare_nocase(kSetCookiePrefix) == 0)
    text.erase(0, kSetCookiePrefixLength);
  text.trim();

  int position = 0;
  veltro_ustring name, value;
  ParseKeyValue(text.Tokenize(u";", position), name, value);
  if (name == "ticket" && value.empty())
    return false;

  veltro_ustring domain, path, expires;
  bool secure = false;
  while (position != -1 && static_cast<std::size_t>(position) < text.size()) {
    veltro_ustring key, attribute;
    ParseKeyValue(text.Tokenize(u";", position), key, attribute);
    if (key.compare_nocase(u"Domain") == 0)
      domain = std::move(attribute);
    else if (key.compare_nocase(u"Path") == 0)
      path = std::move(attribute);
    else if (key.compare_nocase(u"Expires") == 0)
      expires = std::move(attribute);
    else if (key.compare_nocase(u"Secure") == 0)
      secure = true;
  }

  if (!domain.empty()) {
    if (!CookieDomainMatches(url.host_, domain))
      return false;
    // A public suffix ("com", "co.uk") would scope the cookie to every site
    // under it; it is only acceptable as the host's own name.
    const veltro_ustring key = DomainKey(domain);
    if (key != url.host_ && platform::IsPublicSuffix(key.utf8()))
      return false;
  }
  if (domain.empty())
    domain = url.host_;
  RemoveLeadingWwwLabel(domain);
  if (path.empty())
    path = u"/";

  return AddCookie(new Cookie(std::move(name), std::move(value),
                              std::move(domain), std::move(path),
                              std::move(expires), secure));
}

namespace {

// How many cookies ahead a walk over the jar fetches what it will read,
// and how many ahead the Cookie line's walk hashes a name (fewer: the text
// must have arrived).
constexpr std::size_t kPrefetchAhead = 8;
constexpr std::size_t kHashAhead = 4;

// Every cache line of the cookie: the walk reads fields from all of them
// (name and value, domain and path, expiry and the secure flag).
void PrefetchCookie(const Cookie* cookie) {
  const char* bytes = reinterpret_cast<const char*>(cookie);
  for (std::size_t at = 0; at < sizeof(Cookie); at += 64)
    __builtin_prefetch(bytes + at);
  __builtin_prefetch(bytes + sizeof(Cookie) - 1);  // a line begun midway
}

void PrefetchTexts(const Cookie& cookie) {
  __builtin_prefetch(cookie.name_.data());
  __builtin_prefetch(cookie.value_.data());
  __builtin_prefetch(cookie.domain_.data());
  __builtin_prefetch(cookie.path_.data());
}

}  // namespace

veltro_ustring CookieJar::GetCookieHeaderForURL(const URL& url) {
  const veltro_ustring& host = url.host_;
  if (host.empty())
    return veltro_ustring();  // an empty host matches no domain
  std::lock_guard<std::mutex> lock(Mutex());

  // The cookies whose domain the host can match: the host itself and each
  // tail after a ".". Each bucket is in key order; merging keeps the jar's
  // order across buckets. A line from one bucket, the usual case, walks
  // the bucket's own list instead of a copy.
  std::vector<Ordered> candidates;
  DomainBucket* only = nullptr;  // the one bucket that has candidates
  int buckets = 0;
  const std::size_t dots = std::count(host.begin(), host.end(), u'.');
  if (dots > kMaxIndexedHostDots || host.size() > kMaxIndexedHostLength) {
    candidates.reserve(cookies_.size());
    for (const auto& entry : cookies_)
      candidates.push_back(Ordered{&entry.first, entry.second});
  } else {
    auto collect = [&](const veltro_ustring& domain) {
      auto bucket = by_domain_.find(domain);
      if (bucket == by_domain_.end() || bucket->second.cookies.empty())
        return;
      if (++buckets == 1) {
        only = &bucket->second;
        return;
      }
      if (only) {
        const std::vector<Ordered>& first = only->InOrder();
        candidates.assign(first.begin(), first.end());
        only = nullptr;
      }
      const std::size_t middle = candidates.size();
      const std::vector<Ordered>& in_order = bucket->second.InOrder();
      candidates.insert(candidates.end(), in_order.begin(), in_order.end());
      std::inplace_merge(
          candidates.begin(), candidates.begin() + middle, candidates.end(),
          [](const Ordered& a, const Ordered& b) { return *a.key < *b.key; });
    };
    collect(host);
    for (std::size_t i = 0; i < host.size(); ++i) {
      if (host[i] == u'.')
        collect(host.substr(i + 1));
    }
  }
  const std::vector<Ordered>& walk = only ? only->InOrder() : candidates;
  const std::size_t count = walk.size();

  // Among same-named cookies only the first in key order is sent. The
  // names seen are kept in an open table allocated once (a set of nodes
  // allocated one per cookie made a large line cost more per cookie the
  // larger it grew). A slot holds part of the name's hash and the place of
  // its cookie in `sent`: eight bytes, so that the table of a large jar
  // stays small in the cache; names are compared only when the hashes
  // agree. A bucket whose names a line has found all different needs no
  // table until it changes.
  const bool distinct = only && only->names_distinct;
  struct Slot {
    uint32_t tag = 0;
    uint32_t sent_plus_one = 0;  // 0: free
  };
  std::size_t slots = 0;
  if (!distinct) {
    slots = 16;
    while (slots < count * 2)
      slots *= 2;
  }
  const std::size_t mask = slots - 1;
  std::vector<Slot> seen(slots);
  const std::hash<std::u16string_view> hash;
  std::vector<const Cookie*> sent;
  sent.reserve(count);
  bool any_repeated = false;
  // "Cookie:" and " name=value;" per cookie sent, the last ";" becoming
  // "\r\n", written as each cookie is accepted: the walk reads a cookie's
  // texts once, which matters when the jar is larger than the cache.
  veltro_ustring header(u"Cookie:");
  // Room for a guess of 20 units per candidate, so that a long line is not
  // copied again and again as it grows; a guess far too large is given
  // back at the end.
  constexpr std::size_t kGuessedUnitsPerCookie = 20;
  header.reserve(header.size() + 2 + count * kGuessedUnitsPerCookie);
  // A large jar is walked at the speed of memory: its cookies lie all over
  // the heap. What the walk reads a few cookies ahead is fetched meanwhile,
  // a step at a time: the cookie, then its texts.
  // The table slot of a name is fetched too: its hash is worked out
  // kHashAhead cookies early, the name's text being there by then.
  auto name_at = [&walk](std::size_t j) {
    const veltro_ustring& name = walk[j].cookie->name_;
    return std::u16string_view(name.data(), name.size());
  };
  uint64_t hashes[kHashAhead] = {};
  for (std::size_t j = 0; !distinct && j < kHashAhead && j < count; ++j) {
    hashes[j] = hash(name_at(j));
    __builtin_prefetch(&seen[hashes[j] & mask]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 * kPrefetchAhead < count)
      PrefetchCookie(walk[i + 2 * kPrefetchAhead].cookie);
    if (i + kPrefetchAhead < count)
      PrefetchTexts(*walk[i + kPrefetchAhead].cookie);
    const uint64_t h = hashes[i % kHashAhead];
    if (!distinct && i + kHashAhead < count) {
      const uint64_t ahead = hash(name_at(i + kHashAhead));
      hashes[i % kHashAhead] = ahead;
      __builtin_prefetch(&seen[ahead & mask]);
    }
    const Cookie* cookie = walk[i].cookie;
    if (!cookie->ValidForUrl(url))
      continue;
    if (!distinct) {
      const std::u16string_view name(cookie->name_.data(),
                                     cookie->name_.size());
      const auto tag = static_cast<uint32_t>(h >> 32);
      std::size_t slot = static_cast<std::size_t>(h) & mask;
      bool repeated = false;
      while (seen[slot].sent_plus_one != 0) {
        if (seen[slot].tag == tag) {
          const veltro_ustring& other =
              sent[seen[slot].sent_plus_one - 1]->name_;
          if (std::u16string_view(other.data(), other.size()) == name) {
            repeated = true;
            break;
          }
        }
        slot = (slot + 1) & mask;
      }
      if (repeated) {
        any_repeated = true;
        continue;
      }
      seen[slot] = Slot{tag, static_cast<uint32_t>(sent.size() + 1)};
    }
    sent.push_back(cookie);
    header.push_back(u' ');
    header.append(cookie->name_);
    header.push_back(u'=');
    header.append(cookie->value_);
    header.push_back(u';');
  }
  // Every cookie of the bucket went through the table and none repeated a
  // name: the next lines from it, until it changes, skip the table.
  if (only && !distinct && !any_repeated && sent.size() == count)
    only->names_distinct = true;
  if (sent.empty())
    return veltro_ustring();
  header.back() = u'\r';
  header.push_back(u'\n');
  if (header.capacity() > 2 * header.size() + 64)
    header.shrink_to_fit();
  return header;
}

void CookieJar::ClearCookies() {
  std::lock_guard<std::mutex> lock(Mutex());
  by_domain_.clear();
  for (auto& entry : cookies_)
    delete entry.second;
  cookies_.clear();
}

std::vector<Cookie> CookieJar::CopyCookies() const {
  std::lock_guard<std::mutex> lock(Mutex());
  std::vector<Cookie> copy;
  copy.reserve(cookies_.size());
  for (const auto& entry : cookies_)
    copy.push_back(*entry.second);
  return copy;
}

}  // namespace internet
}  // namespace veltro
