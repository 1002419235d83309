// A request of the URL loading layer, a plain value: URL, method, header
// fields, body, cache policy and time limits.
#ifndef LOOMWIRE_PLATFORM_URL_REQUEST_H_
#define LOOMWIRE_PLATFORM_URL_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <loomwire/platform/export.h>
#include <loomwire/platform/header_fields.h>
#include <loomwire/platform/url.h>

namespace veltro {
namespace platform {

// Cache policies a request may carry. kUseProtocolCachePolicy: the
// protocol cache (platform/http_cache.h) answers the request when the
// rules of HTTP caching allow, and stores its response. Any other value,
// kReloadIgnoringCacheData among them: the request goes to the server and
// the cache is neither read nor written.
constexpr int kUseProtocolCachePolicy = 0;
constexpr int kReloadIgnoringCacheData = 1;

// The most body a transfer holds in memory unless told otherwise: far above
// any body an application loads whole (1 GiB downloads pass with room), yet
// an endless body is stopped at a size a desktop machine still has, before
// allocation fails or the system starts swapping.
constexpr uint64_t kDefaultMaxBodyBytes = uint64_t{4} << 30;

// A request, a plain value. An empty `url` (default-constructed) is a
// request that carries no URL: it cannot be loaded.
struct LOOMWIRE_EXPORT UrlRequest {
  Url url;
  std::string method = "GET";
  HeaderFields header_fields;
  std::vector<unsigned char> body;
  int cache_policy = kUseProtocolCachePolicy;
  // Idle time-out: the transfer fails when nothing arrives for this long,
  // connecting included. It never limits a long, steady download.
  double timeout_seconds = 60;
  // Total time limit in seconds, counted from Connection::Start across
  // redirects and authentication retries; the transfer fails with "The
  // request timed out." when it runs out. 0 (or less) means no limit.
  double total_timeout_seconds = 0;
  // Limit in seconds on making each connection (name lookup and TLS
  // handshake included); the transfer then fails with "The request timed
  // out.". 0 (or less) leaves connecting to the idle time-out alone.
  double connect_timeout_seconds = 0;
  // The most body SendSynchronousRequest holds for this request; a larger
  // body fails with "The response exceeds the maximum size the application
  // holds.". Connections that hand their body to a delegate piece by piece
  // hold none, so this does not limit them.
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Keeps the head of every request the connection sends as libcurl wrote
  // it, with the response heads read for it (Connection::RequestHeads).
  // Off by default: it costs libcurl's verbose bookkeeping on the handle.
  bool capture_request_heads = false;

  static UrlRequest WithUrl(Url url,
                            int cache_policy = kUseProtocolCachePolicy,
                            double timeout_seconds = 60);

  // Sets a header field, replacing one of the same name (any letter case).
  void SetValue(std::string_view name, std::string_view value);
  // The field's value, or nothing when the request does not carry it.
  std::optional<std::string> Value(std::string_view name) const;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_URL_REQUEST_H_
