// The scan that runs before TinyXML: it must never see less nesting or fewer
// attributes than TinyXML will, whatever the bytes, and it must not refuse
// ordinary documents.
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xml/reader_test_util.h"
#include "loomwire/xml/xml_precheck.h"

namespace veltro {
namespace {

using loomwire_test::ErrorOf;
using loomwire_test::ReaderFor;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

bool Accepts(const std::string& text, int max_depth, int max_attributes) {
  XmlPrecheckLimits limits;
  limits.max_depth = max_depth;
  limits.max_attributes = max_attributes;
  return PrecheckXml(text.data(), text.size(), nullptr, limits);
}

// Deepest element and largest attribute count in what TinyXML built (it links
// every element it entered, also when it stopped at an error).
std::pair<int, int> TinyXmlShape(const std::string& text) {
  // Zero padding: TinyXML reads past the terminator after a cut UTF-8
  // sequence.
  const std::string padded = text + std::string(16, '\0');
  TiXmlDocument doc;
  doc.Parse(padded.c_str());
  int max_depth = 0;
  int max_attributes = 0;
  std::vector<std::pair<const TiXmlElement*, int>> stack;
  for (const TiXmlElement* e = doc.FirstChildElement(); e;
       e = e->NextSiblingElement())
    stack.push_back({e, 1});
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    max_depth = std::max(max_depth, depth);
    int attributes = 0;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
      ++attributes;
    max_attributes = std::max(max_attributes, attributes);
    for (const TiXmlElement* c = e->FirstChildElement(); c;
         c = c->NextSiblingElement())
      stack.push_back({c, depth + 1});
  }
  return {max_depth, max_attributes};
}

// Each text nests exactly `depth` elements in TinyXML's reading; the scan
// must accept it at that depth and refuse it one below. The interesting rows
// hide markup from a naive scanner, or show it one that TinyXML never sees.
struct DepthCase {
  const char* note;
  std::string text;
  int depth;
};

std::vector<DepthCase> DepthCases() {
  const std::string deep = Repeat("<a>", 5) + Repeat("</a>", 5);
  return {
      {"plain nesting", deep, 5},
      {"empty elements do not nest", "<r><a/><a/><a /></r>", 2},
      {"quoted '>' and '/>' inside values",
       "<r x='>' y=\"/>\"><a z='<a>'>" + deep + "</a></r>", 7},
      {"markup inside a comment", "<r><!-- <a><a><a> --></r>", 1},
      {"comment that looks closed early", "<r><!--><a><a>--></r>", 1},
      {"markup inside CDATA", "<r><![CDATA[<a><a>]]></r>", 1},
      {"unknown nodes end at the first '>'",
       "<r><!DOCTYPE x [<!ELEMENT a>]><a></a></r>", 2},
      {"processing instruction", "<r><?pi <a> ?><a/></r>", 2},
      {"end tag with spaces", "<r><a></a ></r>", 2},
      // With a UTF-8 declaration TinyXML takes E0 as a three-byte sequence
      // and swallows "<!", so no comment starts and the elements count.
      {"UTF-8 lead byte swallows a comment opener",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xE0<!--" + deep +
           "--></r>",
       6},
      {"UTF-8 without encoding name",
       "<?xml version=\"1.0\"?><r>\xE0<!--" + deep + "--></r>", 6},
      {"UTF-8 from a byte order mark",
       "\xEF\xBB\xBF<r>\xE0<!--" + deep + "--></r>", 6},
      // Without declaration, or with a legacy encoding, bytes are single
      // characters and the comment hides the elements.
      {"no declaration: byte mode", "<r>\xE0<!--" + deep + "--></r>", 1},
      {"legacy encoding: byte mode",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE0<!--" + deep +
           "--></r>",
       1},
      {"encoding named through a character reference",
       "<?xml encoding=\"&#x55;TF-8\"?><r>\xE0<!--" + deep + "--></r>", 6},
      // A numeric reference runs to the next ';' and is valid when digits
      // follow the last 'x' before it, so this one skips "<!--".
      {"character reference swallows a comment opener",
       "<r>&#x<!--x41;" + deep + "--></r>", 6},
      // A lead byte swallows a value's closing quote, so the value goes on.
      {"UTF-8 lead byte swallows a closing quote",
       "<?xml version=\"1.0\"?><r x=\"\xC3\"\">" + deep + "\"</r>", 6},
      // Quotes in a declaration count only after version, encoding and
      // standalone; elsewhere the first '>' ends it.
      {"declaration ends at the first '>' outside its values",
       "<r><?xml foo=\">" + deep + "\" ?></r>", 6},
      {"declaration value holding '>'",
       "<r><?xml version=\">" + deep + "\" ?></r>", 1},
  };
}

TEST(ReaderPrecheck, CountsNestingAsTinyXmlDoes) {
  for (const DepthCase& c : DepthCases()) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(TinyXmlShape(c.text).first, c.depth);
    EXPECT_TRUE(Accepts(c.text, c.depth, 1000));
    EXPECT_FALSE(Accepts(c.text, c.depth - 1, 1000));
  }
}

TEST(ReaderPrecheck, CountsAttributesPerElement) {
  const std::string text =
      "<r a='1' b=\"=\" c='x=y'><e d='1' e='2' f='3' g='4'/>"
      "<e x='1'/></r>";
  EXPECT_EQ(TinyXmlShape(text).second, 4);
  EXPECT_TRUE(Accepts(text, 10, 4));
  EXPECT_FALSE(Accepts(text, 10, 3));
}

