// Prefixed and expanded names in the reader: declarations read on entering
// an element, the two translations, and namespace aliases.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xml/reader_test_util.h"

namespace veltro {
namespace {

using loomwire_test::ReaderFor;
using loomwire_test::U8;
using utils::veltro_ustring;

enum class Op { kExpanded, kPrefixed, kNamespace, kPrefix };

struct Case {
  const char* text;
  std::vector<const char16_t*> path;  // elements entered, outermost first
  Op op;
  const char16_t* argument;
  const char* expected;
};

std::string Apply(IXMLInput* reader, Op op, const veltro_ustring& argument) {
  switch (op) {
    case Op::kExpanded:
      return U8(reader->GetExpandedName(argument));
    case Op::kPrefixed:
      return U8(reader->GetPrefixedName(argument));
    case Op::kNamespace:
      return U8(reader->GetNamespace(argument));
    case Op::kPrefix:
      return U8(reader->GetPrefix(argument));
  }
  return {};
}

TEST(ReaderNamespaces, TranslatesNamesWithTheDeclarationsInForce) {
  const char* prefixed = "<r xmlns:p='urn:a'/>";
  const char* by_default = "<r xmlns='urn:a'/>";
  const char* nested = "<r xmlns:p='urn:a'><s xmlns:p='urn:b'/></r>";
  const char* both = "<P:R xmlns='N' xmlns:P='N'/>";
  const Case cases[] = {
      {prefixed, {u"r"}, Op::kExpanded, u"p:Item", "urn:a:Item"},
      {prefixed, {u"r"}, Op::kPrefixed, u"urn:a:Item", "p:Item"},
      {prefixed, {u"r"}, Op::kNamespace, u"p", "urn:a"},
      {prefixed, {u"r"}, Op::kPrefix, u"urn:a", "p"},
      {prefixed, {u"r"}, Op::kExpanded, u"Item", "Item"},
      {by_default, {u"r"}, Op::kExpanded, u"Item", "urn:a:Item"},
      {by_default, {u"r"}, Op::kPrefixed, u"urn:a:Item", "Item"},
      {by_default, {u"r"}, Op::kNamespace, u"", "urn:a"},
      // Nothing declared (or nothing entered): names come back unchanged,
      // except that an empty namespace part is dropped.
      {"<r/>", {u"r"}, Op::kExpanded, u"Item", "Item"},
      {"<r/>", {u"r"}, Op::kExpanded, u"q:Item", "q:Item"},
      {"<r/>", {u"r"}, Op::kPrefixed, u"urn:z:Item", "urn:z:Item"},
      {"<r/>", {u"r"}, Op::kNamespace, u"q", "q"},
      {"<r/>", {u"r"}, Op::kPrefix, u"urn:z", "urn:z"},
      {prefixed, {}, Op::kPrefixed, u"urn:a:Item", "urn:a:Item"},
      {prefixed, {}, Op::kPrefixed, u":Local", "Local"},
      {"<r/>", {u"r"}, Op::kExpanded, u"urn:a:Item", "urn:a:Item"},
      // The last colon splits, so URIs may hold colons.
      {"<r xmlns:p='urn:a:b'/>",
       {u"r"},
       Op::kPrefixed,
       u"urn:a:b:Item",
       "p:Item"},
      // Inner declarations hide outer ones while entered.
      {nested, {u"r", u"s"}, Op::kNamespace, u"p", "urn:b"},
      {nested, {u"r"}, Op::kNamespace, u"p", "urn:a"},
      // The writer's root with namespace and prefix: the later declaration
      // of the same URI decides its prefix.
      {both, {u"P:R"}, Op::kPrefix, u"N", "P"},
      {both, {u"P:R"}, Op::kNamespace, u"", "N"},
      // Any attribute name beginning with "xmlns" declares; without a colon
      // it is the default namespace.
      {"<r xmlnsx='urn:c'/>", {u"r"}, Op::kNamespace, u"", "urn:c"},
  };
  for (const Case& c : cases) {
    auto reader = ReaderFor(c.text);
    std::string where;
    for (const char16_t* element : c.path) {
      ASSERT_TRUE(reader->BeginNode(element)) << c.text;
      where += "/" + U8(element);
    }
    EXPECT_EQ(Apply(reader.get(), c.op, c.argument), c.expected)
        << c.text << " at " << where << " with " << U8(c.argument);
  }
  // Leaving the inner element restores the outer declaration.
  auto reader = ReaderFor(nested);
  ASSERT_TRUE(reader->BeginNode(u"r"));
  ASSERT_TRUE(reader->BeginNode(u"s"));
  reader->EndNode(u"s");
  EXPECT_EQ(U8(reader->GetNamespace(u"p")), "urn:a");
}

TEST(ReaderNamespaces,
     ExpandedNamesFindElementsWhereverTheirNamespaceIsDeclared) {
  const char* found[] = {
      "<r><p:Item xmlns:p='urn:a'/></r>",
      "<r><Item xmlns='urn:a'/></r>",
      "<r xmlns:p='urn:a'><p:Item/></r>",
      "<r xmlns='urn:a'><Item/></r>",
      "<r xmlns:p='urn:a'><q:item xmlns:q='urn:a'/></r>",  // any case
  };
  for (const char* text : found) {
    auto reader = ReaderFor(text);
    ASSERT_TRUE(reader->BeginNode(u"r"));
    EXPECT_TRUE(reader->BeginNode(u"urn:a:Item")) << text;
    veltro_ustring name;
    EXPECT_TRUE(reader->GetCurrentNodeName(name));
    EXPECT_EQ(U8(name).rfind("urn:a:", 0), 0u) << text;
  }
  const char* not_found[] = {
      "<r><Item/></r>",
      "<r><p:Item xmlns:p='urn:b'/></r>",
      "<r xmlns:p='urn:a'><p:Other/></r>",
  };
  for (const char* text : not_found) {
    auto reader = ReaderFor(text);
    ASSERT_TRUE(reader->BeginNode(u"r"));
    EXPECT_FALSE(reader->BeginNode(u"urn:a:Item")) << text;
    veltro_ustring name;
    ASSERT_TRUE(reader->GetCurrentNodeName(name, false));
    EXPECT_EQ(U8(name), "r") << text;  // candidates tried were left again
  }
}

TEST(ReaderNamespaces, SiblingSearchComparesPrefixedNamesOnly) {
  auto reader = ReaderFor(
      "<r xmlns:p='urn:a'><p:Item/><Item xmlns='urn:a'/><p:Item id='2'/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  ASSERT_TRUE(reader->BeginNode(u"urn:a:Item"));
  // Resolved at the current element to "p:Item", so the default-namespace
  // <Item> in between is passed over.
  ASSERT_TRUE(reader->NextSibling(u"urn:a:Item"));
  veltro_ustring id;
  EXPECT_TRUE(reader->ReadAttribute(u"id", id));
  EXPECT_EQ(U8(id), "2");
}

TEST(ReaderNamespaces, AttributesUseThePrefixInForce) {
  auto reader = ReaderFor(
      "<r xmlns='urn:d' xmlns:p='urn:a' p:x='1' y='2'><s p:x='3'/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  veltro_ustring value;
  EXPECT_TRUE(reader->ReadAttribute(u"urn:a:x", value));
  EXPECT_EQ(U8(value), "1");
  // The default namespace's attributes are written without prefix.
  EXPECT_TRUE(reader->ReadAttribute(u"urn:d:y", value));
  EXPECT_EQ(U8(value), "2");
  ASSERT_TRUE(reader->BeginNode(u"s"));
  EXPECT_TRUE(reader->ReadAttribute(u"urn:a:x", value));
  EXPECT_EQ(U8(value), "3");
}

TEST(ReaderNamespaces, AliasesApplyToDeclarationsMetAfterThem) {
  const std::map<veltro_ustring, veltro_ustring> aliases = {
      {u"urn:old", u"urn:new"}};
  const char* text = "<r><p:Item xmlns:p='urn:old'/></r>";
  {
    auto reader = ReaderFor(text);
    reader->AddNamespaceAliases(aliases);
    ASSERT_TRUE(reader->BeginNode(u"r"));
    ASSERT_TRUE(reader->BeginNode(u"urn:new:Item"));
    veltro_ustring name;
    ASSERT_TRUE(reader->GetCurrentNodeName(name));
    EXPECT_EQ(U8(name), "urn:new:Item");
    EXPECT_EQ(U8(reader->GetPrefix(u"urn:new")), "p");
    EXPECT_EQ(U8(reader->GetPrefix(u"urn:old")), "urn:old");
  }
  {
    // Too late: the URI was met (and recorded without alias) first.
    auto reader = ReaderFor(text);
    ASSERT_TRUE(reader->BeginNode(u"r"));
    ASSERT_TRUE(reader->BeginNode(u"urn:old:Item"));
    reader->EndNode(u"");
    reader->AddNamespaceAliases(aliases);
    ASSERT_TRUE(reader->BeginNode(u"urn:old:Item"));
    veltro_ustring name;
    ASSERT_TRUE(reader->GetCurrentNodeName(name));
    EXPECT_EQ(U8(name), "urn:old:Item");
  }
  {
    // An alias already present keeps its value.
    auto reader = ReaderFor(text);
    reader->AddNamespaceAliases(aliases);
    reader->AddNamespaceAliases({{u"urn:old", u"urn:other"}});
    ASSERT_TRUE(reader->BeginNode(u"r"));
    EXPECT_TRUE(reader->BeginNode(u"urn:new:Item"));
  }
}

}  // namespace
}  // namespace veltro
