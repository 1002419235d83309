#include "loomwire/internet/url/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace veltro {
namespace internet {
namespace {

using utils::veltro_ustring;

std::string U8(const veltro_ustring& s) {
  return s.utf8();
}

struct EncodedWordCase {
  const char* text;
  bool encoded;
  const char* decoded;  // DecodeBase64RFC2045Text; "" when not encoded
};

const EncodedWordCase kEncodedWords[] = {
    {"=?UTF-8?B?aGVsbG8=?=", true, "hello"},
    // Two UTF-8 bytes become one character.
    {"=?UTF-8?B?w6k=?=", true, "\xC3\xA9"},
    // The markers may share the "?": the payload is "=", which decodes to
    // nothing.
    {"=?UTF-8?B?=", true, ""},
    {"=?UTF-8?B?"
     "?=",
     true, ""},  // empty payload
    // Case, charset and encoding are matched exactly.
    {"=?utf-8?b?aGVsbG8=?=", false, ""},
    {"=?UTF-8?Q?hello?=", false, ""},
    {"=?ISO-8859-1?B?aGk=?=", false, ""},
    // The whole value must be the word.
    {" =?UTF-8?B?aGk=?=", false, ""},
    {"=?UTF-8?B?aGk=?= ", false, ""},
    {"=?UTF-8?B?", false, ""},
    {"", false, ""},
    {"plain value", false, ""},
};

TEST(EncodedWordTest, RecognisesAndDecodes) {
  for (const auto& c : kEncodedWords) {
    SCOPED_TRACE(c.text);
    veltro_ustring text(c.text);
    EXPECT_EQ(c.encoded, IsBase64Encoded(text));
    EXPECT_EQ(c.decoded, U8(DecodeBase64RFC2045Text(text)));
    EXPECT_EQ(c.encoded ? std::string(c.decoded) : std::string(c.text),
              U8(ConditionallyDecodeBase64Text(text)));

    std::string narrow(c.text);
    std::optional<std::string> result = ConditionallyDecodeBase64Text(&narrow);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(c.encoded ? std::string(c.decoded) : narrow, *result);
  }
}

TEST(EncodedWordTest, PlatformStringOverloadPassesNullThrough) {
  EXPECT_FALSE(ConditionallyDecodeBase64Text(nullptr).has_value());
}

TEST(EncodedWordTest, InvalidUtf8PayloadStillGivesText) {
  // 0xFF 0xFE is not UTF-8: the string type's replacement applies.
  EXPECT_EQ(u"\uFFFD\uFFFD",
            DecodeBase64RFC2045Text(veltro_ustring("=?UTF-8?B?//4=?=")));
}

TEST(Base64ToUtf8Test, DecodesAndHandlesBadInput) {
  EXPECT_EQ("hello", U8(Base64ToUtf8(veltro_ustring("aGVsbG8="))));
  EXPECT_EQ("", U8(Base64ToUtf8(veltro_ustring(""))));
  // Not Base64 at all: nothing decodes.
  EXPECT_EQ("", U8(Base64ToUtf8(veltro_ustring("!!!!"))));
  // Text outside ASCII has no ASCII bytes to decode.
  EXPECT_EQ("", U8(Base64ToUtf8(veltro_ustring("aGVs\xC3\xA9G8="))));
  // Decoded zero bytes are kept.
  EXPECT_EQ(std::string("a\0b", 3), U8(Base64ToUtf8(veltro_ustring("YQBi"))));
}

TEST(Base64UrlTest, EncodesEveryPaddingLengthWithUrlAlphabet) {
  struct {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"hello", "aGVsbG8="},
      {"\xFB\xFF", "-_8="},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xFB\xEF\xBE", "----"},
      {"\xFF\xFF\xFF", "____"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected,
              U8(EncodeBytesToBase64Url(c.bytes.data(),
                                        static_cast<int>(c.bytes.size()))));
  }
  EXPECT_EQ(u"", EncodeBytesToBase64Url(nullptr, 4));
  EXPECT_EQ(u"", EncodeBytesToBase64Url("abc", -1));
}

TEST(Base64UrlTest, LongInputIsOneLineAndRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i)
    bytes.push_back(static_cast<char>((i * 7) & 0x7F));  // ASCII, valid UTF-8
  veltro_ustring encoded =
      EncodeBytesToBase64Url(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ((bytes.size() + 2) / 3 * 4, encoded.size());
  EXPECT_EQ(veltro_ustring::npos, encoded.find(u'\n'));
  // Back to the standard alphabet, then through the decoder.
  veltro_ustring standard = encoded;
  standard.replace_all(u"-", u"+").replace_all(u"_", u"/");
  EXPECT_EQ(bytes, U8(Base64ToUtf8(standard)));
}

TEST(Base64UrlTest, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  veltro_ustring encoded =
      EncodeBytesToBase64Url(bytes.data(), static_cast<int>(bytes.size()));
  // Decode with OpenSSL-independent arithmetic to check the alphabet.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string decoded;
  unsigned bits = 0, nbits = 0;
  for (char16_t c : encoded) {
    if (c == '=')
      break;
    std::size_t v = alphabet.find(static_cast<char>(c));
    ASSERT_NE(std::string::npos, v) << static_cast<int>(c);
    bits = (bits << 6) | static_cast<unsigned>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      decoded.push_back(static_cast<char>((bits >> nbits) & 0xFF));
    }
  }
  EXPECT_EQ(bytes, decoded);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
