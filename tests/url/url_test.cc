#include "loomwire/internet/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace veltro {
namespace internet {
namespace {

using utils::veltro_ustring;

// Every field of a parsed URL on one line, then its printed form:
// "scheme|type|host|port|path|query => printed".
std::string Describe(const URL& url) {
  return url.scheme_.utf8() + "|" + std::to_string(url.scheme_type_) + "|" +
         url.host_.utf8() + "|" + std::to_string(url.port_) + "|" +
         url.path_.utf8() + "|" + url.query_.utf8() + " => " +
         url.ToString().utf8();
}

TEST(UrlTest, ParsesFieldsAndPrintsThemBack) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"http://example.com/a/b?x=1&y=2",
       "http|2|example.com|80|/a/b|?x=1&y=2 => "
       "http://example.com:80/a/b?x=1&y=2"},
      {"https://example.com:8443/",
       "https|3|example.com|8443|/| => https://example.com:8443/"},
      {"https://example.com/",
       "https|3|example.com|443|/| => "
       "https://example.com:443/"},
      {"ftp://example.com/f",
       "ftp|0|example.com|21|/f| => "
       "ftp://example.com:21/f"},
      {"gopher://example.com/",
       "gopher|1|example.com|-1|/| => "
       "gopher://example.com/"},
      // A written port 0 is replaced by the default too.
      {"http://example.com:0/",
       "http|2|example.com|80|/| => "
       "http://example.com:80/"},
      // User, password and fragment are not kept.
      {"http://user:pw@example.com:81/p?q=1#frag",
       "http|2|example.com|81|/p|?q=1 => http://example.com:81/p?q=1"},
      // Without a query the text ends with the path; without a path, with
      // the port.
      {"http://example.com/p",
       "http|2|example.com|80|/p| => "
       "http://example.com:80/p"},
      {"http://example.com",
       "http|2|example.com|80|| => "
       "http://example.com:80"},
      // A host in Unicode is the platform's ASCII form; one that does not
      // convert leaves every field empty.
      {"http://b\xC3\xBC"
       "cher.example/p",
       "http|2|xn--bcher-kva.example|80|/p| => "
       "http://xn--bcher-kva.example:80/p"},
      {"http://a\xE2\x99\xA5"
       "b.example/p",
       "|9||-1|| => ://"},
      // An empty query is still a query.
      {"http://example.com/p?",
       "http|2|example.com|80|/p|? => "
       "http://example.com:80/p?"},
      // The scheme is kept as written but classified exactly.
      {"HTTP://example.com/",
       "HTTP|9|example.com|-1|/| => "
       "HTTP://example.com/"},
      {"mailto:someone@example.com",
       "mailto|6||-1|someone@example.com| => "
       "mailto://someone@example.com"},
      {"file:///tmp/x", "file|4||-1|/tmp/x| => file:///tmp/x"},
      // Escapes are stored as the parser reports them.
      {"http://h/a%20b?c=%41",
       "http|2|h|80|/a%20b|?c=%41 => "
       "http://h:80/a%20b?c=%41"},
      // Empty text and text that is not a URL leave everything unset.
      {"", "|9||-1|| => ://"},
      {"not a url", "|9||-1|| => ://"},
      {"/relative/path", "|9||-1|| => ://"},
      {"http://bad port/", "|9||-1|| => ://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, Describe(URL(veltro_ustring(c.text))));
  }
}

TEST(UrlTest, TranslateSchemeIsExact) {
  EXPECT_EQ(URL::SCHEME_FTP, URL::translateScheme(u"ftp"));
  EXPECT_EQ(URL::SCHEME_GOPHER, URL::translateScheme(u"gopher"));
  EXPECT_EQ(URL::SCHEME_HTTP, URL::translateScheme(u"http"));
  EXPECT_EQ(URL::SCHEME_HTTPS, URL::translateScheme(u"https"));
  EXPECT_EQ(URL::SCHEME_FILE, URL::translateScheme(u"file"));
  EXPECT_EQ(URL::SCHEME_NEWS, URL::translateScheme(u"news"));
  EXPECT_EQ(URL::SCHEME_MAILTO, URL::translateScheme(u"mailto"));
  EXPECT_EQ(URL::SCHEME_JAVASCRIPT, URL::translateScheme(u"javascript"));
  EXPECT_EQ(URL::SCHEME_RES, URL::translateScheme(u"res"));
  for (const char16_t* other : {u"RES", u"", u"Http", u"https2", u"htt"})
    EXPECT_EQ(URL::SCHEME_OTHER, URL::translateScheme(other));
}

