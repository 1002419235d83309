// Creating and releasing readers through the factories.
#include <tinyxml.h>

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fifo.h"
#include "tests/support/test_server.h"
#include "tests/xml/reader_test_util.h"

namespace veltro {
namespace {

using loomwire_test::ErrorOf;
using loomwire_test::FileReaderFor;
using loomwire_test::MakeFifo;
using loomwire_test::Reader;
using loomwire_test::ReaderFor;
using loomwire_test::ReturnsPromptly;
using loomwire_test::TempDir;
using loomwire_test::U8;
using loomwire_test::WriteFileText;
using utils::veltro_ustring;

// A file that can't be opened or parsed yields a null reader, so a caller has no reader to ask for
// error details; contrast the buffer factory, tested below.
TEST(ReaderFactories, FileReaderIsNullForMissingOrMalformedFiles) {
  TempDir dir;
  // Cookie is never closed, so the end tag of CookieJar doesn't match the open element.
  WriteFileText(dir.File("bad.xml"), "<CookieJar><Cookie></CookieJar>");
  WriteFileText(dir.File("empty.xml"), "");
  WriteFileText(dir.File("good.xml"),
                "<CookieJar><Cookie name='a'/></CookieJar>\n");
  EXPECT_EQ(FileReaderFor(dir.File("missing.xml")), nullptr);
  EXPECT_EQ(FileReaderFor(dir.File("bad.xml")), nullptr);
  EXPECT_EQ(FileReaderFor(dir.File("empty.xml")), nullptr);
  EXPECT_EQ(FileReaderFor(dir.path()), nullptr);  // a folder
  EXPECT_EQ(FileReaderFor("/dev/null"), nullptr);
  EXPECT_EQ(FileReaderFor(""), nullptr);
  // A FIFO with no writer: a blocking open would wait for ever.
  ASSERT_TRUE(MakeFifo(dir.File("fifo")));
  EXPECT_TRUE(ReturnsPromptly(dir.File("fifo"), [&] {
    EXPECT_EQ(FileReaderFor(dir.File("fifo")), nullptr);
  }));

  // The second argument makes no difference here: empty or "x", the same file opens without errors
  // and reads the same.
  for (const veltro_ustring& second :
       {veltro_ustring(), veltro_ustring(u"x")}) {
    Reader reader(Get_IXMLInput(veltro_ustring(dir.File("good.xml")), second));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ErrorOf(reader).count, 0u);
    // Nodes are entered from the outside in, since ReadAttribute works on the element entered
    // last.
    ASSERT_TRUE(reader->BeginNode(u"CookieJar"));
    ASSERT_TRUE(reader->BeginNode(u"Cookie"));
    veltro_ustring name;
    EXPECT_TRUE(reader->ReadAttribute(u"name", name));
    EXPECT_EQ(U8(name), "a");
  }
  EXPECT_EQ(Get_IXMLInput(veltro_ustring(dir.File("missing.xml")), u"x"),
            nullptr);
}

TEST(ReaderFactories, FilesReadLikeTinyXmlLoadFile) {
  // Line ends become LF (CR LF and lone CR alike) and the text ends at the
  // first zero byte, as TinyXML's own file loading does.
  TempDir dir;
  // The explicit length of 30 keeps the zero byte, where a plain literal would stop: 26 bytes of
  // markup, the zero, then "<ju".
  const std::string text =
      std::string("<r>\r\n<v>a\r\nb\rc\n\rd</v>\r</r>\0<junk", 30);
  const std::string path = dir.File("lines.xml");
  WriteFileText(path, text);
  auto reader = FileReaderFor(path);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->BeginNode(u"r"));
  veltro_ustring value;
  ASSERT_TRUE(reader->ReadValue(u"v", value));
  TiXmlDocument reference;
  ASSERT_TRUE(reference.LoadFile(path.c_str()));
  // TinyXML loads the same file as a reference; the literal below also catches both going wrong
  // alike.
  EXPECT_EQ(U8(value), reference.RootElement()->FirstChildElement()->GetText());
  // CR LF gives one LF, but LF CR counts as two line ends, hence the empty line before "d".
  EXPECT_EQ(U8(value), "a\nb\nc\n\nd");
}

TEST(ReaderFactories, BufferReaderAlwaysGivesAReaderAndSetsTheCLocale) {
  // Starting from a locale other than "C" makes the reset visible; the test needs C.utf8
  // installed.
  ASSERT_NE(std::setlocale(LC_ALL, "C.utf8"), nullptr);
  auto reader = ReaderFor("<r><unclosed></r>");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ErrorOf(reader).count, 1u);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

  // The file reader leaves the locale alone.
  TempDir dir;
  WriteFileText(dir.File("a.xml"), "<a/>");
  // Set again, because creating the buffer reader left the locale at "C".
  ASSERT_NE(std::setlocale(LC_ALL, "C.utf8"), nullptr);
  EXPECT_NE(FileReaderFor(dir.File("a.xml")), nullptr);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.utf8");
  // The locale belongs to the whole process, so it is put back for later tests.
  std::setlocale(LC_ALL, "C");
}

TEST(ReaderFactories, ReaderIsAlsoItsErrorInterface) {
  auto reader = ReaderFor("<a/>");
  // A cross-cast between two interfaces succeeds only if the object implements both; `reader`
  // keeps ownership.
  IXMLError* errors = dynamic_cast<IXMLError*>(reader.get());
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(dynamic_cast<IXMLInput*>(errors), reader.get());
}

TEST(ReaderFactories, EndReleasesOnceAndClearsThePointer) {
  // Giving up smart pointer ownership leaves End_IXMLInput as the sole release, avoiding a double
  // delete.
  IXMLInput* reader = ReaderFor("<a/>").release();
  End_IXMLInput(&reader);
  EXPECT_EQ(reader, nullptr);
  End_IXMLInput(&reader);  // a second release does nothing
  End_IXMLInput(nullptr);
}

}  // namespace
}  // namespace veltro
