// The HTTP rules of the transport as plain functions of their inputs: no
// socket, no libcurl handle, no state of a transfer. What URL libcurl is
// given and which credential a URL carries, which schemes a challenge
// offers, how a Content-Length reads, which request fields may be sent,
// what a libcurl failure means to the caller, the time limits of a request,
// and the request a redirect leads to. The origin a credential or field is
// bound to is Origin() of platform/origin.h. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_HTTP_RULES_H_
#define LOOMWIRE_PLATFORM_HTTP_RULES_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <loomwire/platform/ascii.h>
#include <loomwire/platform/auth_challenge.h>
#include <loomwire/platform/error.h>
#include <loomwire/platform/url.h>
#include <loomwire/platform/url_request.h>

namespace veltro {
namespace platform {

// Field names and tokens compare ignoring ASCII case.
using ascii::EqualsNoCase;

// The scheme is file (any letter case).
bool IsFileUrl(const Url& url);

// The URL as libcurl gets it: no user name or password (those are offered
// only when a challenge asks for them) and no fragment.
std::string TransferUrl(const Url& url);

// The user name and password of the URL, unescaped, never kept beyond the
// transfer; nothing when the URL has no user name.
std::optional<Credential> UrlCredential(const Url& url);

// The Basic and Digest schemes (CURLAUTH_BASIC, CURLAUTH_DIGEST) a
// WWW-Authenticate (Proxy-Authenticate) value offers. Challenges are
// separated by commas; a scheme token is at the start of the value or after
// a comma, followed by a space or the end. Other schemes give nothing.
long OfferedSchemes(std::string_view value);

// A Content-Length value, or -1 when it is not a plain decimal number that
// fits (a length of 100 GB parses; nothing is reserved from it here).
int64_t ParseLength(std::string_view text);

// The request's idle time-out; none (or nonsense) means practically never.
std::chrono::steady_clock::duration IdleLimit(const UrlRequest& request);

// The request's total time limit; nothing when it has none. A limit beyond
// about four months is cut there.
std::optional<std::chrono::steady_clock::duration> TotalLimit(
    const UrlRequest& request);

// The request's connect limit for CURLOPT_CONNECTTIMEOUT_MS: 0 (libcurl's
// own default) when it has none, at least 1 ms when it has one, and a limit
// beyond about four months cut there.
long ConnectLimitMilliseconds(const UrlRequest& request);

// The failure a libcurl result stands for.
ErrorCode ErrorForCurl(CURLcode code);

// `text` with the user info of every URL in it removed ("http://u:p@h/"
// becomes "http://h/"), so that no user name or password shows.
std::string WithoutUserInfo(std::string_view text);

// The detail of a libcurl failure: libcurl's error text for the transfer
// (`message`, its description of `code` when empty), then, for a failed
// connect, the system's text for `os_error` in parentheses when it is not
// 0 and the text does not hold it yet; user info removed.
std::string FailureDetail(CURLcode code,
                          std::string_view message,
                          long os_error);

// A field that would change the request's framing (a line break or NUL in
// the name or value, or a name that is no token) is not sent.
bool IsSendableField(std::string_view name, std::string_view value);

// 301, 302, 303, 307 and 308: the statuses whose Location is followed.
bool IsRedirectStatus(int status);

// The request a redirect leads to, and whether it leaves the origin of the
// request it answers.
struct RedirectedRequest {
  UrlRequest request;
  bool other_origin = false;
};

// The request that follows `current` when it is answered with the redirect
// `status` to `target` (resolved, http or https). 301 and 302 turn a POST
// into a GET, 303 turns every method but HEAD into a GET; a GET made so
// has no body, Content-Type or Content-Length. 307 and 308 keep method and
// body. When scheme, host or port change, the Authorization,
// Proxy-Authorization and Cookie fields are dropped: another origin gets
// none of what was meant for this one.
RedirectedRequest RedirectRequest(const UrlRequest& current,
                                  int status,
                                  Url target);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HTTP_RULES_H_
