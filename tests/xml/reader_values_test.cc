// Typed reads from the three sources: an attribute of the current element,
// a child element holding the value, and the current element's own text.
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xml/reader_test_util.h"

namespace veltro {
namespace {

using loomwire_test::ReaderFor;
using loomwire_test::U8;
using utils::veltro_ustring;

// Turns a value into text so that results of every T can be compared as strings. This also lets
// NaN be tested: NaN differs from itself, but "nan" equals "nan".
template <typename T>
std::string Show(T value) {
  char text[64];
  // A plain if, so every branch is compiled for each T and needs its cast. Nine digits are enough
  // to tell any two floats apart. A char prints as a number, and bool, being unsigned, as 1 or 0.
  if (std::is_floating_point<T>::value)
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  else if (std::is_signed<T>::value)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  else
    std::snprintf(text, sizeof text, "%llu",
                  static_cast<unsigned long long>(value));
  return text;
}

// Reads `raw` (XML text, escaped as needed) as a T from all three sources
// and returns the three outcomes ("fail" when the read reports false, which
// must leave the target as it was).
template <typename T>
std::vector<std::string> ReadEverywhere(const std::string& raw) {
  // The text goes unchanged between double quotes and into the element, so `raw` must not contain
  // a bare double quote.
  auto reader = ReaderFor("<r a=\"" + raw + "\"><v>" + raw + "</v></r>");
  std::vector<std::string> outcomes;
  auto note = [&outcomes](bool ok, T value) {
    if (!ok) {
      // 42 is the mark set before each read; for bool it becomes true.
      EXPECT_EQ(value, static_cast<T>(42)) << "target changed on failure";
    }
    outcomes.push_back(ok ? Show(value) : "fail");
  };
  EXPECT_TRUE(reader->BeginNode(u"r"));
  T value = static_cast<T>(42);
  bool ok = reader->ReadAttribute(u"a", value);
  note(ok, value);
  // Set back before the next source, so a result left over from the attribute cannot pass for one
  // read from the element.
  value = static_cast<T>(42);
  ok = reader->ReadValue(u"v", value);
  note(ok, value);
  // Entering v comes last because the two reads before it look for the attribute and the child
  // from r.
  EXPECT_TRUE(reader->BeginNode(u"v"));
  value = static_cast<T>(42);
  ok = reader->ReadCurrentValue(value);
  note(ok, value);
  return outcomes;
}

struct NumberCase {
  const char* raw;
  const char* expected;  // the same from every source
};

template <typename T>
void ExpectEverywhere(const std::vector<NumberCase>& cases) {
  for (const NumberCase& c : cases) {
    // Three copies, one for each source in the order ReadEverywhere records them: attribute, child
    // element, own text.
    const std::vector<std::string> expected(3, c.expected);
    EXPECT_EQ(ReadEverywhere<T>(c.raw), expected) << "text '" << c.raw << "'";
  }
}

TEST(ReaderValues, IntegersScanLikeScanfAndNarrowTypesKeepTheLowBits) {
  ExpectEverywhere<int>({{"3", "3"},
                         {" 3 apples", "3"},  // leading space, trailing junk
                         {"-5", "-5"},
                         {"+7", "7"},
                         {"", "fail"},
                         {"x", "fail"},
                         {"apples 3", "fail"}});
  // Needs more than 32 bits, so it shows that the value is not narrowed to int on the way. It
  // takes a 64-bit long.
  ExpectEverywhere<long>({{"-9000000000", "-9000000000"}});
  // A minus sign is accepted for unsigned types and wraps: -1 becomes 2^64 - 1.
  ExpectEverywhere<unsigned long>(
      {{"18446744073709551615", "18446744073709551615"},
       {"-1", "18446744073709551615"}});
  ExpectEverywhere<unsigned int>({{"-1", "4294967295"}, {"7", "7"}});
  // 70000 does not fit 16 bits; 70000 - 65536 leaves 4464.
  ExpectEverywhere<short>({{"-300", "-300"}, {"70000", "4464"}});
  ExpectEverywhere<unsigned short>(
      {{"65535", "65535"}, {"65536", "0"}, {"-1", "65535"}});
  // 200 is read as a number and kept in eight bits: 200 - 256 = -56, given a signed char.
  ExpectEverywhere<char>({{"200", "-56"}, {"-1", "-1"}, {"65", "65"}});
  // 300 - 256 = 44. Overflow is no failure; text without a number is.
  ExpectEverywhere<unsigned char>(
      {{"300", "44"}, {"-1", "255"}, {"x", "fail"}});
}

TEST(ReaderValues, FloatingPointAndBool) {
  ExpectEverywhere<double>({{"3", "3"},
                            {"0.1", "0.1"},
                            {"-2.5e3x", "-2500"},
                            {"1e+20", "1e+20"},
                            {"nan", "nan"},
                            {"", "fail"}});
  // The float nearest to 3.14159265 prints as 3.14159274 with nine digits, and 0.1 as 0.100000001.
  // A value kept as a double would print unchanged.
  ExpectEverywhere<float>(
      {{"3.14159265", "3.14159274"}, {"0.1", "0.100000001"}});
  // Any number but 0 is true; the words are not numbers.
  ExpectEverywhere<bool>({{"1", "1"},
                          {"0", "0"},
                          {"2", "1"},
                          {"-1", "1"},
                          {"true", "fail"},
                          {"", "fail"}});
}

TEST(ReaderValues, ElementsWithoutLeadingTextHoldNoNumber) {
  // The last two do contain a 3, but a comment or an element stands before it, and number reads
  // look just at text that comes first.
  const char* texts[] = {"<r><Count></Count></r>", "<r><Count/></r>",
                         "<r><Count><!-- 3 -->3</Count></r>",
                         "<r><Count><i/>3</Count></r>"};
  for (const char* text : texts) {
    auto reader = ReaderFor(text);
    ASSERT_TRUE(reader->BeginNode(u"r"));
    // One mark serves all the failing reads of a round; the check at the end shows that none of
    // them stored anything.
    int count = 42;
    EXPECT_FALSE(reader->ReadValue(u"Count", count)) << text;
    EXPECT_FALSE(reader->ReadValue(u"Missing", count)) << text;
    EXPECT_FALSE(reader->ReadAttribute(u"Count", count)) << text;
    ASSERT_TRUE(reader->BeginNode(u"Count"));
    EXPECT_FALSE(reader->ReadCurrentValue(count)) << text;
    EXPECT_EQ(count, 42);
  }
  auto reader = ReaderFor("<r/>");
  int count = 42;
  EXPECT_FALSE(reader->ReadCurrentValue(count));  // nothing entered
  EXPECT_FALSE(reader->ReadAttribute(u"a", count));
}

TEST(ReaderValues, IdentifierAttributes) {
  // The accepted form is a lowercase "id" at the very start followed by digits; what follows the
  // digits is ignored, so id42x gives 42.
  struct {
    const char* raw;
    bool ok;
    unsigned long id;
  } cases[] = {{"id7", true, 7},  {"id42x", true, 42}, {"7", false, 0},
               {"ID7", false, 0}, {" id7", false, 0},  {"id", false, 0},
               {"", false, 0}};
  for (const auto& c : cases) {
    auto reader = ReaderFor(std::string("<r ref='") + c.raw + "'/>");
    ASSERT_TRUE(reader->BeginNode(u"r"));
    unsigned long id = 99;
    EXPECT_EQ(reader->ReadIDAttribute(u"ref", id), c.ok) << c.raw;
    // A refused identifier must leave 99 in place; the 0 in the refused rows is not compared.
    EXPECT_EQ(id, c.ok ? c.id : 99) << c.raw;
  }
}

TEST(ReaderValues, StringsRepairDoubleEscapingFromEverySource) {
  // The parser decodes once, then the repair runs: &amp;lt; becomes &lt; and then '<', while
  // &amp;amp; becomes &amp; and stays so. The attribute is in single quotes here, so no row may
  // contain one.
  struct {
    const char* raw;
    const char* expected;
  } cases[] = {
      {"a &amp;lt; b &amp;gt; c", "a < b > c"},  // escaped twice by old writers
      {"a &lt; b", "a < b"},
      {"&amp;amp;", "&amp;"},  // only &lt; and &gt; are repaired
      {"&amp;quot;", "&quot;"},
      {"&amp;LT;", "&LT;"},  // case-sensitive
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto reader =
        ReaderFor(std::string("<r a='") + c.raw + "'><v>" + c.raw + "</v></r>");
    ASSERT_TRUE(reader->BeginNode(u"r"));
    veltro_ustring value;
    EXPECT_TRUE(reader->ReadAttribute(u"a", value));
    EXPECT_EQ(U8(value), c.expected);
    // The raw reads expect the same text as the ordinary ones: they repair as well.
    EXPECT_TRUE(reader->ReadRawAttribute(u"a", value));
    EXPECT_EQ(U8(value), c.expected);
    EXPECT_TRUE(reader->ReadValue(u"v", value));
    EXPECT_EQ(U8(value), c.expected);
    EXPECT_TRUE(reader->ReadRawValue(u"v", value));
    EXPECT_EQ(U8(value), c.expected);
    ASSERT_TRUE(reader->BeginNode(u"v"));
    EXPECT_TRUE(reader->ReadCurrentValue(value));
    EXPECT_EQ(U8(value), c.expected);
    EXPECT_TRUE(reader->ReadRawCurrentValue(value));
    EXPECT_EQ(U8(value), c.expected);
  }
}

TEST(ReaderValues, EmptyAndMissingStrings) {
  auto reader = ReaderFor(
      "<r empty='' Name='x'><Name></Name><Note><!-- note -->text</Note>"
      "<Data><![CDATA[<raw> &amp;]]></Data><Bad>\xE9t\xE9</Bad></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  // Setting "old" before a read tells a string that was emptied from one that was left alone.
  veltro_ustring value = u"old";
  EXPECT_TRUE(reader->ReadValue(u"Name", value));
  EXPECT_EQ(U8(value), "");
  value = u"old";
  EXPECT_TRUE(reader->ReadValue(u"Note", value));  // first child a comment
  EXPECT_EQ(U8(value), "");
  EXPECT_TRUE(reader->ReadValue(u"Data", value));  // CDATA counts as text
  EXPECT_EQ(U8(value), "<raw> &amp;");
  EXPECT_TRUE(reader->ReadValue(u"Bad", value));  // not UTF-8
  // The byte E9 starts a longer UTF-8 sequence that 't' and '<' cannot continue, so both E9 bytes
  // become U+FFFD and the 't' survives.
  EXPECT_EQ(value, veltro_ustring(u"\ufffdt\ufffd"));
  value = u"old";
  EXPECT_FALSE(reader->ReadValue(u"Missing", value));
  EXPECT_EQ(U8(value), "");
  value = u"old";
  EXPECT_TRUE(reader->ReadAttribute(u"empty", value));
  EXPECT_EQ(U8(value), "");
  value = u"old";
  EXPECT_FALSE(reader->ReadAttribute(u"name", value));  // exact case only
  EXPECT_EQ(U8(value), "");
  ASSERT_TRUE(reader->BeginNode(u"Name"));
  value = u"old";
  // The same empty element for which ReadValue returned true above: read as the current element,
  // it reports false.
  EXPECT_FALSE(reader->ReadCurrentValue(value));
  EXPECT_EQ(U8(value), "");  // emptied all the same
  reader->EndNode(u"Name");
  reader->EndNode(u"r");
  value = u"old";
  // With both elements left there is no current one. Unlike the failed reads above, this one does
  // not empty the string.
  EXPECT_FALSE(reader->ReadCurrentValue(value));  // nothing entered
  EXPECT_EQ(U8(value), "old");
}

TEST(ReaderValues, DateTimesAreKeptByLengthOnly) {
  // The accepted rows have 10, 19 and 22 characters, the refused ones 16, 9 and 0. Length counts
  // after parsing: ab&lt;cdef has 10, but would have 7 and be refused if &lt; were repaired.
  struct {
    const char* raw;
    const char* expected;  // null: refused
  } cases[] = {
      {"2009-05-01", "2009-05-01"},
      {"2009-05-01T10:20:30", "2009-05-01T10:20:30"},
      {"2009-05-01T10:20:30.5Z", "2009-05-01T10:20:30.5Z"},
      {"abcdefghij", "abcdefghij"},      // content is not examined
      {"ab&amp;lt;cdef", "ab&lt;cdef"},  // and not repaired
      {"2009-05-01T10:20", nullptr},
      {"2009-05-0", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto reader = ReaderFor(std::string("<r at='") + c.raw + "'><v>" + c.raw +
                            "</v></r>");
    ASSERT_TRUE(reader->BeginNode(u"r"));
    veltro_ustring from_attribute = u"old", from_value = u"old",
                   from_current = u"old";
    const bool ok = c.expected != nullptr;
    EXPECT_EQ(reader->ReadDateTimeAttribute(u"at", from_attribute), ok);
    EXPECT_EQ(reader->ReadDateTimeValue(u"v", from_value), ok);
    ASSERT_TRUE(reader->BeginNode(u"v"));
    EXPECT_EQ(reader->ReadCurrentDateTimeValue(from_current), ok);
    // A refused date leaves its target alone, whereas a failed string read on an entered element
    // empties it.
    const std::string expected = ok ? c.expected : "old";
    EXPECT_EQ(U8(from_attribute), expected) << c.raw;
    EXPECT_EQ(U8(from_value), expected) << c.raw;
    EXPECT_EQ(U8(from_current), expected) << c.raw;
  }
}

TEST(ReaderValues, ByteVectors) {
  // Tokens are split at commas and scanned as numbers. 1000 has four characters and passes,
  // leaving 1000 - 768 = 232. 12345 has five and ends the read with false, so the 2 after it is
  // not reached.
  struct {
    const char* text;
    bool ok;
    std::vector<unsigned char> appended;
  } cases[] = {
      {"0,100,255", true, {0, 100, 255}},
      {"1,,2", true, {1, 0, 2}},  // an empty token is a 0 byte
      {"1,2,", true, {1, 2}},     // a final comma adds nothing
      {",", true, {0}},
      {"1000,1", true, {232, 1}},  // low 8 bits
      {" 7,x", true, {7, 0}},      // a token that does not scan is 0
      {"", true, {}},
      {"12345", false, {}},       // more than four characters
      {"1,12345,2", false, {1}},  // what came before stays
  };
  for (const auto& c : cases) {
    auto reader = ReaderFor(std::string("<r><b>") + c.text + "</b></r>");
    ASSERT_TRUE(reader->BeginNode(u"r"));
    // The 9 stands for earlier content and must still come first after every read, failed ones
    // included.
    std::vector<unsigned char> bytes = {9};  // appended to, never cleared
    EXPECT_EQ(reader->ReadValue(u"b", bytes), c.ok) << c.text;
    std::vector<unsigned char> expected = {9};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(bytes, expected) << c.text;
  }
  auto reader = ReaderFor("<r/>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  std::vector<unsigned char> bytes;
  // A missing element is a failure, while the empty element in the table is a success with no
  // bytes.
  EXPECT_FALSE(reader->ReadValue(u"b", bytes));
}

}  // namespace
}  // namespace veltro
