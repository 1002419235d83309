/*
 * Turns Strict-Transport-Security fields into per-host entries and uses those entries to rewrite
 * http URLs to https. A received field goes through the parser into NoteHeader, which changes the
 * map and passes the same change to the persistence layer when there is one. Upgrade reads the map
 * alone; persistence is read just once, in the constructor. The mutex guards the map, while size_
 * repeats its size for a check made without the lock, so code that changes the map must update
 * size_ too.
 */
#include "loomwire/platform/hsts.h"

#include <cstdint>
#include <vector>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/cookie_persistence.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;

// The longest max-age kept, so that now + max-age always fits a time
// point.
constexpr int64_t kMaxAgeCapSeconds = int64_t{1} << 31;

constexpr auto Trim = ascii::TrimBlanks;

// The host the list files `url` under: canonical, without a final dot.
std::string ListHost(const Url& url) {
  std::string host = url.CanonicalHost();
  // "example.com." and "example.com" thus share one entry, when storing and when looking up.
  if (!host.empty() && host.back() == '.')
    host.pop_back();
  return host;
}

}  // namespace

std::optional<HstsPolicy> ParseStrictTransportSecurity(std::string_view value) {
  // Only the first of joined fields; a quoted string may hold a comma.
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"')
      quoted = !quoted;
    else if (value[i] == ',' && !quoted) {
      value = value.substr(0, i);
      break;
    }
  }
  HstsPolicy policy;
  bool seen_max_age = false;
  bool seen_subdomains = false;
  std::vector<std::string> others;
  // Empty directives are skipped, so "max-age=1;;" is still valid.
  while (true) {
    const std::size_t semi = value.find(';');
    std::string_view directive = Trim(value.substr(0, semi));
    if (!directive.empty()) {
      const std::size_t eq = directive.find('=');
      const std::string name = ascii::ToLower(Trim(directive.substr(0, eq)));
      std::string_view v = eq == std::string_view::npos
                               ? std::string_view()
                               : Trim(directive.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
      if (name == "max-age") {
        if (seen_max_age || v.empty())
          return std::nullopt;
        seen_max_age = true;
        int64_t seconds = 0;
        for (char c : v) {
          if (c < '0' || c > '9')
            return std::nullopt;
          // Past the cap, digits are still checked but no longer added, so seconds cannot
          // overflow. For 99999999999, ten digits give 9999999999, the eleventh is skipped, and
          // the min below yields 2147483648.
          if (seconds < kMaxAgeCapSeconds)
            seconds = seconds * 10 + (c - '0');
        }
        policy.max_age =
            std::chrono::seconds(std::min(seconds, kMaxAgeCapSeconds));
      } else if (name == "includesubdomains") {
        // This directive takes no value: even a bare "=" after the name voids the field.
        if (seen_subdomains || eq != std::string_view::npos)
          return std::nullopt;
        seen_subdomains = true;
        policy.include_subdomains = true;
      } else {
        // Unknown names are kept only to detect a repeat.
        for (const std::string& other : others) {
          if (other == name)
            return std::nullopt;
        }
        others.push_back(name);
      }
    }
    if (semi == std::string_view::npos)
      break;
    value.remove_prefix(semi + 1);
  }
  if (!seen_max_age)
    return std::nullopt;
  return policy;
}

HstsStore::HstsStore() = default;

HstsStore::HstsStore(std::shared_ptr<HstsPersistence> persistence)
    : persistence_(std::move(persistence)) {
  if (!persistence_)
    return;
  const Clock::time_point now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Records without a host or already expired are left out of the map but not removed from
  // persistence.
  for (const HstsEntry& e : persistence_->LoadHsts()) {
    if (!e.host.empty() && e.expires > now)
      entries_[ascii::ToLower(e.host)] = Entry{e.expires, e.include_subdomains};
  }
  size_ = entries_.size();
}

HstsStore::~HstsStore() {
  Flush();
}

void HstsStore::NoteHeader(const Url& url, std::string_view value) {
  if (!url.SchemeIs("https") || url.HostIsIpAddress())
    return;
  const std::string host = ListHost(url);
  if (host.empty())
    return;
  // A void field leaves an existing entry as it was.
  const std::optional<HstsPolicy> policy = ParseStrictTransportSecurity(value);
  if (!policy)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (policy->max_age.count() == 0) {
    if (entries_.erase(host) && persistence_)
      persistence_->RemoveHsts(host);
  } else {
    // Expiry counts from now, so each valid field with a non-zero max-age restarts the period.
    Entry entry{Now() + policy->max_age, policy->include_subdomains};
    entries_[host] = entry;
    if (persistence_)
      persistence_->AddOrUpdateHsts(
          HstsEntry{host, entry.expires, entry.include_subdomains});
  }
  size_ = entries_.size();
}

std::optional<Url> HstsStore::Upgrade(const Url& url) const {
  // A relaxed read is enough because the map itself is read under the mutex; a call racing with
  // the first insert may just miss it.
  if (size_.load(std::memory_order_relaxed) == 0 || !url.SchemeIs("http") ||
      url.HostIsIpAddress())
    return std::nullopt;
  const std::string host = ListHost(url);
  if (host.empty())
    return std::nullopt;
  const Clock::time_point now = Now();
  bool upgrade = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string_view name = host;
    // For "a.b.example.com" this tries the full name, then "b.example.com", "example.com" and
    // "com". Only the first pass has the full length, so parents need include_subdomains. An
    // expired or host-only entry does not end the walk, as a parent further up may still match.
    while (!upgrade) {
      auto found = entries_.find(std::string(name));
      if (found != entries_.end() && found->second.expires > now &&
          (name.size() == host.size() || found->second.include_subdomains))
        upgrade = true;
      const std::size_t dot = name.find('.');
      if (dot == std::string_view::npos)
        break;
      name.remove_prefix(dot + 1);
    }
  }
  if (!upgrade)
    return std::nullopt;
  const std::string& text = url.AbsoluteString();
  return Url::Parse("https" + text.substr(url.SchemeView()->size()));
}

void HstsStore::DeleteAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (persistence_) {
    // Must run before the clear, since the map supplies the hosts to remove.
    for (const auto& entry : entries_)
      persistence_->RemoveHsts(entry.first);
  }
  entries_.clear();
  size_ = 0;
}

std::size_t HstsStore::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired entries count too, because Upgrade skips them without erasing.
  return entries_.size();
}

void HstsStore::Flush() {
  if (persistence_)
    persistence_->Flush();
}

std::optional<Url> HstsUpgrade(const Url& url) {
  return HstsStore::Shared().Upgrade(url);
}

void NoteHstsHeader(const Url& url, std::string_view value) {
  HstsStore::Shared().NoteHeader(url, value);
}

void NoteHstsHeader(const HttpResponse& response) {
  if (!response.GetUrl().SchemeIs("https"))
    return;
  // Only the first field counts when a server sends several; the field
  // lines are read as they are, without building the response's field map.
  struct First {
    std::string value;
    bool found = false;
  } first;
  response.ForEachField(
      [](void* context, std::string_view name, std::string_view value) {
        auto* f = static_cast<First*>(context);
        // The separate flag lets an empty first field still shut out later ones.
        if (!f->found &&
            ascii::EqualsNoCase(name, "Strict-Transport-Security")) {
          f->found = true;
          f->value.assign(value);
        }
      },
      &first);
  if (first.found)
    NoteHstsHeader(response.GetUrl(), first.value);
}

}  // namespace platform
}  // namespace veltro
