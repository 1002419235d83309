// The rules of the protocol cache as plain functions of header fields and
// times: which requests may use it, which responses may be stored, how long
// a stored response stays fresh and how old it is, what a request that
// finds one may do with it, and how a 304 updates it. The cache is a
// private one, a single user's: "private" responses are stored and
// s-maxage gives no lifetime. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_CACHE_RULES_H_
#define LOOMWIRE_PLATFORM_CACHE_RULES_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <loomwire/platform/header_fields.h>
#include <loomwire/platform/url.h>
#include <loomwire/platform/url_request.h>

namespace veltro {
namespace platform {

using CacheClock = std::chrono::system_clock;

// Delta-seconds beyond this are taken as this, as the protocol asks.
constexpr int64_t kMaxDeltaSeconds = 2147483648LL;

// The Cache-Control directives the cache acts on, of a request or a
// response. A directive given twice counts by its first occurrence.
struct CacheControl {
  bool no_store = false;
  // Also no-cache="field, ...", taken as the plain directive: the cache
  // does not store responses in part.
  bool no_cache = false;
  bool must_revalidate = false;
  bool is_public = false;
  bool is_private = false;
  bool immutable = false;
  bool has_s_maxage = false;
  // Seconds; a value that is no number is 0, so the response is stale.
  std::optional<int64_t> max_age;
  std::optional<int64_t> min_fresh;
  // max-stale without a value accepts any staleness.
  bool max_stale = false;
  std::optional<int64_t> max_stale_seconds;
};

CacheControl ParseCacheControl(std::string_view value);

// The directives of a request: its Cache-Control field, or "Pragma:
// no-cache" as no-cache when it has none.
CacheControl RequestCacheControl(const HeaderFields& request_fields);

// An HTTP date (IMF-fixdate, RFC 850, asctime), or nothing.
std::optional<CacheClock::time_point> ParseHttpDate(std::string_view text);

// The statuses whose responses may be given a heuristic lifetime.
bool IsHeuristicallyCacheableStatus(int status);

// How long a stored response stays fresh and how old it was when it was
// stored, fixed when it is stored (or updated by a 304).
struct Freshness {
  CacheClock::time_point response_time;
  // Its age at response_time: the corrected initial age.
  CacheClock::duration initial_age{0};
  CacheClock::duration lifetime{0};
  bool no_cache = false;         // every use is revalidated first
  bool must_revalidate = false;  // never used once stale
  bool immutable = false;        // fresh means fresh, even on a reload
  bool has_validator = false;    // ETag or Last-Modified: can be revalidated
};

// The freshness of a response with `status` and `fields`, requested at
// `request_time` and received at `response_time`. The lifetime comes from
// max-age, else Expires less Date, else, for a heuristically cacheable
// status with Last-Modified, a tenth of the time from Last-Modified to
// Date. An Expires that is no date means already expired.
Freshness ComputeFreshness(int status,
                           const HeaderFields& fields,
                           CacheClock::time_point request_time,
                           CacheClock::time_point response_time);

// The age of the stored response at `now`.
CacheClock::duration CurrentAge(const Freshness& freshness,
                                CacheClock::time_point now);

// What a request may do with a stored response: use it as it is, send its
// validators first (a 304 then confirms it), or fetch a new response.
enum class CacheDecision { kUse, kRevalidate, kFetch };

// Decides for a request with directives `request`. A fresh response is
// used unless the request asks for no-cache, for a younger one (max-age,
// immutable responses excepted: they are not revalidated while fresh) or
// for one that stays fresh longer (min-fresh). A stale one is used only
// under max-stale, never when it must be revalidated. Whatever is not
// used is revalidated when it has a validator, else fetched.
CacheDecision Decide(const CacheControl& request,
                     const Freshness& stored,
                     CacheClock::time_point now);

// Whether a response to a GET may be stored: a status the cache stores,
// no no-store on either side, no "Vary: *", and, for a request that
// carried credentials, a response that allows it (public, must-revalidate
// or s-maxage). A response that would be stale at once and has no
// validator is of no use and not stored either.
bool MayStore(const CacheControl& request,
              bool request_authorized,
              int status,
              const HeaderFields& response_fields,
              const Freshness& freshness);

// Gives a request field's value (repeated fields joined), or nothing when
// the request has none.
using RequestFieldLookup =
    std::function<std::optional<std::string>(std::string_view name)>;

// The request's values of the fields a response's Vary names, kept with
// the response: "name: value\n" per field in the order named (names in
// lower case; "name\n" for a field the request lacked), empty when the
// response varies on nothing. Nothing for "Vary: *", which no later
// request matches.
std::optional<std::string> VaryLines(std::string_view vary,
                                     const RequestFieldLookup& request);

// Whether a request has the values kept as `vary_lines`.
bool VaryMatches(std::string_view vary_lines,
                 const RequestFieldLookup& request);

// The field lines ("Name: value\n") of a response as the cache keeps
// them: without Set-Cookie (cookies belong to the cookie store, and a
// stored cookie must not come back with every use) and without the fields
// of one connection (Connection and those it names, Keep-Alive,
// Proxy-Connection, TE, Trailer, Transfer-Encoding, Upgrade).
std::string StorableFieldLines(std::string_view field_lines);

// The stored field lines after a 304 with `not_modified_lines`: each field
// the 304 carries replaces the stored field of that name, except the ones
// that describe the stored body (Content-Length, Content-Type,
// Content-Encoding, Content-Range) and the ones StorableFieldLines leaves
// out. The stored Age goes in any case: the response is now as old as the
// 304 says.
std::string UpdatedFieldLines(std::string_view stored_lines,
                              std::string_view not_modified_lines);

// The field lines a stored response is served with: its Age field
// replaced by `age`, in whole seconds.
std::string ServedFieldLines(std::string_view stored_lines,
                             CacheClock::duration age);

// The fields that revalidate a stored response: If-None-Match with its
// ETag, If-Modified-Since with its Last-Modified; "Name: value" each.
std::vector<std::string> ConditionalFields(const HeaderFields& stored_fields);

// Whether a request leaves the cache alone: a method other than GET and
// HEAD, a body, a scheme other than http and https, or conditional or
// Range fields of the caller's own, which the server must see as they are.
bool BypassesCache(const UrlRequest& request);

// Whether the response to a request with `method` makes stored responses
// of its URL obsolete: an unsafe method answered with success or a
// redirect.
bool InvalidatesCache(std::string_view method, int status);

// The key a URL's responses are stored under: the URL without user info
// and fragment.
std::string CacheKey(const Url& url);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_CACHE_RULES_H_
