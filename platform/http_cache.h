// The protocol cache: the responses that requests of cache policy
// kUseProtocolCachePolicy store and are answered from, by the rules of the
// HTTP caching standard for a private cache (one user's). Requests of
// kReloadIgnoringCacheData never read it and never store into it.
//
// What is stored: final responses to GET (200, 203, 204, 300, 404, 405,
// 410, 414, 501) that neither the request nor the response marks no-store,
// that do not vary on "*", that are fresh for a while or can be
// revalidated (ETag, Last-Modified), and, for a request that carried
// credentials, that say public, must-revalidate or s-maxage. A body is
// stored only when it arrived whole. Set-Cookie fields are not stored.
//
// What is served: a fresh stored response (max-age, else Expires, else a
// tenth of the time since Last-Modified) whose Vary fields match, without
// a request, to GET and to HEAD; a stale one after the server confirmed it
// with a 304, as the whole stored response (its status and body, with the
// fields the 304 updated). Request directives no-cache (or Pragma:
// no-cache), max-age, min-fresh and max-stale are honoured. A request that
// carries its own If-None-Match, If-Modified-Since, If-Match,
// If-Unmodified-Since, If-Range or Range field goes to the server as it is
// and leaves the cache alone. A successful POST, PUT, DELETE or other
// unsafe request of cache policy kUseProtocolCachePolicy drops what is
// stored for its URL.
//
// Where: with a cache folder (platform/app_folders.h), in "http-cache"
// there, shared by the application's processes and kept between runs;
// without one, in memory. One response uses at most an eighth of the
// limit. Thread-safe.
#ifndef LOOMWIRE_PLATFORM_HTTP_CACHE_H_
#define LOOMWIRE_PLATFORM_HTTP_CACHE_H_

#include <cstddef>
#include <cstdint>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// The size limits the cache starts with, body and head of each response
// counted. Least recently used responses go first when it is full.
constexpr uint64_t kDefaultDiskCacheBytes = uint64_t{64} << 20;
constexpr uint64_t kDefaultMemoryCacheBytes = uint64_t{4} << 20;

// Sets the cache's size limit; 0 turns it off (nothing is stored or
// served, and what was stored is dropped). Evicts at once down to it.
LOOMWIRE_EXPORT void SetHttpCacheMaxBytes(uint64_t max_bytes);
// The limit in force: the one set, else the default for where the cache
// is.
LOOMWIRE_EXPORT uint64_t HttpCacheMaxBytes();

// Drops every stored response.
LOOMWIRE_EXPORT void ClearHttpCache();

struct HttpCacheStats {
  std::size_t entries = 0;
  uint64_t bytes = 0;    // as counted against the limit
  bool on_disk = false;  // in the cache folder, not in memory
};
LOOMWIRE_EXPORT HttpCacheStats GetHttpCacheStats();

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HTTP_CACHE_H_
