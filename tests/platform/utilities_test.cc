/*
 * Checks the text, formatting, time, notification, logging and version helpers against literal
 * inputs and expected results. Most tests build a UTF-16 veltro_ustring from UTF-8 bytes, call one
 * helper and compare the result either converted back with utf8() or unit by unit as a
 * std::u16string. The second form matters where replacement characters or embedded zeros are
 * expected. The notification and log tests change state reached through global functions, so each
 * one undoes its change before it returns.
 */
#include "loomwire/platform/utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loomwire/version/version.h"

namespace {

using veltro::utils::Time;
using veltro::utils::veltro_ustring;

TEST(Utf8, RoundTripsEveryPlane) {
  // ASCII, two-, three- and four-byte sequences, long enough to cross the
  // eight-byte fast path.
  const std::string text = "abcdefghij \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end";
  veltro_ustring u(text);
  // The 26 bytes become 21 units: the two-byte and three-byte sequences give one unit each, and
  // the four-byte one gives two.
  EXPECT_EQ(u.size(), 21u);
  EXPECT_EQ(u[11], u'\u00E9');
  EXPECT_EQ(u[13], u'\u20AC');
  EXPECT_EQ(u[15], 0xD83D);  // surrogate pair of U+1F600
  EXPECT_EQ(u[16], 0xDE00);
  EXPECT_EQ(u.utf8(), text);
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
  // The expected counts follow one rule: a cut-off but so far valid prefix such as E2 82 gives a
  // single U+FFFD, while bytes that can't begin or continue a sequence give one each. ED can't be
  // followed by A0, so ED A0 80 gives three.
  struct Case {
    const char* comment;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated 3-byte sequence counts once", "a\xE2\x82z", u"a\uFFFDz"},
      {"overlong encoding of '/'", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead byte at the very end", "abc\xF0", u"abc\uFFFD"},
      {"0xFF never appears in UTF-8", "\xFF", u"\uFFFD"},
      {"embedded zero kept with a count", std::string("a\0b", 3),
       std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    // The size is passed explicitly because the last case holds a zero byte, where a pointer alone
    // would end the text after "a".
    veltro_ustring u(c.in.data(), c.in.size());
    EXPECT_EQ(std::u16string(u.begin(), u.end()), c.out) << c.comment;
    // Only the embedded-zero case is well-formed UTF-8, so the comparison on the right yields true
    // for that row and false for the others.
    EXPECT_EQ(veltro::utils::IsValidUtf8(c.in.data(), c.in.size()),
              c.in == std::string("a\0b", 3))
        << c.comment;
  }
}

// Appending keeps what the text held; short text takes its own path, and
// a non-ASCII byte anywhere in it (last of 64, first) leaves that path.
TEST(Utf8, AppendAtTheShortTextBoundary) {
  // Every length around the short-text paths (overlapping loads of 4, 8 and
  // 16 bytes), with text that differs at each place so a unit put in the
  // wrong place shows, and a byte that is not UTF-8 alone first, in the
  // middle or last.
  for (std::size_t length = 1; length <= 70; ++length) {
    std::string text;
    std::u16string expected(u"x");
    for (std::size_t i = 0; i < length; ++i) {
      // With at most 70 characters the remainder never wraps, so the characters run from '!' to
      // 'f', all different and all ASCII.
      char c = static_cast<char>('!' + i % 90);
      text.push_back(c);
      expected.push_back(static_cast<char16_t>(c));
    }
    // -1 leaves the text pure ASCII; 0, 1 and 2 put the bad byte first, in the middle and last. At
    // length 1 all three land on index 0.
    for (int accent = -1; accent < 3; ++accent) {
      std::string bad = text;
      std::u16string bad_expected = expected;
      if (accent >= 0) {
        std::size_t at = accent == 0 ? 0 : accent == 1 ? length / 2 : length - 1;
        // E9 announces a three-byte sequence, but an ASCII character or the end follows, so it
        // turns into exactly one U+FFFD and the length in units stays the same.
        bad[at] = '\xE9';
        // The index is one higher than in the bytes because the expected text begins with the "x"
        // that was there before the append.
        bad_expected[at + 1] = u'\uFFFD';
      }
      veltro_ustring out(u"x");
      veltro::utils::AppendUtf8ToUtf16(bad.data(), bad.size(), out);
      EXPECT_EQ(std::u16string(out.begin(), out.end()), bad_expected)
          << length << " " << accent;
    }
  }
  veltro_ustring long_text(u"x");
  // The temporary string lives until the end of the full expression, so its data() stays valid
  // during the call.
  veltro::utils::AppendUtf8ToUtf16(std::string(200, 'a').data(), 200, long_text);
  EXPECT_EQ(std::u16string(long_text.begin(), long_text.end()),
            u"x" + std::u16string(200, u'a'));
  veltro_ustring out;
  veltro::utils::AppendUtf8ToUtf16("\xC3\xA9t\xC3\xA9", 5, out);
  EXPECT_EQ(std::u16string(out.begin(), out.end()), u"\u00E9t\u00E9");
}

TEST(Utf8, LoneSurrogatesComeOutAsReplacement) {
  // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part of
  // the \xD800 escape.
  veltro_ustring lone_high(u"a\xD800" u"b");
  EXPECT_EQ(lone_high.utf8(), "a\xEF\xBF\xBD" "b");
  veltro_ustring lone_low(u"\xDC00");
  EXPECT_EQ(lone_low.utf8(), "\xEF\xBF\xBD");
  // A low surrogate before a high one forms no pair, so each is replaced separately, giving six
  // bytes.
  veltro_ustring reversed_pair(u"\xDE00\xD83D");
  EXPECT_EQ(reversed_pair.utf8(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(veltro_ustring(static_cast<const char*>(nullptr)).size(), 0u);
}

// Format both stores the text in s and returns it, replacing what the previous call left. The
// arguments must match the format's length modifiers, and the %ld and %lu values need a 64-bit
// long.
TEST(Format, EveryFormatTheLibraryUses) {
  veltro_ustring s;
  EXPECT_EQ(s.Format("%d", -42), "-42");
  EXPECT_EQ(s.Format("%u", 4000000000u), "4000000000");
  EXPECT_EQ(s.Format("%hd", static_cast<short>(-7)), "-7");
  EXPECT_EQ(s.Format("%hu", static_cast<unsigned short>(65535)), "65535");
  EXPECT_EQ(s.Format("%ld", -9000000000L), "-9000000000");
  EXPECT_EQ(s.Format("%lu", 18000000000UL), "18000000000");
  EXPECT_EQ(s.Format("%.7g", 0.1f), "0.1");
  EXPECT_EQ(s.Format("%.13lg", 0.1 + 0.2), "0.3");
  EXPECT_EQ(s.Format("%.13lg", 1e20), "1e+20");
  EXPECT_EQ(s.Format("%02hX", static_cast<unsigned short>(0xE9)), "E9");
  EXPECT_EQ(s.Format("%02hX", static_cast<unsigned short>(7)), "07");
  EXPECT_EQ(s.Format(":%d", 8080), ":8080");
  EXPECT_EQ(s.Format(veltro_ustring("id%lu"), 12UL), "id12");
  // Longer than the stack buffer: the whole text comes back.
  std::string long_text(5000, 'x');
  s.Format("%s%d", long_text.c_str(), 7);
  EXPECT_EQ(s.utf8(), long_text + "7");
}

TEST(Tokenize, EmptyTokensAreKeptAndTheEndGivesMinusOne) {
  veltro_ustring text("a,,b;c");
  int pos = 0;
  std::vector<std::string> tokens;
  // The bound makes a Tokenize that never reports the end fail the comparison below instead of
  // hanging the test.
  for (int guard = 0; guard < 10; ++guard) {
    veltro_ustring t = text.Tokenize(u",;", pos);
    // The position has to be tested before the token is kept: an empty token may be a real one, as
    // between the two commas, and only a negative position tells the end apart.
    if (pos < 0)
      break;
    tokens.push_back(t.utf8());
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b", "c"}));
  EXPECT_EQ(pos, -1);

  pos = 6;  // at the end
  EXPECT_TRUE(text.Tokenize(u",", pos).empty());
  EXPECT_EQ(pos, -1);
  pos = 100;  // past the end
  EXPECT_TRUE(text.Tokenize(u",", pos).empty());
  EXPECT_EQ(pos, -1);
  pos = -5;
  EXPECT_TRUE(text.Tokenize(u",", pos).empty());
  EXPECT_EQ(pos, -1);
  pos = 0;  // last token leaves the position at the length
  EXPECT_EQ(veltro_ustring("abc").Tokenize(u",", pos), "abc");
  EXPECT_EQ(pos, 3);
}

TEST(StringOps, ClampingTrimReplaceAndCompare) {
  veltro_ustring s("abcdef");
  EXPECT_EQ(s.Left(2), "ab");
  EXPECT_EQ(s.Left(-1), "");
  EXPECT_EQ(s.Left(100), "abcdef");
  EXPECT_EQ(s.Right(2), "ef");
  EXPECT_EQ(s.Right(-3), "");
  EXPECT_EQ(s.Right(100), "abcdef");
  EXPECT_EQ(s.Mid(2, 2), "cd");
  EXPECT_EQ(s.Mid(4, 100), "ef");
  // A negative start is moved to 0 without shortening the count, so two units come back rather
  // than none.
  EXPECT_EQ(s.Mid(-2, 2), "ab");
  EXPECT_EQ(s.Mid(10, 2), "");
  EXPECT_EQ(s.Mid(3), "def");
  EXPECT_EQ(s.Mid(1, -1), "");  // a negative count is clamped to none
  EXPECT_EQ(s.Mid(-4), "abcdef");
  // Unlike std::basic_string::substr, a start past the end gives empty text and does not throw.
  EXPECT_EQ(s.substr(99), "");

  veltro_ustring t(" \t\r\n x y \n");
  EXPECT_EQ(t.trim(), "x y");
  veltro_ustring blank("   ");
  EXPECT_EQ(blank.trim(), "");

  veltro_ustring r("a-b-c");
  // replace_all changes r itself, so the next two lines work on its result. Inserted text is not
  // searched again, otherwise replacing "-" by "--" would never end.
  EXPECT_EQ(r.replace_all(u"-", u"--"), "a--b--c");
  // An empty search text matches nothing and leaves r as it was.
  EXPECT_EQ(r.replace_all(u"", u"x"), "a--b--c");
  EXPECT_EQ(r.replace_all(u"--", u""), "abc");

  EXPECT_EQ(veltro_ustring("Set-Cookie").compare_nocase(u"set-cookie"), 0);
  EXPECT_LT(veltro_ustring("abc").compare_nocase(u"ABD"), 0);
  EXPECT_GT(veltro_ustring("abcd").compare_nocase(u"ABC"), 0);
  EXPECT_NE(veltro_ustring("\u00C9").compare_nocase(u"\u00E9"), 0);  // ASCII only
  EXPECT_TRUE(veltro_ustring("x") == "x");
  EXPECT_TRUE(veltro_ustring("x") != "y");
}

TEST(CodeUnitHelpers, SearchCompareCopy) {
  const char16_t text[] = u"hello";
  EXPECT_EQ(veltro::utils::umemchr(text, u'l', 5), text + 2);
  EXPECT_EQ(veltro::utils::umemchr(text, u'z', 5), nullptr);
  EXPECT_EQ(veltro::utils::ustrncmp(u"abc", u"abd", 2), 0);
  EXPECT_LT(veltro::utils::ustrncmp(u"abc", u"abd", 3), 0);
  char16_t buf[8];
  veltro::utils::ustrncpy(buf, u"hi", 8);
  EXPECT_EQ(std::u16string(buf), u"hi");
  // The buffer starts uninitialised, so this zero has to come from ustrncpy filling the rest after
  // "hi", as strncpy does.
  EXPECT_EQ(buf[7], 0);
}

TEST(Time, ParsesTheDateFormsServersSend) {
  struct Case {
    const char* text;
    // Wide enough for dates past 2038: the 2038 row is 2^31, one more than a signed 32-bit count
    // can hold.
    int64_t seconds;  // -1: not a date
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},    // RFC 1123
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},   // RFC 850
      {"Sun Nov  6 08:49:37 1994", 784111777},         // asctime
      {"Thu, 01-Jan-1970 00:00:01 GMT", 1},            // dashed, 4-digit year
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799}, // past 2038
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
      {"06 Nov 69 08:49:37", 3150953377},              // two-digit year < 70
      {"not a date", -1},
      {"", -1},
      {"Sun, 31 Feb 2021 08:49:37 GMT", -1},  // no such day
      {"Sun, 06 Nov 1994 25:49:37 GMT", -1},  // no such hour
      {"Sun, 06 Nov 1500 08:49:37 GMT", -1},  // before 1601
      {"06 Nov 1994", -1},                    // no time
  };
  for (const auto& c : cases) {
    // A recognisable starting value shows that a failed parse leaves time_ untouched.
    Time t(12345);
    bool ok = t.SetFromGmtString(veltro_ustring(c.text));
    if (c.seconds < 0) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(t.time_, 12345) << "unchanged: " << c.text;
    } else {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(t.time_, c.seconds) << c.text;
    }
  }
}

TEST(Notifications, DeliveredByNameAndNullPostsNothing) {
  auto& center = veltro::utils::CNotificationCenter::Default();
  int seen = 0;
  // The callback holds a reference to the local counter, so the observer must be removed before
  // the test returns.
  int id = center.AddObserver("lw.test", [&](const char* name, void* data) {
    EXPECT_STREQ(name, "lw.test");
    EXPECT_EQ(data, nullptr);
    ++seen;
  });
  center.SendNotification("lw.test", nullptr);
  center.SendNotification("lw.other", nullptr);
  center.SendNotification(nullptr, nullptr);
  EXPECT_EQ(seen, 1);
  center.RemoveObserver(id);
  center.SendNotification("lw.test", nullptr);
  EXPECT_EQ(seen, 1);
}

TEST(LogError, GoesToTheInstalledSink) {
  std::string got;
  // The sink writes to a local string, so the previous one is put back before that string goes
  // away.
  auto previous = veltro::debug::SetLogSink(
      [&](const std::string& message) { got = message; });
  veltro::debug::LogError("Error: %s %d", "code", 5);
  veltro::debug::SetLogSink(previous);
  EXPECT_EQ(got, "Error: code 5");
}

TEST(OpenFile, NullOnFailure) {
  EXPECT_EQ(veltro::utils::OpenFile(u"/nonexistent-dir/x", u"rb"), nullptr);
  EXPECT_EQ(veltro::utils::OpenFile(u"", u"rb"), nullptr);
}

TEST(Version, ExactBytes) {
  const char expected[] = "@(#)PROGRAM:Loomwire  PROJECT:loomwire-14.1.1283\n";
  // 49 characters and the terminating zero; the count changes with the length of the version text.
  EXPECT_EQ(sizeof(expected), 50u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LoomwireVersionString),
                        sizeof(expected)),
            std::string(expected, sizeof(expected)));  // includes the zero
  // Must agree with the leading "14.1" of the version text above.
  EXPECT_DOUBLE_EQ(LoomwireVersionNumber, 14.1);
}

}  // namespace

namespace {
TEST(StringOps, ConcatenationChains) {
  veltro::utils::veltro_ustring a("a"), b("b");
  EXPECT_EQ((a + b) + u"c", "abc");
  EXPECT_EQ(u"x" + a + u'!', "xa!");
  // Narrow texts appended are UTF-8, converted like the constructor's.
  veltro::utils::veltro_ustring c(u"c");
  c += "\xC3\xA9";
  // FF becomes one U+FFFD, and the null pointer appends nothing.
  c.append(std::string("\xFF")).append(static_cast<const char*>(nullptr));
  c += u"!";
  EXPECT_EQ(std::u16string(c.begin(), c.end()), u"c\u00E9\uFFFD!");
  // UTF-16 literals compare on either side.
  EXPECT_TRUE(c == u"c\u00E9\uFFFD!");
  EXPECT_TRUE(u"c" != c);
  // A text that is a proper prefix of another sorts before it.
  EXPECT_TRUE(u"c" < c);
  EXPECT_FALSE(c < static_cast<const char16_t*>(nullptr));
}
}  // namespace