TEST(ReaderPrecheck, RefusalNamesTheLimitAndItsPlace) {
  XmlPrecheckLimits limits;
  limits.max_depth = 3;
  const std::string deep = "<r>\n  <a>\n\t<b>x\xC3\xA9y<c>";
  XmlPrecheckError error;
  ASSERT_FALSE(PrecheckXml(deep.data(), deep.size(), &error, limits));
  EXPECT_EQ(error.message,
            "Document refused: elements nested deeper than 3 levels");
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.column, 8u);  // "é" is one character.

  limits.max_attributes = 2;
  const std::string wide = "<r>\r\n<e a='1' b='2' c='3'/></r>";
  ASSERT_FALSE(PrecheckXml(wide.data(), wide.size(), &error, limits));
  EXPECT_EQ(error.message,
            "Document refused: element with more than 2 attributes");
  EXPECT_EQ(error.line, 2u);
  EXPECT_EQ(error.column, 1u);
}

TEST(ReaderPrecheck, ReadsOnlyTheGivenBytes) {
  // Exactly sized heap copies: the sanitizer build reports any read past
  // them. Each text stops inside a construct.
  const char* texts[] = {"<",    "<a",        "<a x='",           "<a x='\xF0",
                         "<!--", "<![CDATA[", "<?xml encoding='", "<a>\xE0",
                         "</",   "<?xml"};
  for (const char* t : texts) {
    const std::size_t n = std::strlen(t);
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), t, n);
    EXPECT_TRUE(PrecheckXml(copy.get(), n, nullptr)) << t;
  }
}

// Random texts built from fragments that open and close every kind of node,
// quote, declare encodings and cut UTF-8 sequences. For each, the scan must
// refuse one level (one attribute) below what TinyXML reached, and reading it
// from an exactly sized buffer must stay inside the buffer.
TEST(ReaderPrecheck, NeverSeesLessThanTinyXmlOnRandomTexts) {
  const std::vector<std::string> fragments = {
      "<a>",
      "</a>",
      "<b>",
      "</b>",
      "<a/>",
      "<a x='1'>",
      "<b y=\"2\" z='3'/>",
      " k=v",
      "=",
      "'",
      "\"",
      ">",
      "<",
      "/",
      "/>",
      "</",
      "<!--",
      "-->",
      "-",
      "<![CDATA[",
      "]]>",
      "<?xml version='1.0'?>",
      "<?xml encoding=\"UTF-8\"?>",
      "<?xml version=\"1.0\" encoding='ISO-8859-1' ?>",
      "<?xml encoding=''?>",
      "<?xml foo='>' ?>",
      "<?pi x?>",
      "<!DOCTYPE d>",
      "<!x>",
      "text",
      " ",
      "\n",
      "\r",
      "\t",
      "\xE0",
      "\xF0",
      "\xC3",
      "\xA9",
      "\xEF\xBB\xBF",
      "\xEF\xBF\xBE",
      "&amp;",
      "&#x41;",
      "&#65;",
      "&",
      "&#x",
      "&#",
      ";",
      "x4;",
      "#9;",
      "x",
      "\xC3\xA9",
      "<_c>",
      "</_c>",
      "<\xC3\xA9>",
      "</\xC3\xA9>",
      "<p:b xmlns:p='u'>",
      "</p:b>",
      "<?XML version='1'?>"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> count(1, 60);
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    if (round % 7 == 0)
      text = "\xEF\xBB\xBF";
    if (round % 3 == 0)
      text += "<?xml version='1.0'?><r>";
    for (int i = count(random); i > 0; --i)
      text += fragments[pick(random)];
    const auto [depth, attributes] = TinyXmlShape(text);
    if (depth > 0) {
      ASSERT_FALSE(Accepts(text, depth - 1, 1 << 20)) << text;
    }
    if (attributes > 0) {
      ASSERT_FALSE(Accepts(text, 1 << 20, attributes - 1)) << text;
    }

    std::unique_ptr<unsigned char[]> exact(new unsigned char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    IXMLInput* reader =
        Get_IXMLInput(exact.get(), static_cast<int>(text.size()));
    End_IXMLInput(&reader);
  }
}

TEST(ReaderPrecheck, OrdinaryDocumentsPass) {
  const std::string jar =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
      "<CookieJar>\n" +
      Repeat(
          "    <Cookie secure=\"0\" expires=\"Wed, 01 Jan 2031 00:00:00 "
          "GMT\" path=\"/\" value=\"a&amp;b\" name=\"SID\" "
          "domain=\".example.com\" />\n",
          1000) +
      "</CookieJar>\n";
  EXPECT_TRUE(PrecheckXml(jar.data(), jar.size(), nullptr));
  const std::string at_limits =
      Repeat("<a>", kMaxXmlElementDepth - 1) + "<e" +
      [] {
        std::string a;
        for (int i = 0; i < kMaxXmlAttributesPerElement; ++i)
          a += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        return a;
      }() +
      "/>" + Repeat("</a>", kMaxXmlElementDepth - 1);
  EXPECT_TRUE(PrecheckXml(at_limits.data(), at_limits.size(), nullptr));
  EXPECT_EQ(ErrorOf(ReaderFor(at_limits)).count, 0u);
}

}  // namespace
}  // namespace veltro
