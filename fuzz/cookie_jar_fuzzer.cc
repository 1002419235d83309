// Set-Cookie texts through the library's own cookie jar, then the Cookie
// header line for the URL they came from.
//
// Input: "url \x01 text \x01 text ...". A first field that does not give
// a URL with a host gives way to a fixed one.
//
// Properties: a text the jar accepts, alone in the jar, comes back in the
// header for the URL exactly as "Cookie: name=value\r\n" when the cookie is
// valid for it, and not at all otherwise; with every text in the jar the
// header is well formed and names each valid cookie name once.
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/cookies/cookie.h"
#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::internet::Cookie;
using veltro::internet::CookieJar;
using veltro::internet::URL;
using veltro::utils::veltro_ustring;

void CheckKeyValue(const veltro_ustring& text) {
  veltro_ustring key = u"old", value = u"old";
  CookieJar::ParseKeyValue(text, key, value);
  FUZZ_CHECK(key.find(u'=') == veltro_ustring::npos);
  veltro_ustring trimmed = key;
  FUZZ_CHECK(trimmed.trim() == key);
  trimmed = value;
  FUZZ_CHECK(trimmed.trim() == value);
  FUZZ_CHECK(key.size() + value.size() <= text.size());
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(cookie_jar) {
  std::vector<std::string> fields =
      loomwire_fuzz::SplitInput(data, size, '\x01', 9);
  URL url{veltro_ustring(fields[0])};
  if (url.host_.empty())
    url = URL(veltro_ustring("https://www.example.com/app/x"));

  CookieJar* jar = CookieJar::Get();
  std::vector<veltro_ustring> texts;
  for (size_t i = 1; i < fields.size(); ++i)
    if (i == 1 || !fields[i].empty())
      texts.emplace_back(fields[i]);

  for (const veltro_ustring& original : texts) {
    CheckKeyValue(original);
    jar->ClearCookies();
    veltro_ustring text = original;
    const bool stored = jar->AddCookieToJar(url, text);
    FUZZ_CHECK(text.size() <= original.size());
    FUZZ_CHECK(jar->cookies().size() == (stored ? 1u : 0u));
    if (!stored) {
      FUZZ_CHECK(jar->GetCookieHeaderForURL(url).empty());
      continue;
    }
    const Cookie& cookie = *jar->cookies().begin()->second;
    FUZZ_CHECK(jar->cookies().begin()->first == cookie.UniqueName());
    FUZZ_CHECK(!cookie.path_.empty());
    veltro_ustring want(u"Cookie: ");
    want.append(cookie.name_).append(u"=").append(cookie.value_);
    want.append(u"\r\n");
    // Validity is taken on both sides of the header: a cookie whose Expires
    // text is not a date expires within the second it was made.
    const bool valid = cookie.ValidForUrl(url);
    const veltro_ustring header = jar->GetCookieHeaderForURL(url);
    if (valid != cookie.ValidForUrl(url))
      continue;
    if (valid)
      FUZZ_CHECK_MSG(header == want, header.utf8());
    else
      FUZZ_CHECK(header.empty());
  }

  // All texts together: one pair per distinct valid name, separated by ";".
  jar->ClearCookies();
  for (const veltro_ustring& original : texts) {
    veltro_ustring text = original;
    jar->AddCookieToJar(url, text);
  }
  // Validity is taken before and after the header, as above.
  auto valid_names = [&] {
    std::set<veltro_ustring> names;
    for (const auto& [key, cookie] : jar->cookies()) {
      FUZZ_CHECK(cookie != nullptr);
      FUZZ_CHECK(key == cookie->UniqueName());
      if (cookie->ValidForUrl(url))
        names.insert(cookie->name_);
    }
    return names;
  };
  const std::set<veltro_ustring> names = valid_names();
  const veltro_ustring header = jar->GetCookieHeaderForURL(url);
  if (valid_names() != names) {
    // The second turned meanwhile.
  } else if (names.empty()) {
    FUZZ_CHECK(header.empty());
  } else {
    FUZZ_CHECK(header.compare(0, 8, u"Cookie: ") == 0);
    FUZZ_CHECK(header.size() >= 10 &&
               header.compare(header.size() - 2, 2, u"\r\n") == 0);
    size_t separators = 0;
    for (char16_t c : header)
      separators += c == u';' ? 1 : 0;
    FUZZ_CHECK_MSG(separators + 1 == names.size(), header.utf8());
  }
  jar->ClearCookies();
  return 0;
}