TEST(UrlTest, HandFilledFieldsPrint) {
  URL url(u"");
  url.scheme_type_ = URL::SCHEME_MAILTO;
  url.host_ = u"h";
  url.path_ = u"/p";
  EXPECT_EQ(u"mailto://h/p", url.ToString());
  EXPECT_EQ(u"", url.getPortStr());
  url.port_ = 80;
  EXPECT_EQ(u":80", url.getPortStr());
  url.port_ = 0;
  EXPECT_EQ(u"mailto://h:0/p", url.ToString());
  // SCHEME_OTHER without a scheme text prints no scheme.
  url.scheme_type_ = URL::SCHEME_OTHER;
  EXPECT_EQ(u"://h:0/p", url.ToString());
  url.scheme_ = u"x-custom";
  EXPECT_EQ(u"x-custom://h:0/p", url.ToString());
}

TEST(UrlTest, EncodeWideText) {
  struct {
    const char16_t* text;
    bool encode_percent;
    const char16_t* expected;
  } cases[] = {
      {u"a b%c/\u00e9", false, u"a+b%c%2F%E9"},
      {u"a b%c/\u00e9", true, u"a+b%25c%2F%E9"},
      {u"-._~", false, u"%2D%2E%5F%7E"},
      {u"AZaz09", true, u"AZaz09"},
      // Only the low eight bits of a code unit are written.
      {u"\u20ac", false, u"%AC"},
      {u"\u0100", false, u"%00"},
      {u"", true, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(veltro_ustring(c.text).utf8());
    EXPECT_EQ(c.expected,
              URL::encode(veltro_ustring(c.text), c.encode_percent));
  }
}

TEST(UrlTest, EncodeBytes) {
  // Bytes from 0x80 are never letters: each UTF-8 byte is escaped.
  EXPECT_EQ("a+b%c%2F%C3%A9",
            URL::encode(std::string("a b%c/\xC3\xA9"), false));
  EXPECT_EQ("a+b%25c%2F%C3%A9",
            URL::encode(std::string("a b%c/\xC3\xA9"), true));
  EXPECT_EQ("%00%FF", URL::encode(std::string("\0\xFF", 2), true));
}

TEST(UrlTest, CharacterHelpers) {
  EXPECT_FALSE(URL::isUnsafe(L'0'));
  EXPECT_FALSE(URL::isUnsafe(L'z'));
  EXPECT_FALSE(URL::isUnsafe(L'A'));
  EXPECT_TRUE(URL::isUnsafe(L'~'));
  EXPECT_TRUE(URL::isUnsafe(L'-'));
  EXPECT_TRUE(URL::isUnsafe(L' '));
  EXPECT_TRUE(URL::isUnsafe(static_cast<wchar_t>(0xE9)));

  EXPECT_EQ(u"+", URL::convertCharToSafeString(static_cast<wchar_t>(' ')));
  EXPECT_EQ(u"%0A", URL::convertCharToSafeString(static_cast<wchar_t>('\n')));
  EXPECT_EQ("+", URL::convertCharToSafeString(static_cast<unsigned char>(' ')));
  EXPECT_EQ("%7F",
            URL::convertCharToSafeString(static_cast<unsigned char>(0x7F)));
  EXPECT_EQ(u"E9", URL::csToHex(static_cast<wchar_t>(0xE9)));
  EXPECT_EQ(u"AC", URL::csToHex(static_cast<wchar_t>(0x20AC)));
  EXPECT_EQ(u"05", URL::csToHex(static_cast<wchar_t>(5)));
  EXPECT_EQ("0F", URL::ssToHex(0x0F));
  EXPECT_EQ("FF", URL::ssToHex(0xFF));
}

TEST(UrlTest, PlusNarrowText) {
  veltro_ustring ab(u"ab");
  EXPECT_EQ(u"abcd", ab + "cd");
  EXPECT_EQ(u"ab\u00e9", ab + "\xC3\xA9");
  EXPECT_EQ(u"ab", ab + static_cast<const char*>(nullptr));
  EXPECT_EQ(u"abab!", (ab + ab) + "!");
  EXPECT_EQ(u"ab", ab);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
