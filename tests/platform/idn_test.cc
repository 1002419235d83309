// Hosts written outside ASCII: what Url::Parse makes of them, and that
// every host comparison (origins, the cookie store) sees the ASCII form.
#include <gtest/gtest.h>

#include <string>

#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/idn.h"
#include "loomwire/platform/origin.h"
#include "loomwire/platform/url.h"

namespace veltro {
namespace platform {
namespace {

// The host Url::Parse gives for `url`, or REJECT.
std::string HostOf(const std::string& url) {
  std::optional<Url> parsed = Url::Parse(url);
  if (!parsed)
    return "REJECT";
  return parsed->Host().value_or("-");
}

struct HostCase {
  std::string url;
  const char* host;  // the ASCII form, or REJECT
};

// "bücher" as UTF-8, so the cases below read as written.
const std::string kBucher =
    "b\xC3\xBC"
    "cher";

const HostCase kHosts[] = {
    {"http://" + kBucher + ".localhost/", "xn--bcher-kva.localhost"},
    {"http://b%C3%BCcher.localhost/", "xn--bcher-kva.localhost"},
    {"http://b%c3%bccher.localhost/", "xn--bcher-kva.localhost"},
    // Raw UTF-8 and escapes mixed in one host.
    {"http://b\xC3\xBC%63her.localhost/", "xn--bcher-kva.localhost"},
    // UTS #46 maps upper case; the ASCII labels come out lower case too.
    {"http://B\xC3\x9C"
     "CHER.localhost/",
     "xn--bcher-kva.localhost"},
    {"http://B%C3%9CCHER.LOCALHOST/", "xn--bcher-kva.localhost"},
    // An ASCII host is taken as written, xn-- labels and letter case kept.
    {"http://xn--bcher-kva.localhost/", "xn--bcher-kva.localhost"},
    {"http://XN--BCHER-KVA.Localhost/", "XN--BCHER-KVA.Localhost"},
    // Escapes of ASCII decode to the host as if written so.
    {"http://h%41st/", "hAst"},
    // Non-transitional: "ß" stays a letter of its own, not "ss".
    {"http://fa\xC3\x9F.de/", "xn--fa-hia.de"},
    // The ideographic full stop separates labels.
    {"http://" + kBucher + "\xE3\x80\x82localhost/", "xn--bcher-kva.localhost"},
    {"http://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
     "xn--r8jz45g.xn--zckzah"},
    // A disallowed code point (U+2665 BLACK HEART SUIT).
    {"http://a\xE2\x99\xA5"
     "b.de/",
     "REJECT"},
    // U+2488 DIGIT ONE FULL STOP: disallowed too.
    {"http://a\xE2\x92\x88"
     "b.de/",
     "REJECT"},
    // A label longer than DNS allows once converted (63 bytes).
    {"http://" + kBucher + std::string(60, 'a') + ".de/", "REJECT"},
    // Bidi rules: a right-to-left label may not start with a digit, and
    // an Arabic-Indic digit may not lead a left-to-right label.
    {"http://1\xD7\x90.de/", "REJECT"},
    {"http://\xD9\xA1"
     "a.de/",
     "REJECT"},
    // A zero-width joiner outside the context it is allowed in.
    {"http://a\xE2\x80\x8D"
     "b.de/",
     "REJECT"},
    // Escapes that are not UTF-8 (Latin-1 "ü"), raw or escaped.
    {"http://b%FCcher.de/", "REJECT"},
    {"http://b\xFC"
     "cher.de/",
     "REJECT"},
    // What no host may hold, however it is written.
    {"http://a%2Fb/", "REJECT"},
    {"http://a%00b/", "REJECT"},
    {"http://" + kBucher + "%20x/", "REJECT"},
    {"http://" + kBucher + " x/", "REJECT"},
    {"http://a%zz" + kBucher + "/", "REJECT"},
    // U+FF0F FULLWIDTH SOLIDUS maps to '/': refused, not re-split.
    {"http://a\xEF\xBC\x8F"
     "b.de/",
     "REJECT"},
    // U+00AD SOFT HYPHEN alone maps to nothing: no host is left.
    {"http://\xC2\xAD/", "REJECT"},
    // Outside the host, bytes beyond ASCII are refused as before.
    {"http://" + kBucher + ".de/\xC3\xA9", "REJECT"},
    {"http://\xC3\xBC@h/", "REJECT"},
    {"http://h:\xC3\xBC/", "REJECT"},
    {"http://[\xC3\xBC]/", "REJECT"},
    {"mailto:\xC3\xBC@h", "REJECT"},
};

TEST(IdnTest, HostsComeInTheirAsciiForm) {
  for (const HostCase& c : kHosts)
    EXPECT_EQ(HostOf(c.url), c.host) << "url: " << c.url;
}

TEST(IdnTest, OnlyTheHostChanges) {
  const std::string raw =
      "https://u:p%40@" + kBucher + ".example:8443/p%C3%A9?q=%C3%BC#f";
  std::optional<Url> url = Url::Parse(raw);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->AbsoluteString(),
            "https://u:p%40@xn--bcher-kva.example:8443/p%C3%A9?q=%C3%BC#f");
  EXPECT_EQ(*url->HostView(), "xn--bcher-kva.example");
  EXPECT_EQ(url->User(), "u");
  EXPECT_EQ(url->Password(), "p%40");
  EXPECT_EQ(url->Port(), 8443);
  EXPECT_EQ(url->Path(), "/p%C3%A9");
  EXPECT_EQ(url->Query(), "q=%C3%BC");
  EXPECT_EQ(url->Fragment(), "f");
  // The converted text is a fixed point: it parses to itself.
  EXPECT_EQ(Url::Parse(url->AbsoluteString())->AbsoluteString(),
            url->AbsoluteString());
  // The same URL written with escapes in the host is the same URL.
  EXPECT_EQ(
      *Url::Parse("https://u:p%40@b%C3%BCcher.example:8443/p%C3%A9?q=%C3%BC#f"),
      *url);
}

TEST(IdnTest, ResolvedReferencesConvertTheirHost) {
  Url base = *Url::Parse("http://h/a/b");
  EXPECT_EQ(base.Resolve("//b%C3%BCcher.de/x")->AbsoluteString(),
            "http://xn--bcher-kva.de/x");
  EXPECT_EQ(base.Resolve("https://b%C3%BCcher.de:1/")->AbsoluteString(),
            "https://xn--bcher-kva.de:1/");
  EXPECT_FALSE(base.Resolve("//b%FCcher.de/x"));
  Url unicode = *Url::Parse("http://" + kBucher + ".de/a/b");
  EXPECT_EQ(unicode.Resolve("c?d")->AbsoluteString(),
            "http://xn--bcher-kva.de/a/c?d");
}

TEST(IdnTest, OriginsCompareTheAsciiForm) {
  EXPECT_EQ(Origin(*Url::Parse("http://" + kBucher + ".de/a")),
            Origin(*Url::Parse("HTTP://XN--BCHER-KVA.DE:80/b")));
  EXPECT_EQ(Origin(*Url::Parse("https://B%C3%9CCHER.de/")),
            "https://xn--bcher-kva.de:443");
}

TEST(IdnTest, CookieStoreMatchesTheAsciiForm) {
  CookieStorage store;
  const Url unicode = *Url::Parse("http://www." + kBucher + ".example/");
  const Url ascii = *Url::Parse("http://www.xn--bcher-kva.example/");
  const Url sibling = *Url::Parse("http://shop.xn--bcher-kva.example/");
  HeaderFields fields;
  AddHeaderField(fields, "Set-Cookie", "host=1");
  // A Domain written in Unicode names the same domain as its ASCII form.
  AddHeaderField(fields, "Set-Cookie",
                 "wide=2; Domain=" + kBucher + ".example");
  std::vector<HttpCookie> cookies =
      CookiesFromResponseHeaderFields(fields, unicode);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].domain, "www.xn--bcher-kva.example");
  EXPECT_EQ(cookies[1].domain, ".xn--bcher-kva.example");
  store.SetCookies(cookies, unicode);
  EXPECT_EQ(store.CookieHeaderForUrl(ascii).value_or(""), "host=1; wide=2");
  EXPECT_EQ(store.CookieHeaderForUrl(unicode).value_or(""), "host=1; wide=2");
  EXPECT_EQ(store.CookieHeaderForUrl(sibling).value_or(""), "wide=2");
}

TEST(IdnTest, CookieDomainsThatDoNotConvertOrArePublicSuffixes) {
  // "рф" is a public suffix; its ASCII form "xn--p1ai" is what libpsl is
  // asked about.
  const Url host = *Url::Parse("http://a.xn--p1ai/");
  const char* const refused[] = {
      "c=1; Domain=\xD1\x80\xD1\x84",  // the suffix in Unicode
      "c=1; Domain=a\xE2\x99\xA5"
      "b.xn--p1ai",  // a disallowed code point
  };
  for (const char* field : refused) {
    HeaderFields fields;
    AddHeaderField(fields, "Set-Cookie", field);
    EXPECT_TRUE(CookiesFromResponseHeaderFields(fields, host).empty()) << field;
  }
}

TEST(IdnTest, AsciiHostsNeedNoConversion) {
  EXPECT_FALSE(HostNeedsAsciiForm("www.Example.com"));
  EXPECT_FALSE(HostNeedsAsciiForm("xn--bcher-kva.de"));
  EXPECT_TRUE(HostNeedsAsciiForm("b%C3%BCcher.de"));
  EXPECT_TRUE(HostNeedsAsciiForm(kBucher));
}

}  // namespace
}  // namespace platform
}  // namespace veltro
