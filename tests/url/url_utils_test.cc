#include "loomwire/internet/url/url_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace veltro {
namespace internet {
namespace {

using utils::veltro_ustring;

TEST(RemoveQueryParamTest, Cases) {
  struct {
    const char* url;
    const char* name;
    const char* expected;
  } cases[] = {
      {"http://h/p?a=1&b=2&c=3", "b", "http://h/p?a=1&c=3"},
      {"http://h/p?a=1&b=2&c=3", "a", "http://h/p?b=2&c=3"},
      {"http://h/p?a=1&b=2&c=3", "c", "http://h/p?a=1&b=2"},
      {"http://h/p?a=1&b=2&c=3", "a=", "http://h/p?b=2&c=3"},
      {"http://h/p?a=1&b=2&c=3", "d", "http://h/p?a=1&b=2&c=3"},
      {"http://h/p?a=1&b=2&c=3", "A", "http://h/p?a=1&b=2&c=3"},
      {"http://h/p?a=1&b=2&c=3", "", "http://h/p?a=1&b=2&c=3"},
      {"http://h/p?a=1", "a", "http://h/p"},
      // The last parameter takes the fragment with it; others keep it.
      {"http://h/p?a=1#top", "a", "http://h/p"},
      {"http://h/p?a=1&b=2#top", "a", "http://h/p?b=2#top"},
      // A name never matches the tail of a longer name or a bare name.
      {"http://h/p?ab=1&b=2", "b", "http://h/p?ab=1"},
      {"http://h/p?ab=1", "b", "http://h/p?ab=1"},
      {"http://h/p?b&c=1", "b", "http://h/p?b&c=1"},
      // Identical copies followed by "&" go too.
      {"http://h/?a=1&b=2&a=1&c=3", "a", "http://h/?b=2&c=3"},
      {"http://h/?a=1&a=1&a=1", "a", "http://h/?a=1"},
      {"http://h/?a=1&b=2&a=2&c=3", "a", "http://h/?b=2&a=2&c=3"},
      {"http://h/?a=&b=2", "a", "http://h/?b=2"},
      // Empty parameters are kept as they were.
      {"http://h/?x=1&&a=1&y", "a", "http://h/?x=1&&y"},
      // No query: nothing to remove, whatever the path or fragment hold.
      {"http://h/p&a=1", "a", "http://h/p&a=1"},
      {"http://h/p?b=1#x&a=2", "a", "http://h/p?b=1#x&a=2"},
      {"", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " without " + c.name);
    EXPECT_EQ(c.expected, url_utils::RemoveQueryParam(veltro_ustring(c.url),
                                                      veltro_ustring(c.name))
                              .utf8());
  }
}

// Copies of the removed parameter's text that are not whole parameters stay:
// another name ending in it, a value, the path.
TEST(RemoveQueryParamTest, LeavesOtherParametersIntact) {
  struct {
    const char* url;
    const char* name;
    const char* expected;
  } cases[] = {
      {"http://h/?a=1&ba=1&c=3", "a", "http://h/?ba=1&c=3"},
      {"http://h/?a=1&x=a=1&c=3", "a", "http://h/?x=a=1&c=3"},
      {"http://h/a=1&/?a=1&b=2", "a", "http://h/a=1&/?b=2"},
      {"http://h/?x=?a=1&b=2", "a", "http://h/?x=?a=1&b=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " without " + c.name);
    EXPECT_EQ(c.expected, url_utils::RemoveQueryParam(veltro_ustring(c.url),
                                                      veltro_ustring(c.name))
                              .utf8());
  }
}

TEST(EscapeTest, EncodeAndDecode) {
  struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"a b/\xC3\xA9?x=1&y", "a%20b/%C3%A9?x=1&y"},
      {"50%#top", "50%25%23top"},
      {";/?:@&=+$,-_.!~*'()", ";/?:@&=+$,-_.!~*'()"},
      {"<>\"{}|\\^`", "%3C%3E%22%7B%7D%7C%5C%5E%60"},
      {"[::1]", "%5B::1%5D"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const veltro_ustring encoded = EncodeUrl(veltro_ustring(c.text));
    EXPECT_EQ(c.encoded, encoded.utf8());
    EXPECT_EQ(c.text, DecodeUrl(encoded).utf8());
  }
}

TEST(EscapeTest, DecodeEdgeCases) {
  EXPECT_EQ(u"a+b+c", DecodeUrl(u"a+b%2Bc"));
  EXPECT_EQ(u"\u00e9", DecodeUrl(u"%c3%a9"));  // lower-case hex digits
  EXPECT_EQ(u"100%", DecodeUrl(u"100%"));
  EXPECT_EQ(u"%zz", DecodeUrl(u"%zz"));
  EXPECT_EQ(std::string("a\0b", 3), DecodeUrl(u"a%00b").utf8());
  // Escapes that are not UTF-8 give the text back.
  EXPECT_EQ(u"x%FFy", DecodeUrl(u"x%FFy"));
  EXPECT_EQ(u"%C3", DecodeUrl(u"%C3"));
}

}  // namespace
}  // namespace internet
}  // namespace veltro
