// TinyXML's white-space condensing is process-wide: on by default, switched
// off for good by the first file reader. Its own test program, so that no
// other test has created a file reader before.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"
#include "tests/xml/reader_test_util.h"

namespace veltro {
namespace {

using loomwire_test::FileReaderFor;
using loomwire_test::ReaderFor;
using loomwire_test::TempDir;
using loomwire_test::U8;
using utils::veltro_ustring;

std::string TextOf(const std::string& document) {
  auto reader = ReaderFor(document);
  veltro_ustring value;
  if (!reader->BeginNode(u"r") || !reader->ReadValue(u"v", value))
    return "<unread>";
  return U8(value);
}

TEST(ReaderWhiteSpace, BufferTextIsCondensedUntilAFileReaderWasCreated) {
  const std::string document = "<r><v>  two  spaces\n here  </v></r>";
  EXPECT_EQ(TextOf(document), "two spaces here");
  TempDir dir;
  // Even a failed file reader switches condensing off.
  EXPECT_EQ(FileReaderFor(dir.File("missing.xml")), nullptr);
  EXPECT_EQ(TextOf(document), "  two  spaces\n here  ");
}

}  // namespace
}  // namespace veltro
