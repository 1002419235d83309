#include "loomwire/xml/class_registry.h"

#include <memory>

#include "gtest/gtest.h"
#include "loomwire/xml/serialization.h"

namespace veltro {
namespace {

class Thing : public IXMLSerializableObject {
 public:
  static IXMLSerializableObject* Create() { return new Thing(); }
  const XMLClassInfo* GetClassInfo() override { return nullptr; }
  bool Write(IXMLOutput*) override { return true; }
  bool Read(IXMLInput*) override { return true; }
};

// No record lives for the whole program here, so the registry empties and
// is deleted whenever a test's records go.
TEST(ClassRegistryTest, RecordFieldsAndExactLookup) {
  XMLClassInfo base("Base", "Base", "", nullptr, 0, nullptr);
  XMLClassInfo record("CookieClass", "Cookie", "urn:x", &base, 42,
                      &Thing::Create);
  EXPECT_EQ(record.class_name_, "CookieClass");
  EXPECT_EQ(record.element_name_, "Cookie");
  EXPECT_EQ(record.namespace_, "urn:x");
  EXPECT_EQ(record.expanded_name_, "urn:x:Cookie");
  EXPECT_EQ(record.tag_, 42u);
  EXPECT_EQ(record.base_class_, &base);
  EXPECT_EQ(base.expanded_name_, ":Base");

  EXPECT_EQ(XMLClassInfo::Lookup("urn:x:Cookie"), &record);
  EXPECT_EQ(XMLClassInfo::Lookup(":Base"), &base);
  EXPECT_EQ(XMLClassInfo::Lookup("urn:x:cookie"), nullptr);
  EXPECT_EQ(XMLClassInfo::Lookup("Cookie"), nullptr);
}

TEST(ClassRegistryTest, ReplacementAndRemoval) {
  auto a = std::make_unique<XMLClassInfo>("A", "Item", "", nullptr, 1, nullptr);
  auto b = std::make_unique<XMLClassInfo>("B", "Item", "", nullptr, 2, nullptr);
  EXPECT_EQ(XMLClassInfo::Lookup(":Item"), b.get());
  // Destroying either record removes the shared entry.
  a.reset();
  EXPECT_EQ(XMLClassInfo::Lookup(":Item"), nullptr);
  b.reset();
  EXPECT_EQ(XMLClassInfo::Lookup(":Item"), nullptr);
}

TEST(ClassRegistryTest, RegistryComesBackAfterEmptying) {
  // Destroying the last record deletes the registry; later lookups and
  // records create a new one (a stale pointer would be caught by ASan).
  { XMLClassInfo only("Only", "Only", "", nullptr, 0, nullptr); }
  EXPECT_EQ(XMLClassInfo::Lookup(":Only"), nullptr);
  XMLClassInfo again("Only", "Only", "", nullptr, 0, nullptr);
  EXPECT_EQ(XMLClassInfo::Lookup(":Only"), &again);
}

TEST(ClassRegistryTest, CreateObject) {
  XMLClassInfo with("T", "T", "", nullptr, 0, &Thing::Create);
  XMLClassInfo without("U", "U", "", nullptr, 0, nullptr);
  std::unique_ptr<IXMLSerializableObject> first(with.CreateObject());
  std::unique_ptr<IXMLSerializableObject> second(with.CreateObject());
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<Thing*>(first.get()), nullptr);
  EXPECT_EQ(without.CreateObject(), nullptr);
}

}  // namespace
}  // namespace veltro
