#include "loomwire/internet/cookies/cookie.h"

#include <utility>

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// An IP literal ("[::1]", "::1") or a host whose last label is all digits
// ("10.0.0.1"): no top-level domain is numeric, so such a host is an
// address, not a name.
bool HostIsIpAddress(const veltro_ustring& host) {
  if (host.empty())
    return false;
  if (host[0] == u'[' || host.find(u':') != veltro_ustring::npos)
    return true;
  std::size_t end = host.size();
  if (host[end - 1] == u'.')
    --end;  // a fully qualified "1.2.3.4."
  if (end == 0)
    return false;
  const std::size_t dot = host.rfind(u'.', end - 1);
  const std::size_t begin = dot == veltro_ustring::npos ? 0 : dot + 1;
  if (begin == end)
    return false;
  for (std::size_t i = begin; i < end; ++i) {
    if (host[i] < u'0' || host[i] > u'9')
      return false;
  }
  return true;
}

}  // namespace

bool CookieDomainMatches(const veltro_ustring& host,
                         const veltro_ustring& domain) {
  std::size_t skip = (!domain.empty() && domain[0] == u'.') ? 1 : 0;
  const std::size_t d = domain.size() - skip;
  if (d == 0)
    return false;
  if (host.size() == d)
    return host.compare(0, d, domain, skip, d) == 0;
  // An address has no parent domains: "0.0.1" is not a domain of
  // "10.0.0.1".
  if (HostIsIpAddress(host))
    return false;
  return host.size() > d && host[host.size() - d - 1] == u'.' &&
         host.compare(host.size() - d, d, domain, skip, d) == 0;
}

Cookie::Cookie(veltro_ustring name,
               veltro_ustring value,
               veltro_ustring domain,
               veltro_ustring path,
               veltro_ustring expires,
               bool secure)
    : name_(std::move(name)),
      value_(std::move(value)),
      domain_(std::move(domain)),
      path_(std::move(path)),
      expires_(std::move(expires)),
      expiry_(utils::Time::Now()),
      secure_(secure) {
  if (!expires_.empty())
    expiry_.SetFromGmtString(expires_);
}

veltro_ustring Cookie::UniqueName() const {
  veltro_ustring key;
  key.reserve(name_.size() + domain_.size() + path_.size() + 6);
  key.append(name_).append(domain_).append(path_);
  if (secure_)
    key.append(u"Secure");
  return key;
}

bool Cookie::SameCookieAs(const Cookie& other) const {
  return name_.compare_nocase(other.name_) == 0 &&
         domain_.compare_nocase(other.domain_) == 0 &&
         path_.compare_nocase(other.path_) == 0 && secure_ == other.secure_;
}

bool Cookie::IsExpired() const {
  if (expires_.empty())
    return false;
  return expiry_ < utils::Time::Now();
}

bool Cookie::ValidForUrl(const URL& url) const {
  if (secure_ && url.scheme_type_ != URL::SCHEME_HTTPS)
    return false;
  if (!CookieDomainMatches(url.host_, domain_))
    return false;
  // Containment, not a prefix test: "/app" is found in "/x/app" too.
  const bool root_path = path_.size() == 1 && path_[0] == u'/';
  if (!url.path_.empty() && !root_path &&
      url.path_.find(path_) == veltro_ustring::npos)
    return false;
  return !IsExpired();
}

}  // namespace internet
}  // namespace veltro
