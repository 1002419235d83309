// Where transfers meet cookie stores: cookies set by responses are copied
// into the library's own cookie jar when the record's cookie options ask
// for it, and the system cookie store can be asked whether a valid session
// cookie exists for a URL. Nothing here writes to the system store.
#ifndef LOOMWIRE_INTERNET_HTTP_COOKIE_BRIDGE_H_
#define LOOMWIRE_INTERNET_HTTP_COOKIE_BRIDGE_H_

#include <loomwire/platform/connection.h>
#include <loomwire/platform/export.h>
#include <loomwire/platform/header_fields.h>
#include <loomwire/platform/url.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

// The request hook: adds nothing. The jar's cookies are not sent by
// transfers; callers who want them attach CookieJar's Cookie line
// themselves.
LOOMWIRE_EXPORT void AddCookiesToRequest(platform::UrlRequest* request,
                                         bool handle_cookies,
                                         bool use_cookie_jar);

// Copies the cookies that `fields` set for `url` into the cookie jar, when
// both flags are true and both pointers are given. An expiry date is
// handed over as "%a, %d %b %Y %H:%M:%S GMT", a session cookie with an
// empty expiry. In a field map repeated Set-Cookie fields are joined with
// ", " and are split again by guess; with a response at hand, the
// functions below take its fields one by one instead.
LOOMWIRE_EXPORT void HandleCookiesForResponseHeaders(
    const platform::HeaderFields* fields,
    const platform::Url* url,
    bool handle_cookies,
    bool use_cookie_jar);

// The same for the Set-Cookie fields of a response, each field one cookie,
// set for `url`; null pointers do nothing, and so does a response the
// protocol cache served fresh (its cookies were taken when it arrived).
LOOMWIRE_EXPORT void HandleCookiesForResponse(
    const platform::HttpResponse* response,
    const platform::Url* url,
    bool handle_cookies,
    bool use_cookie_jar);

// The same for a response's fields and its own URL; null does nothing.
LOOMWIRE_EXPORT void HandleCookiesForResponse(
    const platform::HttpResponse* response,
    bool handle_cookies,
    bool use_cookie_jar);

// Whether the system cookie store holds, for `url`, a cookie that has an
// expiry date still to come and whose name contains "SESS" (exact case).
// A cookie without an expiry date never counts.
LOOMWIRE_EXPORT bool IsSessionCookieValid(const utils::veltro_ustring& url);

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_COOKIE_BRIDGE_H_
