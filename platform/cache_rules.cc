/*
 * Makes the decisions of an HTTP cache as free functions that keep no state and take the current
 * time as an argument. Header text is parsed into CacheControl and Freshness values:
 * ComputeFreshness rates a response, MayStore uses that rating to admit it, and Decide later
 * weighs it against a new request's directives. The field-line functions follow the same path:
 * StorableFieldLines filters what is kept, UpdatedFieldLines merges a 304 into it, and
 * ServedFieldLines sets the Age on the way out. VaryLines writes the text that VaryMatches reads
 * back, so their formats must change together.
 */
#include "loomwire/platform/cache_rules.h"

#include <algorithm>
#include <unordered_set>

#include "loomwire/platform/http_rules.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using std::chrono::seconds;

// Dates are held to this many seconds after 1970 (the year 2242), so that
// times and their differences stay within the clock's range.
constexpr int64_t kMaxDateSeconds = int64_t{1} << 33;

constexpr auto Trim = ascii::TrimBlanks;

// Calls `item(text)` for each element of a comma-separated list, blanks
// trimmed; commas inside a quoted string belong to it.
template <typename Item>
void ForEachListItem(std::string_view list, Item&& item) {
  std::size_t start = 0;
  bool quoted = false;
  // The index runs one past the last character so that the final element, which no comma follows,
  // is emitted too. The list 'a="x,y", ,b' yields 'a="x,y"' and 'b'; the blank element is dropped.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || (!quoted && list[i] == ',')) {
      std::string_view element = Trim(list.substr(start, i - start));
      if (!element.empty())
        item(element);
      start = i + 1;
    } else if (quoted && list[i] == '\\') {
      // Skips the escaped character, so that \" inside a quoted string does not end it.
      ++i;
    } else if (list[i] == '"') {
      quoted = !quoted;
    }
  }
}

// A delta-seconds value (a quoted one too), capped; nothing when it is not
// a number.
std::optional<int64_t> DeltaSeconds(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text.empty())
    return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // Capping after each digit, not once at the end, keeps a very long number from overflowing.
    value = std::min(kMaxDeltaSeconds, value * 10 + (c - '0'));
  }
  return value;
}

// The pointer leads into `fields` and is valid only as long as that entry is. Null means the field
// is absent, which callers keep apart from a field that is present but empty.
const std::string* Field(const HeaderFields& fields, std::string_view name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

// Compares whole elements without regard to letter case, so "no-cache" is not found in
// "no-cache-x".
bool HasListToken(std::string_view list, std::string_view token) {
  bool found = false;
  ForEachListItem(list, [&](std::string_view item) {
    found = found || EqualsNoCase(item, token);
  });
  return found;
}

// Fields of one connection, which a stored response never keeps.
bool IsHopByHop(std::string_view name) {
  for (std::string_view hop :
       {"Connection", "Keep-Alive", "Proxy-Connection", "TE", "Trailer",
        "Transfer-Encoding", "Upgrade"}) {
    if (EqualsNoCase(name, hop))
      return true;
  }
  return false;
}

// UpdatedFieldLines and StorableFieldLines both leave these out, so serving a stored response does
// not set its cookies again.
bool IsSetCookie(std::string_view name) {
  return EqualsNoCase(name, "Set-Cookie") || EqualsNoCase(name, "Set-Cookie2");
}

// The names the Connection fields of `lines` list, in lower case.
std::unordered_set<std::string> ConnectionOptions(std::string_view lines) {
  std::unordered_set<std::string> names;
  ForEachFieldLine(lines, [&](std::string_view name, std::string_view value) {
    if (EqualsNoCase(name, "Connection"))
      ForEachListItem(value, [&](std::string_view item) {
        // Lower case here lets callers look a name up in the set after lowering it the same way.
        names.insert(ascii::ToLower(item));
      });
  });
  return names;
}

// A request field's value as Vary compares it.
std::optional<std::string> VaryValue(const RequestFieldLookup& request,
                                     std::string_view name) {
  std::optional<std::string> value = request(name);
  // Trimming happens here for both the stored and the new value, so blanks around a value cannot
  // cause a mismatch.
  if (value)
    *value = std::string(Trim(*value));
  return value;
}

}  // namespace

