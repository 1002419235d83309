/*
 * Builds requests from a URL, a cache policy and an idle time-out, and reads and writes their
 * header fields, with SetValue and Value working on the same header_fields.
 */
#include "loomwire/platform/url_request.h"

#include <utility>

namespace veltro {
namespace platform {

UrlRequest UrlRequest::WithUrl(Url url,
                               int cache_policy,
                               double timeout_seconds) {
  // Members not set below keep their defaults, so the method stays GET.
  UrlRequest request;
  request.url = std::move(url);
  request.cache_policy = cache_policy;
  request.timeout_seconds = timeout_seconds;
  return request;
}

void UrlRequest::SetValue(std::string_view name, std::string_view value) {
  SetHeaderField(header_fields, name, value);
}

std::optional<std::string> UrlRequest::Value(std::string_view name) const {
  auto it = header_fields.find(name);
  if (it == header_fields.end())
    return std::nullopt;
  return it->second;
}

}  // namespace platform
}  // namespace veltro
