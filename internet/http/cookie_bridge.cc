#include "loomwire/internet/http/cookie_bridge.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "loomwire/internet/cookies/cookie.h"
#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/http_cookie.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// "%a, %d %b %Y %H:%M:%S GMT" with English names whatever the process
// locale, the form the cookie record reads back.
std::string FormatGmtDate(std::chrono::system_clock::time_point when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm))
    return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT",
                kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Hands each cookie to the jar, which takes it over whatever it answers.
void AddToJar(const std::vector<platform::HttpCookie>& cookies) {
  for (const platform::HttpCookie& c : cookies) {
    veltro_ustring expires;
    if (c.expires) {
      std::string text = FormatGmtDate(*c.expires);
      // A date that cannot be printed would become a session cookie;
      // leave such a cookie out instead.
      if (text.empty())
        continue;
      expires = veltro_ustring(text);
    }
    CookieJar::Get()->AddCookie(new Cookie(
        veltro_ustring(c.name), veltro_ustring(c.value),
        veltro_ustring(c.domain), veltro_ustring(c.path), expires, c.secure));
  }
}

}  // namespace

void AddCookiesToRequest(platform::UrlRequest* /*request*/,
                         bool /*handle_cookies*/,
                         bool /*use_cookie_jar*/) {}

void HandleCookiesForResponseHeaders(const platform::HeaderFields* fields,
                                     const platform::Url* url,
                                     bool handle_cookies,
                                     bool use_cookie_jar) {
  if (!fields || !url || !handle_cookies || !use_cookie_jar)
    return;
  AddToJar(platform::CookiesFromResponseHeaderFields(*fields, *url));
}

void HandleCookiesForResponse(const platform::HttpResponse* response,
                              const platform::Url* url,
                              bool handle_cookies,
                              bool use_cookie_jar) {
  // Asking for the fields builds the response's field map: not worth it
  // when no cookie will be taken. A response the protocol cache served
  // fresh was taken when it first arrived; one it revalidated carries the
  // cookies of the 304 alone.
  if (!response || !url || !handle_cookies || !use_cookie_jar ||
      response->Source() == platform::ResponseSource::kCache)
    return;
  AddToJar(
      platform::CookiesFromSetCookieFields(response->SetCookieFields(), *url));
}

void HandleCookiesForResponse(const platform::HttpResponse* response,
                              bool handle_cookies,
                              bool use_cookie_jar) {
  if (response)
    HandleCookiesForResponse(response, &response->GetUrl(), handle_cookies,
                             use_cookie_jar);
}

bool IsSessionCookieValid(const veltro_ustring& url) {
  std::optional<platform::Url> parsed = platform::Url::Parse(url.utf8());
  if (!parsed)
    return false;
  const auto now = platform::Now();
  for (const platform::HttpCookie& c :
       platform::CookieStorage::Shared().CookiesForUrl(*parsed)) {
    if (c.name.find("SESS") != std::string::npos && c.expires &&
        *c.expires > now)
      return true;
  }
  return false;
}

}  // namespace internet
}  // namespace veltro