// Reads request and response directives alike. Unknown names are ignored, and so are arguments of
// the directives that are plain flags: no-cache="X" counts as a full no-cache.
CacheControl ParseCacheControl(std::string_view value) {
  CacheControl cc;
  // The first of repeated directives wins: "max-age=60, max-age=5" gives 60. The flags are needed
  // because an unreadable first min-fresh leaves its field empty, and a second one must not fill
  // it.
  bool seen_max_age = false, seen_min_fresh = false, seen_max_stale = false;
  ForEachListItem(value, [&](std::string_view directive) {
    std::string_view name = directive;
    std::string_view argument;
    bool has_argument = false;
    std::size_t eq = directive.find('=');
    if (eq != std::string_view::npos) {
      name = Trim(directive.substr(0, eq));
      argument = Trim(directive.substr(eq + 1));
      has_argument = true;
    }
    if (EqualsNoCase(name, "no-store")) {
      cc.no_store = true;
    } else if (EqualsNoCase(name, "no-cache")) {
      cc.no_cache = true;
    } else if (EqualsNoCase(name, "must-revalidate")) {
      cc.must_revalidate = true;
    } else if (EqualsNoCase(name, "public")) {
      cc.is_public = true;
    } else if (EqualsNoCase(name, "private")) {
      cc.is_private = true;
    } else if (EqualsNoCase(name, "immutable")) {
      cc.immutable = true;
    } else if (EqualsNoCase(name, "s-maxage")) {
      cc.has_s_maxage = true;
    } else if (EqualsNoCase(name, "max-age") && !seen_max_age) {
      seen_max_age = true;
      // Freshness that cannot be read is none.
      cc.max_age = DeltaSeconds(argument).value_or(0);
    } else if (EqualsNoCase(name, "min-fresh") && !seen_min_fresh) {
      seen_min_fresh = true;
      cc.min_fresh = DeltaSeconds(argument);
    } else if (EqualsNoCase(name, "max-stale") && !seen_max_stale) {
      seen_max_stale = true;
      // A bare "max-stale" leaves max_stale_seconds unset, which Decide takes as accepting any
      // staleness.
      cc.max_stale = true;
      if (has_argument)
        // A value that cannot be read accepts no staleness.
        cc.max_stale_seconds = DeltaSeconds(argument).value_or(0);
    }
  });
  return cc;
}

CacheControl RequestCacheControl(const HeaderFields& request_fields) {
  if (const std::string* cc = Field(request_fields, "Cache-Control"))
    return ParseCacheControl(*cc);
  CacheControl cc;
  if (const std::string* pragma = Field(request_fields, "Pragma"))
    cc.no_cache = HasListToken(*pragma, "no-cache");
  return cc;
}

std::optional<CacheClock::time_point> ParseHttpDate(std::string_view text) {
  text = Trim(text);
  if (text.empty())
    return std::nullopt;
  utils::Time time;
  if (!time.SetFromGmtString(utils::VeltroUstring(std::string(text))))
    return std::nullopt;
  // The clamp turns dates before 1970 into 1970, so they still count as readable dates.
  int64_t at = std::clamp<int64_t>(time.time_, 0, kMaxDateSeconds);
  return CacheClock::time_point(seconds(at));
}

// ComputeFreshness guesses a lifetime for these statuses when the response states none. MayStore
// has its own, shorter list, without 206, 301 and 308.
bool IsHeuristicallyCacheableStatus(int status) {
  switch (status) {
    case 200:
    case 203:
    case 204:
    case 206:
    case 300:
    case 301:
    case 308:
    case 404:
    case 405:
    case 410:
    case 414:
    case 501:
      return true;
    default:
      return false;
  }
}

