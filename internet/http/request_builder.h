// Builds the platform request of a transfer. Internal to the HTTP
// subsystem.
#ifndef LOOMWIRE_INTERNET_HTTP_REQUEST_BUILDER_H_
#define LOOMWIRE_INTERNET_HTTP_REQUEST_BUILDER_H_

#include <optional>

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

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_REQUEST_BUILDER_H_
