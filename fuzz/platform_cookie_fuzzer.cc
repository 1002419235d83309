// Set-Cookie fields through the URL loading layer: cookies from response
// header fields, stored in a cookie store and asked back for the same URL.
//
// Input: "url \x01 field \x01 field ...": each field is one Set-Cookie
// value (repeats are joined with ", " as responses deliver them); a first
// field that is not a URL gives way to a fixed one.
//
// Properties: the per-response and per-cookie limits hold; every cookie
// domain-matches the URL's host and has a path; the last unexpired cookie of
// each name, domain and path that the URL may receive is sent back to it,
// in CookiesForUrl and in the Cookie header line. Copied into the cookie
// jar by the transfer's cookie bridge, each unexpired cookie arrives with
// its fields and stays unexpired, and the jar invents none.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/cookies/cookie.h"
#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/cookie_bridge.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/header_fields.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/url.h"

namespace {

using veltro::platform::CookieStorage;
using veltro::platform::HttpCookie;
using veltro::platform::Url;

bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain)
    return true;
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) ==
             0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(const std::string& request, const std::string& cookie) {
  if (request.compare(0, cookie.size(), cookie) != 0)
    return false;
  return request.size() == cookie.size() || cookie.back() == '/' ||
         request[cookie.size()] == '/';
}

using Identity = std::tuple<std::string, std::string, std::string>;

// The cookie bridge's copy of the response's cookies into the jar.
void CheckJar(const veltro::platform::HeaderFields& header,
              const Url& url,
              const std::vector<HttpCookie>& cookies) {
  using veltro::internet::CookieJar;
  using veltro::utils::veltro_ustring;
  CookieJar* jar = CookieJar::Get();
  jar->ClearCookies();
  veltro::internet::HandleCookiesForResponseHeaders(&header, &url, true, true);

  for (const auto& [key, cookie] : jar->cookies()) {
    bool known = false;
    for (const HttpCookie& c : cookies)
      known = known || (veltro_ustring(c.name) == cookie->name_ &&
                        veltro_ustring(c.value) == cookie->value_ &&
                        veltro_ustring(c.path) == cookie->path_);
    FUZZ_CHECK_MSG(known, cookie->name_.utf8());
  }
  // The jar holds UTF-16 text, and keys its cookies by name, domain, path
  // and "Secure" run together: cookies that differ only in bytes that are
  // not UTF-8, or only in where those four parts split, are one cookie
  // there, and the last of them wins. Expiry dates go over as whole
  // seconds; a cookie that expires within seconds of now is not judged.
  std::map<veltro_ustring, const HttpCookie*> expected;
  for (const HttpCookie& c : cookies) {
    veltro_ustring key = veltro_ustring(c.name) + veltro_ustring(c.domain) +
                         veltro_ustring(c.path);
    if (c.secure)
      key.append(u"Secure");
    expected[key] = &c;
  }
  const auto soon = veltro::platform::Now() + std::chrono::seconds(3);
  for (const auto& [key, c] : expected) {
    if (c->IsExpired(soon))
      continue;
    auto it = jar->cookies().find(key);
    FUZZ_CHECK_MSG(it != jar->cookies().end(), c->name + "=" + c->value);
    if (it == jar->cookies().end())
      continue;
    const veltro::internet::Cookie* found = it->second;
    FUZZ_CHECK(found->name_ == veltro_ustring(c->name));
    FUZZ_CHECK(found->value_ == veltro_ustring(c->value));
    FUZZ_CHECK(found->domain_ == veltro_ustring(c->domain));
    FUZZ_CHECK(found->path_ == veltro_ustring(c->path));
    FUZZ_CHECK(found->secure_ == c->secure);
    FUZZ_CHECK(found->expires_.empty() == !c->expires.has_value());
    FUZZ_CHECK_MSG(!found->IsExpired(), found->expires_.utf8());
  }
  const veltro::internet::URL jar_url{veltro_ustring(url.AbsoluteString())};
  bool any_valid = false;
  for (const auto& [key, cookie] : jar->cookies())
    any_valid = any_valid || cookie->ValidForUrl(jar_url);
  if (any_valid)
    FUZZ_CHECK(!jar->GetCookieHeaderForURL(jar_url).empty());
  jar->ClearCookies();
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(platform_cookie) {
  std::vector<std::string> fields =
      loomwire_fuzz::SplitInput(data, size, '\x01', 9);
  std::optional<Url> url = Url::Parse(fields[0]);
  // Hosts with an empty label ('.h', 'a..b') name no machine, so no response
  // comes from them; the store does not try to tell their cookies apart.
  if (!url || url->CanonicalHost().empty() ||
      url->CanonicalHost().front() == '.' ||
      url->CanonicalHost().find("..") != std::string::npos)
    url = Url::Parse("https://www.example.com/a/b");
  veltro::platform::HeaderFields header;
  for (size_t i = 1; i < fields.size(); ++i)
    if (!fields[i].empty() || i == 1)
      veltro::platform::AddHeaderField(header, "Set-Cookie", fields[i]);

  const std::vector<HttpCookie> cookies =
      veltro::platform::CookiesFromResponseHeaderFields(header, *url);
  FUZZ_CHECK(cookies.size() <= veltro::platform::kMaxCookiesPerResponse);
  const std::string host = url->CanonicalHost();
  for (const HttpCookie& c : cookies) {
    FUZZ_CHECK(!c.name.empty());
    FUZZ_CHECK(c.name.size() + c.value.size() <=
               veltro::platform::kMaxCookieNameValueBytes);
    FUZZ_CHECK(!c.path.empty() && c.path.front() == '/');
    for (char ch : c.domain)
      FUZZ_CHECK(!(ch >= 'A' && ch <= 'Z'));
    if (c.host_only) {
      FUZZ_CHECK(c.domain == host);
    } else {
      FUZZ_CHECK(c.domain.size() > 1 && c.domain.front() == '.');
      FUZZ_CHECK_MSG(DomainMatches(host, c.domain.substr(1)), c.domain);
    }
  }

  CookieStorage store;
  store.SetCookies(cookies, *url);
  FUZZ_CHECK(store.Size() <= cookies.size());

  // The last cookie of each identity decides what the store holds.
  std::map<std::tuple<std::string, std::string, std::string>, HttpCookie> last;
  for (const HttpCookie& c : cookies)
    last[std::make_tuple(c.name, c.domain, c.path)] = c;

  const bool https = url->SchemeView() && (*url->SchemeView() == "https" ||
                                           *url->SchemeView() == "HTTPS");
  std::string request_path(url->PathView().value_or(""));
  if (request_path.empty())
    request_path = "/";
  const auto now = veltro::platform::Now();
  const std::vector<HttpCookie> sent = store.CookiesForUrl(*url);
  const std::optional<std::string> line = store.CookieHeaderForUrl(*url);
  FUZZ_CHECK(sent.empty() == !line.has_value());
  for (const auto& [key, c] : last) {
    // A minute's margin keeps a cookie that expires during the check out.
    if (c.IsExpired(now + std::chrono::minutes(1)) || (c.secure && !https) ||
        !PathMatches(request_path, c.path))
      continue;
    bool found = false;
    for (const HttpCookie& s : sent)
      found = found || (s.name == c.name && s.value == c.value &&
                        s.domain == c.domain && s.path == c.path);
    FUZZ_CHECK_MSG(found, c.name + "=" + c.value);
    if (line)
      FUZZ_CHECK_MSG(line->find(c.name + "=" + c.value) != std::string::npos,
                     *line);
  }
  CheckJar(header, *url, cookies);
  return 0;
}
