// Cookie: one HTTP cookie as the library's cookie jar keeps it. It knows its
// identity key, whether it has expired and whether it may be sent with a
// request for a URL. It parses nothing: the jar fills in default domain and
// path before building one.
#ifndef LOOMWIRE_INTERNET_COOKIES_COOKIE_H_
#define LOOMWIRE_INTERNET_COOKIES_COOKIE_H_

#include <loomwire/internet/url/url.h>
#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

class LOOMWIRE_EXPORT Cookie {
 public:
  // `expires` is the expiry date text as received; empty makes a session
  // cookie. A non-empty text is converted to expiry_; a text that is not a
  // date leaves expiry_ at the time of construction, so such a cookie
  // counts as expiring now.
  Cookie(utils::veltro_ustring name,
         utils::veltro_ustring value,
         utils::veltro_ustring domain,
         utils::veltro_ustring path,
         utils::veltro_ustring expires,
         bool secure);

  // name, domain, path and "Secure" when the flag is set, concatenated
  // without separator. The jar keys its cookies by it.
  utils::veltro_ustring UniqueName() const;

  // Same name, domain and path ignoring ASCII letter case, and the same
  // secure flag. Value and expiry are not compared.
  bool SameCookieAs(const Cookie& other) const;

  // Secure cookies only over https; the host must equal the domain (one
  // leading "." ignored) or, unless it is an IP address, end with "." and
  // the domain, case-sensitively;
  // the URL path must contain the cookie path unless either is empty or the
  // cookie path is "/"; and the cookie must not have expired.
  bool ValidForUrl(const URL& url) const;

  // False for a session cookie; otherwise true once the expiry second has
  // passed.
  bool IsExpired() const;

  utils::veltro_ustring name_;
  utils::veltro_ustring value_;
  utils::veltro_ustring domain_;
  utils::veltro_ustring path_;
  utils::veltro_ustring expires_;
  utils::Time expiry_;
  bool secure_ = false;
};

// True when `host` equals `domain` (without one leading ".") or ends with
// "." followed by it; exact comparison. An IP address host matches only its
// own text. An empty domain matches no host.
bool CookieDomainMatches(const utils::veltro_ustring& host,
                         const utils::veltro_ustring& domain);

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_COOKIES_COOKIE_H_