Freshness ComputeFreshness(int status,
                           const HeaderFields& fields,
                           CacheClock::time_point request_time,
                           CacheClock::time_point response_time) {
  Freshness f;
  f.response_time = response_time;
  CacheControl cc;
  if (const std::string* value = Field(fields, "Cache-Control"))
    cc = ParseCacheControl(*value);

  std::optional<CacheClock::time_point> date;
  if (const std::string* value = Field(fields, "Date"))
    date = ParseHttpDate(*value);
  // Without a readable Date the arrival time stands in for it, which makes the apparent age below
  // zero.
  const CacheClock::time_point date_value = date.value_or(response_time);

  // The age it had when it arrived: what the Age field and the round trip
  // say, or what the Date says, whichever is more.
  int64_t age_value = 0;
  if (const std::string* value = Field(fields, "Age"))
    age_value = DeltaSeconds(*value).value_or(0);
  const CacheClock::duration zero{0};
  CacheClock::duration apparent_age =
      std::max(zero, response_time - date_value);
  CacheClock::duration response_delay =
      std::max(zero, response_time - request_time);
  // Requested at 100 s, received at 102 s, with Date at 95 s and Age 10: the apparent age is 7,
  // the Age field plus the 2 s delay is 12, so the initial age is 12 s.
  f.initial_age = std::max(
      apparent_age, CacheClock::duration(seconds(age_value)) + response_delay);

  // The sources are tried in order of authority: max-age hides Expires even when it is 0, and an
  // Expires that cannot be read means already stale instead of falling through to the guess.
  if (cc.max_age) {
    f.lifetime = seconds(*cc.max_age);
  } else if (const std::string* expires = Field(fields, "Expires")) {
    std::optional<CacheClock::time_point> at = ParseHttpDate(*expires);
    // Measured from the response's own Date and not from the local clock, so a server clock that
    // is off shifts both ends and cancels out.
    f.lifetime = at ? std::max(zero, *at - date_value) : zero;
  } else if (IsHeuristicallyCacheableStatus(status) || cc.is_public) {
    std::optional<CacheClock::time_point> modified;
    if (const std::string* value = Field(fields, "Last-Modified"))
      modified = ParseHttpDate(*value);
    // The guess is a tenth of the time the content had gone unchanged: last modified 10 days
    // before the Date gives one day.
    if (modified && *modified < date_value)
      f.lifetime = (date_value - *modified) / 10;
  }

  f.no_cache = cc.no_cache;
  f.must_revalidate = cc.must_revalidate;
  f.immutable = cc.immutable;
  const std::string* etag = Field(fields, "ETag");
  const std::string* last_modified = Field(fields, "Last-Modified");
  // These are the same tests ConditionalFields makes, so a response marked here yields at least
  // one condition for its revalidation.
  f.has_validator = (etag && !etag->empty()) ||
                    (last_modified && ParseHttpDate(*last_modified));
  return f;
}

CacheClock::duration CurrentAge(const Freshness& freshness,
                                CacheClock::time_point now) {
  // A `now` before the arrival counts as no time passed, so the age never drops below the initial
  // one. An initial age of 12 s read 30 s after arrival gives 42 s.
  CacheClock::duration resident =
      std::max(CacheClock::duration(0), now - freshness.response_time);
  return freshness.initial_age + resident;
}

CacheDecision Decide(const CacheControl& request,
                     const Freshness& stored,
                     CacheClock::time_point now) {
  // The answer whenever the stored response may not be used as it is: asking whether it changed
  // needs a validator; without one it must be fetched whole.
  const CacheDecision not_used =
      stored.has_validator ? CacheDecision::kRevalidate : CacheDecision::kFetch;
  // no-cache on either side rules out direct use however fresh the response is, so it is tested
  // before any age.
  if (request.no_cache || stored.no_cache)
    return not_used;
  const CacheClock::duration age = CurrentAge(stored, now);
  const bool too_old =
      request.max_age && age > CacheClock::duration(seconds(*request.max_age));
  // A response whose age equals its lifetime is already stale.
  if (stored.lifetime > age) {
    // immutable overrides the request's max-age only while the response is fresh; in the stale
    // branch below, too_old counts regardless.
    if (too_old && !stored.immutable)
      return not_used;
    // With lifetime 60 and age 50, 10 s remain, so min-fresh=20 refuses the response and
    // min-fresh=10 accepts it.
    if (request.min_fresh &&
        stored.lifetime - age <
            CacheClock::duration(seconds(*request.min_fresh)))
      return not_used;
    return CacheDecision::kUse;
  }
  if (request.max_stale && !stored.must_revalidate && !too_old) {
    // With lifetime 60 and age 80 the staleness is 20 s, which max-stale=30 accepts and
    // max-stale=10 does not.
    CacheClock::duration staleness = age - stored.lifetime;
    if (!request.max_stale_seconds ||
        staleness <= CacheClock::duration(seconds(*request.max_stale_seconds)))
      return CacheDecision::kUse;
  }
  return not_used;
}

