// Builds the platform request of a transfer. Internal to the HTTP
// subsystem.
#ifndef LOOMWIRE_INTERNET_HTTP_REQUEST_BUILDER_H_
#define LOOMWIRE_INTERNET_HTTP_REQUEST_BUILDER_H_

#include <optional>
#include <string>

#include <loomwire/internet/http/internet_data.h>
#include <loomwire/platform/connection.h>
#include <loomwire/platform/url.h>

namespace veltro {
namespace internet {

// A GET request for `url` (a request without URL when there is none) with
// cache policy 0 when `use_cache`, else 1, the time-out in seconds, the
// given header fields in name order and, last, "User-Agent" set to
// UserAgent::GetUserAgent() so that it replaces one among `headers`.
platform::UrlRequest BuildRequest(const std::optional<platform::Url>& url,
                                  bool use_cache,
                                  const HeaderMap* headers,
                                  bool ignore_cookies,
                                  bool use_cookie_jar,
                                  float timeout);

// The request BuildRequest makes for a record's transfers, kept with what
// it was made from and made again only when some of that has changed: the
// URL text, the cache policy, the header fields (their contents: the map
// is the caller's to change), the cookie flags, the time-out and the
// User-Agent text.
class RequestTemplate {
 public:
  using ParseUrl =
      const std::optional<platform::Url>& (*)(const utils::veltro_ustring&);

  // `parse` gives the URL of `url_text`; asked only when the request is
  // made again.
  const platform::UrlRequest& Get(const utils::veltro_ustring& url_text,
                                  ParseUrl parse,
                                  bool use_cache,
                                  const HeaderMap* headers,
                                  bool ignore_cookies,
                                  bool use_cookie_jar,
                                  float timeout);

 private:
  bool valid_ = false;
  utils::veltro_ustring url_text_;
  bool use_cache_ = false;
  bool has_headers_ = false;
  HeaderMap headers_;
  bool ignore_cookies_ = false;
  bool use_cookie_jar_ = false;
  float timeout_ = 0;
  std::string user_agent_;
  platform::UrlRequest request_;
};

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_REQUEST_BUILDER_H_
