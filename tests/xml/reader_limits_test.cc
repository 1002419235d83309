// Documents the reader must survive: nesting and attribute counts beyond its
// limits, and texts that end where TinyXML would read past them.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"
#include "tests/xml/reader_test_util.h"
#include "loomwire/xml/xml_precheck.h"

namespace veltro {
namespace {

using loomwire_test::ErrorOf;
using loomwire_test::FileReaderFor;
using loomwire_test::Reader;
using loomwire_test::ReaderFor;
using loomwire_test::TempDir;
using loomwire_test::U8;
using loomwire_test::WriteFileText;
using utils::veltro_ustring;

std::string Nested(int depth) {
  std::string text;
  text.reserve(depth * 7);
  for (int i = 0; i < depth; ++i)
    text += "<a>";
  text += "x";
  for (int i = 0; i < depth; ++i)
    text += "</a>";
  return text;
}

std::string WithAttributes(int count) {
  std::string text = "<r>\n<e";
  for (int i = 0; i < count; ++i)
    text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return text + "/></r>";
}

// A reader over an exactly sized copy of `text`, with no terminating zero:
// the sanitizer build reports any read past it.
Reader ExactReader(const std::string& text) {
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[text.size()]);
  std::memcpy(bytes.get(), text.data(), text.size());
  return Reader(Get_IXMLInput(bytes.get(), static_cast<int>(text.size())));
}

TEST(ReaderLimits, NestingUpToTheLimitReadsToTheBottom) {
  auto reader = ReaderFor(Nested(kMaxXmlElementDepth));
  EXPECT_EQ(ErrorOf(reader).count, 0u);
  int depth = 0;
  if (reader->BeginNode(u"a")) {
    for (depth = 1; reader->BeginFirstChild(); ++depth) {
    }
  }
  EXPECT_EQ(depth, kMaxXmlElementDepth);
  veltro_ustring text;
  EXPECT_TRUE(reader->ReadCurrentValue(text));
  EXPECT_EQ(U8(text), "x");
}

TEST(ReaderLimits, DeeperNestingIsRefusedWithItsPlace) {
  for (int depth : {kMaxXmlElementDepth + 1, 1000000}) {
    SCOPED_TRACE(depth);
    auto reader = ReaderFor(Nested(depth));
    ASSERT_NE(reader, nullptr);
    auto error = ErrorOf(reader);
    EXPECT_EQ(error.count, 1u);
    EXPECT_EQ(error.message, "Document refused: elements nested deeper than " +
                                 std::to_string(kMaxXmlElementDepth) +
                                 " levels");
    EXPECT_EQ(error.line, 1u);
    EXPECT_EQ(error.column, 1u + 3u * kMaxXmlElementDepth);
    EXPECT_FALSE(reader->BeginNode(u"a"));
  }
  TempDir dir;
  WriteFileText(dir.File("deep.xml"), Nested(1000000));
  EXPECT_EQ(FileReaderFor(dir.File("deep.xml")), nullptr);
}

TEST(ReaderLimits, NestingHiddenFromAByteScanIsStillRefused) {
  // In UTF-8 mode TinyXML reads E0 and the next two bytes ("<!") as one
  // character, so no comment starts and 40,000 levels follow: enough to
  // overflow the stack if they reached the parser.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xE0<!--" + Nested(40000) +
      "--></r>";
  auto reader = ReaderFor(text);
  EXPECT_EQ(ErrorOf(reader).count, 1u);
  EXPECT_NE(ErrorOf(reader).message.find("nested deeper"), std::string::npos);
}

TEST(ReaderLimits, AttributesUpToTheLimitReadAndMoreAreRefused) {
  auto reader = ReaderFor(WithAttributes(kMaxXmlAttributesPerElement));
  EXPECT_EQ(ErrorOf(reader).count, 0u);
  ASSERT_TRUE(reader->BeginNode(u"r"));
  ASSERT_TRUE(reader->BeginNode(u"e"));
  int last = -1;
  const std::string name =
      "a" + std::to_string(kMaxXmlAttributesPerElement - 1);
  EXPECT_TRUE(reader->ReadAttribute(veltro_ustring(name), last));
  EXPECT_EQ(last, kMaxXmlAttributesPerElement - 1);

  // 100,000 attributes take TinyXML about 40 s; the refusal is immediate.
  for (int count : {kMaxXmlAttributesPerElement + 1, 100000}) {
    SCOPED_TRACE(count);
    const auto start = std::chrono::steady_clock::now();
    auto refused = ReaderFor(WithAttributes(count));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    auto error = ErrorOf(refused);
    EXPECT_EQ(error.count, 1u);
    EXPECT_EQ(error.message, "Document refused: element with more than " +
                                 std::to_string(kMaxXmlAttributesPerElement) +
                                 " attributes");
    EXPECT_EQ(error.line, 2u);
    EXPECT_EQ(error.column, 1u);
  }
}

TEST(ReaderLimits, BuffersAreReadToTheirLengthOrFirstZeroOnly) {
  // No terminating zero at all.
  auto whole = ExactReader("<r><v>12</v></r>");
  EXPECT_EQ(ErrorOf(whole).count, 0u);
  ASSERT_TRUE(whole->BeginNode(u"r"));
  int value = 0;
  EXPECT_TRUE(whole->ReadValue(u"v", value));
  EXPECT_EQ(value, 12);

  // A length shorter than the text, a zero byte inside it.
  const std::string text = "<r><v>12</v></r>";
  Reader cut(
      Get_IXMLInput(reinterpret_cast<const unsigned char*>(text.data()), 9));
  EXPECT_EQ(ErrorOf(cut).count, 1u);
  auto zero = ExactReader(std::string("<r/>\0<broken", 12));
  EXPECT_EQ(ErrorOf(zero).count, 0u);
  EXPECT_TRUE(zero->BeginNode(u"r"));

  // Nothing to read.
  for (int length : {0, -5}) {
    Reader empty(
        Get_IXMLInput(reinterpret_cast<const unsigned char*>("<r/>"), length));
    EXPECT_EQ(ErrorOf(empty).count, 1u);
  }
  Reader null(Get_IXMLInput(nullptr, 10));
  EXPECT_EQ(ErrorOf(null).count, 1u);
}

// Texts that end inside a UTF-8 sequence, a value or a node. TinyXML trusts
// a lead byte's length and steps over the end of the text.
const struct {
  const char* text;
  bool parses;
} kCutTexts[] = {
    {"<r>\xC3", false},
    {"<r>\xE2\x82", false},
    {"<r>\xF0\x9F\x98", false},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xF0", false},
    {"<?xml version=\"1.0\"?><r a='\xF0", false},
    {"\xEF\xBB\xBF<r a=\"x\xE2", false},
    {"<?xml version='1.0'?><r><!--\xF0", false},
    {"<?xml version='1.0'?><r><![CDATA[\xF0", false},
    {"<?xml version='1.0'?><r>&#x", false},
    {"<r><!--", false},
    // TinyXML ends a document quietly inside its declaration.
    {"<?xml version='1.0' encoding='\xF0", true},
};

TEST(ReaderLimits, CutTextsStayInsideTheirBuffers) {
  for (const auto& c : kCutTexts) {
    SCOPED_TRACE(c.text);
    auto reader = ExactReader(c.text);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ErrorOf(reader).count, c.parses ? 0u : 1u);
  }
}

TEST(ReaderLimits, CutFilesStayInsideTheirBuffers) {
  TempDir dir;
  for (const auto& c : kCutTexts) {
    SCOPED_TRACE(c.text);
    WriteFileText(dir.File("cut.xml"), c.text);
    EXPECT_EQ(FileReaderFor(dir.File("cut.xml")) != nullptr, c.parses);
  }
  // A cookie jar file cut after a lead byte: through TinyXML's own file
  // loading this reads past the end of its buffer.
  const char* source = std::getenv("LOOMWIRE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(FileReaderFor(std::string(source) +
                          "/tests/xml/fixtures/reader_cut_utf8_at_end.xml"),
            nullptr);
}

}  // namespace
}  // namespace veltro
