// The reader's cursor, objects read through it, and parse errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xml/reader_test_util.h"
#include "loomwire/xml/class_registry.h"
#include "loomwire/xml/xml_input.h"

namespace veltro {
namespace {

using loomwire_test::ErrorOf;
using loomwire_test::ReaderFor;
using loomwire_test::U8;
using utils::veltro_ustring;

std::string Current(IXMLInput* reader, bool expanded = false) {
  veltro_ustring name;
  if (!reader->GetCurrentNodeName(name, expanded))
    return "<none>";
  return U8(name);
}

TEST(ReaderCursor, WalksChildrenAndSiblings) {
  auto reader = ReaderFor(
      "<CookieJar><Cookie name='a'/><Other/><Cookie name='b'/></CookieJar>");
  ASSERT_TRUE(reader->BeginNode(u"CookieJar"));
  ASSERT_TRUE(reader->BeginNode(u"Cookie"));
  veltro_ustring value;
  EXPECT_TRUE(reader->ReadAttribute(u"name", value));
  EXPECT_EQ(U8(value), "a");
  EXPECT_TRUE(reader->NextSibling());
  EXPECT_EQ(Current(reader.get()), "Other");
  EXPECT_TRUE(reader->NextSibling(u"Cookie"));
  EXPECT_TRUE(reader->ReadAttribute(u"name", value));
  EXPECT_EQ(U8(value), "b");
  EXPECT_FALSE(reader->NextSibling());
  EXPECT_FALSE(reader->NextSibling(u"Cookie"));
  EXPECT_EQ(Current(reader.get()), "Cookie");  // unchanged
  reader->EndNode(u"Cookie");
  EXPECT_EQ(Current(reader.get()), "CookieJar");
  reader->EndNode(u"Whatever");  // leaves whatever is current
  EXPECT_EQ(Current(reader.get()), "<none>");
}

TEST(ReaderCursor, MatchesNamesIgnoringCaseAmongDirectChildrenOnly) {
  auto reader = ReaderFor("<CookieJar><a><deep/></a><Cookie/></CookieJar>");
  EXPECT_TRUE(reader->BeginNode(u"cookiejar"));
  EXPECT_FALSE(reader->BeginNode(u"deep"));  // a grandchild
  EXPECT_EQ(Current(reader.get()), "CookieJar");
  EXPECT_TRUE(reader->BeginNode(u"COOKIE"));
  EXPECT_EQ(Current(reader.get()), "Cookie");
  reader->EndNode(u"");
  EXPECT_TRUE(reader->BeginFirstChild());
  EXPECT_EQ(Current(reader.get()), "a");
  EXPECT_TRUE(reader->NextSibling(u"cookie"));  // sibling search ignores case
  EXPECT_EQ(Current(reader.get()), "Cookie");
}

TEST(ReaderCursor, NothingToDoWithoutAnEnteredElement) {
  auto reader = ReaderFor("<r><c/></r>");
  veltro_ustring name = u"kept";
  EXPECT_FALSE(reader->GetCurrentNodeName(name));
  EXPECT_EQ(U8(name), "kept");
  EXPECT_FALSE(reader->BeginFirstChild());
  EXPECT_FALSE(reader->NextSibling());
  EXPECT_FALSE(reader->NextSibling(u"r"));
  reader->EndNode(u"r");                  // no effect, no crash
  EXPECT_FALSE(reader->BeginNode(u"c"));  // only top-level elements here
  EXPECT_TRUE(reader->BeginNode(u"r"));
  EXPECT_FALSE(reader->BeginNode(u"missing"));
  EXPECT_EQ(Current(reader.get()), "r");
}

// Values and attributes never move the cursor; at the document level a
// named value is looked up among the top-level elements, as BeginNode does.
TEST(ReaderCursor, ValuesLeaveTheCursorWhereItIs) {
  auto reader = ReaderFor("<r a='1'>text<c>inner</c></r>");
  veltro_ustring value;
  EXPECT_FALSE(reader->ReadAttribute(u"a", value));
  EXPECT_FALSE(reader->ReadCurrentValue(value));
  EXPECT_TRUE(reader->ReadValue(u"r", value));
  EXPECT_EQ(U8(value), "text");
  EXPECT_EQ(Current(reader.get()), "<none>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  EXPECT_TRUE(reader->ReadAttribute(u"a", value));
  EXPECT_TRUE(reader->ReadValue(u"c", value));
  EXPECT_EQ(U8(value), "inner");
  EXPECT_EQ(Current(reader.get()), "r");
}

TEST(ReaderCursor, FindsUnicodeNamesAndLeavesNonAsciiCaseAlone) {
  auto reader = ReaderFor("<r><\xC3\x89t\xC3\xA9/><X/></r>");  // <Été/>
  ASSERT_TRUE(reader->BeginNode(u"r"));
  EXPECT_FALSE(reader->BeginNode(u"\u00e9T\u00e9"));  // only ASCII folds
  EXPECT_TRUE(reader->BeginNode(u"\u00c9T\u00e9"));
  reader->EndNode(u"");
  EXPECT_TRUE(reader->BeginNode(u"x"));
}

// A serializable test class; its records are defined below.
class Item : public IXMLSerializableObject {
 public:
  explicit Item(const XMLClassInfo* info) : info_(info) { ++alive; }
  ~Item() override { --alive; }
  const XMLClassInfo* GetClassInfo() override { return info_; }
  bool Write(IXMLOutput*) override { return true; }
  bool Read(IXMLInput* input) override {
    ++reads;
    input->ReadAttribute(u"v", value);
    // A child of its own: the cursor must still come back to the caller's
    // level.
    if (input->BeginNode(u"child")) {
      input->ReadAttribute(u"v", child_value);
      input->EndNode(u"child");
    }
    return read_result;
  }
  IXMLSerializableObject* ReadSubstitute(IXMLInput*) override {
    return substitute_self ? this : substitute;
  }

  static int alive;
  static IXMLSerializableObject* substitute;
  static bool substitute_self;
  static bool read_result;
  const XMLClassInfo* info_;
  int reads = 0;
  veltro_ustring value;
  veltro_ustring child_value;
};
int Item::alive = 0;
IXMLSerializableObject* Item::substitute = nullptr;
bool Item::substitute_self = false;
bool Item::read_result = true;

const XMLClassInfo kNamespacedItem("Item", "Obj", "urn:x", nullptr, 0, [] {
  return static_cast<IXMLSerializableObject*>(new Item(&kNamespacedItem));
});
const XMLClassInfo kPlainItem("Item", "Obj", "", nullptr, 0, [] {
  return static_cast<IXMLSerializableObject*>(new Item(&kPlainItem));
});
const XMLClassInfo kNoFactory("NoFactory",
                              "Bare",
                              "urn:x",
                              nullptr,
                              0,
                              nullptr);

class ReaderObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    Item::substitute = nullptr;
    Item::substitute_self = false;
    Item::read_result = true;
  }
  void TearDown() override { EXPECT_EQ(Item::alive, 0); }
};

TEST_F(ReaderObjects, ReadsAGivenObjectFromItsClassElement) {
  const char* documents[] = {
      "<r><other/><p:Obj xmlns:p='urn:x' v='1'><child v='c'/></p:Obj></r>",
      "<r><Obj xmlns='urn:x' v='1'><child v='c'/></Obj></r>",
      "<r xmlns:q='urn:x'><q:obj v='1'><child v='c'/></q:obj></r>",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    auto reader = ReaderFor(text);
    ASSERT_TRUE(reader->BeginNode(u"r"));
    Item item(&kNamespacedItem);
    EXPECT_TRUE(reader->Read(&item));
    EXPECT_EQ(U8(item.value), "1");
    EXPECT_EQ(U8(item.child_value), "c");
    EXPECT_EQ(Current(reader.get()), "r");  // back where it started
  }
  // Without namespace the class element is the bare tag; a namespaced
  // class does not match it.
  auto reader = ReaderFor("<r><Obj v='2'/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  Item plain(&kPlainItem);
  EXPECT_TRUE(reader->Read(&plain));
  EXPECT_EQ(U8(plain.value), "2");
  Item namespaced(&kNamespacedItem);
  EXPECT_FALSE(reader->Read(&namespaced));
  EXPECT_EQ(namespaced.reads, 0);
  EXPECT_FALSE(reader->Read(static_cast<IXMLSerializableObject*>(nullptr)));
}

TEST_F(ReaderObjects, ReadsUnderAGivenNameAndReportsTheObjectsResult) {
  auto reader = ReaderFor("<r><Other v='3'/><Obj v='4'/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  Item item(&kPlainItem);
  EXPECT_TRUE(reader->Read(&item, u"Other"));
  EXPECT_EQ(U8(item.value), "3");
  EXPECT_TRUE(reader->Read(&item, u""));  // the class's element name
  EXPECT_EQ(U8(item.value), "4");
  Item::read_result = false;
  EXPECT_FALSE(reader->Read(&item, u"Other"));
  EXPECT_EQ(Current(reader.get()), "r");
  EXPECT_FALSE(reader->Read(nullptr, u"Other"));
}

TEST_F(ReaderObjects, CreatesObjectsFromAClassRecord) {
  auto reader = ReaderFor("<r><p:Obj xmlns:p='urn:x' v='5'/><Bare/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  IXMLSerializableObject* object = nullptr;
  ASSERT_TRUE(reader->Read(&object, &kNamespacedItem));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(U8(static_cast<Item*>(object)->value), "5");
  delete object;
  // Null pointer, no factory, no record, no element: false, nothing made,
  // the cursor back at the parent.
  EXPECT_FALSE(reader->Read(nullptr, &kNamespacedItem));
  object = nullptr;
  EXPECT_FALSE(reader->Read(&object, &kNoFactory));
  EXPECT_FALSE(reader->Read(&object, nullptr));
  EXPECT_FALSE(reader->Read(&object, &kPlainItem));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Current(reader.get()), "r");
  // The object belongs to the caller even when its read fails.
  Item::read_result = false;
  EXPECT_FALSE(reader->Read(&object, &kNamespacedItem));
  ASSERT_NE(object, nullptr);
  delete object;
}

TEST_F(ReaderObjects, ReadByTypeCreatesTheRegisteredClassOfTheFirstChild) {
  auto reader = ReaderFor(
      "<r><holder><p:Obj xmlns:p='urn:x' v='6'/><Other/></holder>"
      "<holder><Unknown/></holder><holder><Obj/></holder><holder/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  ASSERT_TRUE(reader->BeginNode(u"holder"));
  IXMLSerializableObject* object = nullptr;
  ASSERT_TRUE(reader->ReadByType(&object));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetClassInfo(), &kNamespacedItem);
  EXPECT_EQ(U8(static_cast<Item*>(object)->value), "6");
  delete object;
  EXPECT_EQ(Current(reader.get()), "holder");

  // Not registered; and an unprefixed tag without default namespace
  // expands to itself, which has no colon and names no record.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(reader->NextSibling(u"holder"));
    object = nullptr;
    EXPECT_FALSE(reader->ReadByType(&object));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Current(reader.get()), "holder");
  }
  ASSERT_TRUE(reader->NextSibling(u"holder"));
  EXPECT_FALSE(reader->ReadByType(&object));  // no child at all
  EXPECT_EQ(Current(reader.get()), "holder");
}

// An object whose read fails is destroyed and not handed out, unlike the
// one Read(object, record) creates; the cursor is back at the parent.
TEST_F(ReaderObjects, ReadByTypeFreesAnObjectThatFailsToRead) {
  auto reader = ReaderFor("<r><p:Obj xmlns:p='urn:x' v='8'/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  Item::read_result = false;
  IXMLSerializableObject* object = nullptr;
  EXPECT_FALSE(reader->ReadByType(&object));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Item::alive, 0);
  EXPECT_EQ(Current(reader.get()), "r");
}

// A fresh reader stands before the root: ReadByType, which reads the first
// child of the entered element, fails there and succeeds once the root is
// entered.
TEST_F(ReaderObjects, ReadByTypeNeedsAnEnteredElement) {
  auto reader = ReaderFor("<p:Obj xmlns:p='urn:x' v='9'/>");
  IXMLSerializableObject* object = nullptr;
  EXPECT_FALSE(reader->ReadByType(&object));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Current(reader.get()), "<none>");
  auto wrapped = ReaderFor("<r><p:Obj xmlns:p='urn:x' v='9'/></r>");
  ASSERT_TRUE(wrapped->BeginNode(u"r"));
  ASSERT_TRUE(wrapped->ReadByType(&object));
  EXPECT_EQ(U8(static_cast<Item*>(object)->value), "9");
  delete object;
}

