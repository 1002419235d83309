#include "loomwire/platform/escapes.h"

#include <gtest/gtest.h>

#include <string>

#include "loomwire/platform/url.h"

namespace veltro {
namespace platform {
namespace {

TEST(EscapesTest, AddPercentEscapes) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"a b/\xC3\xA9?x=1&y", "a%20b/%C3%A9?x=1&y"},
      {"50%#top", "50%25%23top"},
      // Reserved characters, IP-literal brackets and marks stay.
      {";/?:@&=+$,[]-_.!~*'()", ";/?:@&=+$,[]-_.!~*'()"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AddPercentEscapes(c.in), c.out) << c.in;
  EXPECT_EQ(AddPercentEscapes(std::string_view("\0\x1f\x7f\xff", 4)),
            "%00%1F%7F%FF");
  EXPECT_EQ(AddPercentEscapes(""), "");
}

TEST(EscapesTest, ReplacePercentEscapes) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"a%20b/%C3%A9?x=1&y", "a b/\xC3\xA9?x=1&y"},
      {"a+b%2Bc", "a+b+c"},  // "+" is not a space here
      {"%2f%2F", "//"},      // either letter case
      {"100%", "100%"},      // a '%' without two hex digits stays
      {"%4", "%4"},
      {"%zz%", "%zz%"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
  };
  for (const auto& c : cases) {
    std::optional<std::string> out = ReplacePercentEscapes(c.in);
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.out) << c.in;
  }
  EXPECT_EQ(*ReplacePercentEscapes("a%00b"), std::string("a\0b", 3));
}

TEST(EscapesTest, ReplaceGivesNothingForInvalidUtf8) {
  for (const char* text :
       {"%FF", "%C3", "%C3%28", "%ED%A0%80", "%C0%AF", "ok\xC3"}) {
    EXPECT_FALSE(ReplacePercentEscapes(text)) << text;
  }
}

// The byte decoder keeps what the text decoder refuses, and leaves broken
// escapes alone the same way.
TEST(EscapesTest, DecodePercentEscapesGivesTheBytes) {
  EXPECT_EQ(DecodePercentEscapes("a%FF-%C3"), "a\xFF-\xC3");
  EXPECT_EQ(DecodePercentEscapes("%00%2f"), std::string("\0/", 2));
  EXPECT_EQ(DecodePercentEscapes("100%%4%zz"), "100%%4%zz");
  EXPECT_EQ(DecodePercentEscapes("%2541"), "%41");
}

TEST(EscapesTest, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 128; ++b)
    all.push_back(static_cast<char>(b));
  all.append("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  const std::string escaped = AddPercentEscapes(all);
  EXPECT_EQ(ReplacePercentEscapes(escaped), all);
  // Whatever the input, the escaped text is a valid URL path.
  EXPECT_TRUE(Url::Parse("http://h/" + escaped));
}

// Decode, escape again and keep only the last '#' as the fragment mark: the
// normalisation a transfer applies to a URL text before parsing it.
std::string Normalise(const std::string& text) {
  std::optional<std::string> decoded = ReplacePercentEscapes(text);
  if (!decoded)
    return "NONE";
  std::string escaped = AddPercentEscapes(*decoded);
  std::size_t mark = escaped.rfind("%23");
  if (mark != std::string::npos)
    escaped.replace(mark, 3, "#");
  std::optional<Url> url = Url::Parse(escaped);
  if (!url)
    return "NONE";
  return url->AbsoluteString() + " #" + url->Fragment().value_or("-");
}

TEST(EscapesTest, NormalisedUrlTexts) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"http://h/a b#f", "http://h/a%20b#f #f"},
      {"http://h/p?x=1#a#b", "http://h/p?x=1%23a#b #b"},
      {"http://h/a%23b", "http://h/a#b #b"},
      {"http://h/100%25", "http://h/100%25 #-"},
      {"http://[::1]:81/x", "http://[::1]:81/x #-"},
      {"http://h/%FF", "NONE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Normalise(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace platform
}  // namespace veltro
