// Records of static storage duration register before main, in whatever
// order their translation units are initialized, and unregister at exit.
#include "gtest/gtest.h"
#include "loomwire/xml/class_registry.h"

namespace veltro {
namespace {

XMLClassInfo g_first("First", "First", "urn:s", nullptr, 1, nullptr);
XMLClassInfo g_second("Second", "Second", "urn:s", &g_first, 2, nullptr);

TEST(ClassRegistryStaticTest, RegisteredBeforeMain) {
  EXPECT_EQ(XMLClassInfo::Lookup("urn:s:First"), &g_first);
  EXPECT_EQ(XMLClassInfo::Lookup("urn:s:Second"), &g_second);
  {
    XMLClassInfo local("Local", "Local", "", nullptr, 0, nullptr);
    EXPECT_EQ(XMLClassInfo::Lookup(":Local"), &local);
  }
  // A record going away leaves the others registered.
  EXPECT_EQ(XMLClassInfo::Lookup(":Local"), nullptr);
  EXPECT_EQ(XMLClassInfo::Lookup("urn:s:First"), &g_first);
}

}  // namespace
}  // namespace veltro
