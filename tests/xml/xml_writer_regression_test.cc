// Faults found by fuzzing the XML writer and reader together, kept as
// fixtures.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/test_server.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace veltro {
namespace {

using utils::veltro_ustring;

// TinyXML drops a text node made only of white space (and of U+FEFF,
// U+FFFE, U+FFFF, which it skips like white space) when it parses, so a
// value of " " came back as nothing. The writer now writes such texts as
// CDATA; every kind of text the writer makes reads back whole, on one line
// (stream) and indented (file).
TEST(XmlWriterRegression, WhiteSpaceOnlyTextsReadBack) {
  const char16_t* const kTexts[] = {u" ",      u"\t",       u"\n\n",  u"  \t  ",
                                    u"\uFEFF", u" \uFFFF ", u"\uFFFE"};
  loomwire_test::TempDir dir;
  for (const bool to_file : {false, true}) {
    for (const char16_t* text : kTexts) {
      SCOPED_TRACE(testing::Message() << (to_file ? "file" : "stream") << " '"
                                      << veltro_ustring(text).utf8() << "'");
      std::ostringstream stream;
      const veltro_ustring path(dir.File("doc.xml"));
      IXMLOutput* out = to_file ? Get_IXMLOutput(path, u"Root", u"", u"")
                                : Get_IXMLOutput(&stream, u"Root", u"", u"");
      out->WriteValue(u"value", veltro_ustring(text));
      out->BeginNode(u"node", veltro_ustring(text));
      out->EndNode(u"node");
      out->BeginNode(u"current");
      out->WriteCurrentValue(veltro_ustring(text));
      out->EndNode(u"current");
      out->EndNode(u"Root");
      End_IXMLOutput(&out);

      const std::string written = stream.str();
      IXMLInput* in =
          to_file ? Get_IXMLInput(path)
                  : Get_IXMLInput(
                        reinterpret_cast<const unsigned char*>(written.data()),
                        static_cast<int>(written.size()));
      ASSERT_NE(in, nullptr);
      ASSERT_TRUE(in->BeginNode(u"Root"));
      veltro_ustring value;
      EXPECT_TRUE(in->ReadValue(u"value", value));
      EXPECT_EQ(value, veltro_ustring(text));
      EXPECT_TRUE(in->ReadValue(u"node", value));
      EXPECT_EQ(value, veltro_ustring(text));
      ASSERT_TRUE(in->BeginNode(u"current"));
      EXPECT_TRUE(in->ReadCurrentValue(value));
      EXPECT_EQ(value, veltro_ustring(text));
      in->EndNode(u"current");
      in->EndNode(u"Root");
      End_IXMLInput(&in);
    }
  }
}

}  // namespace
}  // namespace veltro