// Each test can only refuse. `freshness` should come from ComputeFreshness for the same response,
// since the last test relies on it.
bool MayStore(const CacheControl& request,
              bool request_authorized,
              int status,
              const HeaderFields& response_fields,
              const Freshness& freshness) {
  // The final statuses the cache keeps: the heuristically cacheable ones
  // but partial content and redirects, which the transport hands on in
  // ways a stored response could not repeat.
  switch (status) {
    case 200:
    case 203:
    case 204:
    case 300:
    case 404:
    case 405:
    case 410:
    case 414:
    case 501:
      break;
    default:
      return false;
  }
  if (request.no_store)
    return false;
  CacheControl cc;
  if (const std::string* value = Field(response_fields, "Cache-Control"))
    cc = ParseCacheControl(*value);
  if (cc.no_store)
    return false;
  // "Vary: *" means no later request can be known to match, so a stored copy could never be
  // chosen.
  if (const std::string* vary = Field(response_fields, "Vary")) {
    if (HasListToken(*vary, "*"))
      return false;
  }
  // A response to a request with credentials is kept only when the server allows it explicitly by
  // one of these three directives.
  if (request_authorized &&
      !(cc.is_public || cc.must_revalidate || cc.has_s_maxage))
    return false;
  // A response that arrives stale is still worth keeping when it can be revalidated; with neither
  // freshness nor a validator it could not be reused without a full fetch.
  return freshness.lifetime > freshness.initial_age || freshness.has_validator;
}

// Writes one line per name in `vary`. For "Accept-Encoding, X-A" and a request with only the first
// field set to gzip, the result is "accept-encoding: gzip" and "x-a" on separate lines. A line
// without a colon records that the field was absent, which differs from an empty value.
std::optional<std::string> VaryLines(std::string_view vary,
                                     const RequestFieldLookup& request) {
  std::string lines;
  bool any = false;
  ForEachListItem(vary, [&](std::string_view name) {
    if (name == "*")
      any = true;
    std::string lower = ascii::ToLower(name);
    lines.append(lower);
    if (std::optional<std::string> value = VaryValue(request, lower)) {
      lines.append(": ");
      lines.append(*value);
    }
    lines.push_back('\n');
  });
  if (any)
    return std::nullopt;
  return lines;
}

// Expects text made by VaryLines. Every line must hold for the new request, and empty text, from a
// response without Vary names, matches any request.
bool VaryMatches(std::string_view vary_lines,
                 const RequestFieldLookup& request) {
  while (!vary_lines.empty()) {
    std::size_t end = vary_lines.find('\n');
    std::string_view line = vary_lines.substr(0, end);
    vary_lines.remove_prefix(end == std::string_view::npos ? vary_lines.size()
                                                           : end + 1);
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::optional<std::string> value = VaryValue(request, name);
    if (colon == std::string_view::npos) {
      if (value)
        return false;
    } else if (!value || *value != line.substr(colon + 2)) {
      return false;
    }
  }
  return true;
}

// Besides the fixed per-connection names, any field that the response's own Connection field lists
// is dropped as well.
std::string StorableFieldLines(std::string_view field_lines) {
  std::unordered_set<std::string> options = ConnectionOptions(field_lines);
  std::string out;
  out.reserve(field_lines.size());
  ForEachFieldLine(field_lines,
                   [&](std::string_view name, std::string_view value) {
                     if (IsSetCookie(name) || IsHopByHop(name) ||
                         options.count(ascii::ToLower(name)))
                       return;
                     AppendFieldLine(out, name, value);
                   });
  return out;
}