TEST_F(ReaderObjects, ReadSubstituteReplacesTheNewObject) {
  auto reader = ReaderFor("<r><p:Obj xmlns:p='urn:x' v='7'/></r>");
  ASSERT_TRUE(reader->BeginNode(u"r"));
  Item existing(&kPlainItem);
  Item::substitute = &existing;
  IXMLSerializableObject* object = nullptr;
  EXPECT_TRUE(reader->ReadByType(&object));
  EXPECT_EQ(object, &existing);
  EXPECT_EQ(existing.reads, 0);  // nothing read for either object
  EXPECT_EQ(Item::alive, 1);     // the new one was destroyed
  EXPECT_EQ(Current(reader.get()), "r");
  EXPECT_FALSE(reader->ReadByType(nullptr));

  // An object that names itself is kept, not destroyed and handed back.
  Item::substitute = nullptr;
  Item::substitute_self = true;
  object = nullptr;
  EXPECT_TRUE(reader->ReadByType(&object));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Item::alive, 2);
  EXPECT_EQ(static_cast<Item*>(object)->reads, 0);
  EXPECT_EQ(object->GetClassInfo(), &kNamespacedItem);
  delete object;
}

TEST(ReaderErrors, ParseErrorsCarryDescriptionLineAndColumn) {
  struct Case {
    const char* text;
    unsigned long line;
    unsigned long column;
  } cases[] = {
      {"<a>\n  <b></c>\n</a>", 2, 6},
      // TinyXML knows no place when the text ends inside an element; the
      // reader gives the end of the text.
      {"<a><b></b>", 1, 11},
      {"<a>\n<b>\n", 3, 1},
      {"", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto reader = ReaderFor(c.text);
    ASSERT_NE(reader, nullptr);
    auto error = ErrorOf(reader);
    EXPECT_EQ(error.count, 1u);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
  }
  auto good = ReaderFor("<a/>");
  EXPECT_EQ(ErrorOf(good).count, 0u);
  EXPECT_EQ(ErrorOf(good).line, 0u);  // GetError writes nothing
}

TEST(ReaderErrors, GetErrorWithANullArgumentWritesNothing) {
  auto reader = ReaderFor("<a>");
  IXMLError* errors = dynamic_cast<IXMLError*>(reader.get());
  ASSERT_NE(errors, nullptr);
  veltro_ustring message = u"kept";
  unsigned long line = 42, column = 43;
  errors->GetError(0, nullptr, &line, &column);
  errors->GetError(0, &message, nullptr, &column);
  errors->GetError(0, &message, &line, nullptr);
  EXPECT_EQ(U8(message), "kept");
  EXPECT_EQ(line, 42u);
  EXPECT_EQ(column, 43u);
}

TEST(ReaderState, ClientValueAndVersionString) {
  auto reader = ReaderFor("<a/>");
  EXPECT_EQ(reader->GetClientValue(), nullptr);
  int context = 0;
  reader->SetClientValue(&context);
  EXPECT_EQ(reader->GetClientValue(), &context);
  EXPECT_EQ(U8(reader->GetReadVersionString()), "");
  reader->SetReadVersionString(u"2.1");
  EXPECT_EQ(U8(reader->GetReadVersionString()), "2.1");
}

TEST(ReaderState, ReloadingForgetsTheOldCursor) {
  tinyxml_input reader;
  const std::string first = "<a><b/></a>";
  reader.LoadFromBuffer(reinterpret_cast<const unsigned char*>(first.data()),
                        static_cast<int>(first.size()));
  ASSERT_TRUE(reader.BeginNode(u"a"));
  ASSERT_TRUE(reader.BeginNode(u"b"));
  const std::string second = "<c/>";
  reader.LoadFromBuffer(reinterpret_cast<const unsigned char*>(second.data()),
                        static_cast<int>(second.size()));
  veltro_ustring name;
  EXPECT_FALSE(reader.GetCurrentNodeName(name));
  EXPECT_TRUE(reader.BeginNode(u"c"));
}

}  // namespace
}  // namespace veltro