std::string UpdatedFieldLines(std::string_view stored_lines,
                              std::string_view not_modified_lines) {
  std::unordered_set<std::string> options =
      ConnectionOptions(not_modified_lines);
  auto updates = [&](std::string_view name) {
    // These describe the stored body, which a 304 does not replace, so the stored values must
    // stay.
    for (std::string_view kept : {"Content-Length", "Content-Type",
                                  "Content-Encoding", "Content-Range"}) {
      if (EqualsNoCase(name, kept))
        return false;
    }
    return !IsSetCookie(name) && !IsHopByHop(name) &&
           !options.count(ascii::ToLower(name));
  };
  // The names are collected in a pass of their own, because all old lines of a replaced field must
  // go before the new ones are added. Two stored lines of one field give way to however many the
  // 304 carries.
  std::unordered_set<std::string> replaced;
  ForEachFieldLine(not_modified_lines,
                   [&](std::string_view name, std::string_view) {
                     if (updates(name))
                       replaced.insert(ascii::ToLower(name));
                   });
  // The stored Age belongs to the earlier response, so it goes even when the 304 brings none.
  replaced.insert("age");
  std::string out;
  ForEachFieldLine(stored_lines,
                   [&](std::string_view name, std::string_view value) {
                     if (!replaced.count(ascii::ToLower(name)))
                       AppendFieldLine(out, name, value);
                   });
  ForEachFieldLine(not_modified_lines,
                   [&](std::string_view name, std::string_view value) {
                     if (updates(name))
                       AppendFieldLine(out, name, value);
                   });
  return out;
}

std::string ServedFieldLines(std::string_view stored_lines,
                             CacheClock::duration age) {
  std::string out;
  out.reserve(stored_lines.size() + 16);
  ForEachFieldLine(stored_lines,
                   [&](std::string_view name, std::string_view value) {
                     if (!EqualsNoCase(name, "Age"))
                       AppendFieldLine(out, name, value);
                   });
  // Fractions of a second are cut off, so 12.9 s is sent as "Age: 12"; a negative age becomes 0.
  int64_t whole =
      std::max<int64_t>(0, std::chrono::duration_cast<seconds>(age).count());
  AppendFieldLine(out, "Age", std::to_string(whole));
  return out;
}

// Gives complete field lines without line ends, to be added to the revalidation request. Both
// appear when the response has both validators, with the stored values sent back exactly as
// received.
std::vector<std::string> ConditionalFields(const HeaderFields& stored_fields) {
  std::vector<std::string> lines;
  const std::string* etag = Field(stored_fields, "ETag");
  if (etag && !etag->empty())
    lines.push_back("If-None-Match: " + *etag);
  const std::string* modified = Field(stored_fields, "Last-Modified");
  if (modified && ParseHttpDate(*modified))
    lines.push_back("If-Modified-Since: " + *modified);
  return lines;
}

// True for requests the cache must leave alone. One that carries its own conditions or a range
// expects an answer, such as 304 or 206, meant for its sender and not for the cache.
bool BypassesCache(const UrlRequest& request) {
  if ((request.method != "GET" && request.method != "HEAD") ||
      !request.body.empty() || !request.url.IsHttpOrHttps())
    return true;
  for (std::string_view name :
       {"If-None-Match", "If-Modified-Since", "If-Match", "If-Unmodified-Since",
        "If-Range", "Range"}) {
    if (request.header_fields.count(name))
      return true;
  }
  return false;
}

// A successful or redirected request by another method may have changed the resource: POST with
// 201 gives true, POST with 404 false. Methods are compared in exact case.
bool InvalidatesCache(std::string_view method, int status) {
  if (method == "GET" || method == "HEAD" || method == "OPTIONS" ||
      method == "TRACE")
    return false;
  return status >= 200 && status < 400;
}

// URLs for which TransferUrl gives the same text share one key.
std::string CacheKey(const Url& url) {
  return TransferUrl(url);
}

}  // namespace platform
}  // namespace veltro
