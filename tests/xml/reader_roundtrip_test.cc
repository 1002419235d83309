// Documents written by the writer read back to the values written: every
// value type from every destination, names with namespaces, and objects.
#include <climits>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"
#include "tests/xml/reader_test_util.h"
#include "loomwire/xml/class_registry.h"

namespace veltro {
namespace {

using loomwire_test::FileReaderFor;
using loomwire_test::Reader;
using loomwire_test::ReaderFor;
using loomwire_test::TempDir;
using loomwire_test::U8;
using utils::veltro_ustring;

// Writes one <n> element per value (the value as attribute, as value element
// and as the text of a child) to a file and reads each back from all three.
template <typename T>
void ExpectRoundTrip(const std::vector<T>& values) {
  TempDir dir;
  const veltro_ustring path(dir.File("values.xml"));
  IXMLOutput* writer = Get_IXMLOutput(path, u"Root", u"", u"");
  // For T = bool the range is a std::vector<bool>, whose const iterators yield bools by value; the
  // const reference binds to that temporary, so the helper serves bool too.
  for (const T& value : values) {
    writer->BeginNode(u"n");
    writer->WriteAttribute(u"a", value);
    writer->WriteValue(u"v", value);
    writer->BeginNode(u"c");
    writer->WriteCurrentValue(value);
    writer->EndNode(u"c");
    writer->EndNode(u"n");
  }
  // The reader below opens the same path, so the writer has to be ended first.
  End_IXMLOutput(&writer);

  Reader reader = FileReaderFor(path.utf8());
  // A null reader would be dereferenced below, so this stops the helper instead of just recording
  // a failure. ASSERT returns from this function alone: the calling test goes on with its next
  // type.
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->BeginNode(u"Root"));
  // Enters the first n; later ones are reached by the NextSibling call at the end of the loop.
  ASSERT_TRUE(reader->BeginNode(u"n"));
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    // Value-initialised, so after a failed read the comparisons below see a zero value and not an
    // indeterminate one.
    T from_attribute{}, from_value{}, from_text{};
    EXPECT_TRUE(reader->ReadAttribute(u"a", from_attribute));
    EXPECT_TRUE(reader->ReadValue(u"v", from_value));
    ASSERT_TRUE(reader->BeginNode(u"c"));
    EXPECT_TRUE(reader->ReadCurrentValue(from_text));
    // Back to n, because the next step must move from n to its sibling and not from c.
    reader->EndNode(u"c");
    EXPECT_EQ(from_attribute, values[i]);
    EXPECT_EQ(from_value, values[i]);
    EXPECT_EQ(from_text, values[i]);
    // The move to the next element is itself checked. With four values it must succeed after
    // indices 0 to 2 and fail after 3, so the file holds as many n elements as there are values.
    EXPECT_EQ(reader->NextSibling(), i + 1 < values.size());
  }
}

TEST(ReaderRoundTrip, IntegerTypesAtTheirLimits) {
  ExpectRoundTrip<int>({0, -5, INT_MIN, INT_MAX});
  ExpectRoundTrip<unsigned int>({0, 7, UINT_MAX});
  ExpectRoundTrip<long>({0, LONG_MIN, LONG_MAX});
  ExpectRoundTrip<unsigned long>({0, ULONG_MAX});
  ExpectRoundTrip<short>({0, -300, SHRT_MIN, SHRT_MAX});
  ExpectRoundTrip<unsigned short>({0, USHRT_MAX});
  // The reader scans a char as a number, so 'A' has to travel as 65. Where char is signed, the
  // cast 0xFF is -1.
  ExpectRoundTrip<char>({0, 'A', CHAR_MIN, CHAR_MAX, static_cast<char>(0xFF)});
  ExpectRoundTrip<unsigned char>({0, 200, UCHAR_MAX});
  ExpectRoundTrip<bool>({true, false});
}

// EXPECT_EQ compares exactly. A value such as 1.0 / 3 would not fit here: cut to 13 digits it is
// 0.3333333333333, which reads back as a different double.
TEST(ReaderRoundTrip, FloatingPointWithinTheWrittenDigits) {
  // The writer keeps 13 significant digits of a double and 7 of a float;
  // values with no more come back exactly.
  ExpectRoundTrip<double>({0.0, 0.1, -2.5e-300, 1e20, 123456.789,
                           1234567890123.0,
                           std::numeric_limits<double>::infinity()});
  ExpectRoundTrip<float>({0.0f, 0.1f, -1.5f, 1e-7f, 3.4e38f, 1234567.0f});
}

TEST(ReaderRoundTrip, StringsKeepMarkupCharactersAndWhiteSpace) {
  // The runs of blanks survive because the helper reads from a file: creating a file reader
  // switches off TinyXML's white-space condensing for the process. The last string holds U+1F600,
  // two UTF-16 units that must stay paired.
  ExpectRoundTrip<veltro_ustring>({
      u"plain",
      u"a < b & c > d \"quoted\" 'single'",
      u"tab\tline\nfeed\rreturn",
      u"  leading and trailing  ",
      u"caf\u00e9 \u20ac \U0001F600",
  });
  // Strings that older writers escaped twice are repaired on reading, so a
  // genuine "&lt;" comes back as '<'.
  TempDir dir;
  const veltro_ustring path(dir.File("lt.xml"));
  IXMLOutput* writer = Get_IXMLOutput(path, u"Root", u"", u"");
  // The value is wrapped in veltro_ustring because a bare u"" literal is a char16_t pointer, which
  // overload resolution converts to bool in preference to a user-defined string type.
  writer->WriteValue(u"v", veltro_ustring(u"x &lt; y"));
  writer->WriteValue(u"empty", veltro_ustring());
  End_IXMLOutput(&writer);
  Reader reader = FileReaderFor(path.utf8());
  ASSERT_TRUE(reader->BeginNode(u"Root"));
  veltro_ustring value;
  EXPECT_TRUE(reader->ReadValue(u"v", value));
  EXPECT_EQ(U8(value), "x < y");
  // The variable still holds "x < y" from the read before, so the comparison with "" shows that an
  // empty element overwrites it.
  EXPECT_TRUE(reader->ReadValue(u"empty", value));
  EXPECT_EQ(U8(value), "");
}

TEST(ReaderRoundTrip, BytesIdentifiersDateTimesAndValuedElements) {
  std::vector<unsigned char> every_byte;
  // The counter is an int because an unsigned char wraps from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b)
    every_byte.push_back(static_cast<unsigned char>(b));
  const std::vector<std::vector<unsigned char>> byte_values = {
      {}, {0}, {1, 2, 255}, every_byte};

  std::ostringstream out;
  IXMLOutput* writer = Get_IXMLOutput(&out, u"Root", u"", u"");
  for (std::size_t i = 0; i < byte_values.size(); ++i)
    writer->WriteValue(veltro_ustring("bytes" + std::to_string(i)),
                       byte_values[i]);
  // Root already has child elements at this point; reading ref back from Root below shows that an
  // attribute can still be added then.
  writer->WriteIDAttribute(u"ref", ULONG_MAX);
  writer->WriteValue(u"when", veltro_ustring(u"2009-05-01T10:20:30"));
  // The type of the second argument picks the BeginNode overload, so the five elements from here
  // on cover string, double, long, unsigned long and bool.
  writer->BeginNode(u"s", veltro_ustring(u"text"));
  writer->EndNode(u"s");
  writer->BeginNode(u"d", -0.5);
  writer->EndNode(u"d");
  writer->BeginNode(u"l", LONG_MIN);
  writer->EndNode(u"l");
  writer->BeginNode(u"u", ULONG_MAX);
  writer->EndNode(u"u");
  writer->BeginNode(u"b", true);
  writer->EndNode(u"b");
  End_IXMLOutput(&writer);

  Reader reader = ReaderFor(out.str());
  ASSERT_TRUE(reader->BeginNode(u"Root"));
  for (std::size_t i = 0; i < byte_values.size(); ++i) {
    // Declared inside the loop because reading bytes appends to the vector; one shared by the
    // rounds would pile up earlier results.
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(
        reader->ReadValue(veltro_ustring("bytes" + std::to_string(i)), bytes));
    EXPECT_EQ(bytes, byte_values[i]);
  }
  unsigned long id = 0;
  EXPECT_TRUE(reader->ReadIDAttribute(u"ref", id));
  EXPECT_EQ(id, ULONG_MAX);
  veltro_ustring when;
  EXPECT_TRUE(reader->ReadDateTimeValue(u"when", when));
  EXPECT_EQ(U8(when), "2009-05-01T10:20:30");

  veltro_ustring text;
  double d = 0;
  long l = 0;
  unsigned long u = 0;
  bool b = false;
  ASSERT_TRUE(reader->BeginNode(u"s"));
  EXPECT_TRUE(reader->ReadCurrentValue(text));
  // Just s is entered with BeginNode. The others are reached sideways from it, so the reads follow
  // the order of writing.
  ASSERT_TRUE(reader->NextSibling(u"d"));
  EXPECT_TRUE(reader->ReadCurrentValue(d));
  ASSERT_TRUE(reader->NextSibling(u"l"));
  EXPECT_TRUE(reader->ReadCurrentValue(l));
  ASSERT_TRUE(reader->NextSibling(u"u"));
  EXPECT_TRUE(reader->ReadCurrentValue(u));
  ASSERT_TRUE(reader->NextSibling(u"b"));
  EXPECT_TRUE(reader->ReadCurrentValue(b));
  EXPECT_EQ(U8(text), "text");
  EXPECT_EQ(d, -0.5);
  EXPECT_EQ(l, LONG_MIN);
  EXPECT_EQ(u, ULONG_MAX);
  EXPECT_TRUE(b);
}

TEST(ReaderRoundTrip, ExpandedNamesThroughWrittenPrefixes) {
  // The writer declares the namespaces it meets and generates prefixes;
  // the reader finds everything again by expanded name.
  std::ostringstream out;
  // Names elsewhere in this test are the namespace, a colon and the local name: Root in namespace
  // urn:a is looked up below as urn:a:Root.
  IXMLOutput* writer = Get_IXMLOutput(&out, u"Root", u"urn:a", u"p");
  writer->BeginNode(u"urn:a:Item");
  writer->WriteAttribute(u"urn:c:attr", 1);
  // Same namespace as the root, but under the XML namespace rules a default declaration does not
  // cover attributes, so this name needs a prefix.
  writer->WriteAttribute(u"urn:a:own", 2);
  writer->BeginNode(u"urn:b:X");
  writer->WriteValue(u"urn:b:count", 3);
  writer->EndNode(u"urn:b:X");
  writer->EndNode(u"urn:a:Item");
  writer->BeginNode(u"Plain");
  writer->EndNode(u"Plain");
  End_IXMLOutput(&writer);

  Reader reader = ReaderFor(out.str());
  ASSERT_TRUE(reader->BeginNode(u"urn:a:Root")) << out.str();
  ASSERT_TRUE(reader->BeginNode(u"urn:a:Item"));
  int attr = 0, own = 0, count = 0;
  EXPECT_TRUE(reader->ReadAttribute(u"urn:c:attr", attr));
  EXPECT_TRUE(reader->ReadAttribute(u"urn:a:own", own));
  ASSERT_TRUE(reader->BeginNode(u"urn:b:X"));
  EXPECT_TRUE(reader->ReadValue(u"urn:b:count", count));
  veltro_ustring name;
  EXPECT_TRUE(reader->GetCurrentNodeName(name));
  EXPECT_EQ(U8(name), "urn:b:X");
  reader->EndNode(u"urn:b:X");
  reader->EndNode(u"urn:a:Item");
  // An unqualified name under the default namespace expands into it.
  ASSERT_TRUE(reader->BeginNode(u"Plain"));
  EXPECT_TRUE(reader->GetCurrentNodeName(name));
  EXPECT_EQ(U8(name), "urn:a:Plain");
  EXPECT_EQ(attr, 1);
  EXPECT_EQ(own, 2);
  EXPECT_EQ(count, 3);
}

// An object graph: a shelf holding books, each written as its own element.
class Book : public IXMLSerializableObject {
 public:
  static const XMLClassInfo kInfo;
  const XMLClassInfo* GetClassInfo() override { return &kInfo; }
  // Write and Read must agree on names and places: title is an unqualified attribute, pages a
  // child element in urn:lib.
  bool Write(IXMLOutput* out) override {
    out->WriteAttribute(u"title", title);
    out->WriteValue(u"urn:lib:pages", pages);
    return true;
  }
  bool Read(IXMLInput* in) override {
    // If title is missing, && ends the read before pages is looked at, and pages keeps its old
    // value.
    return in->ReadAttribute(u"title", title) &&
           in->ReadValue(u"urn:lib:pages", pages);
  }
  veltro_ustring title;
  int pages = 0;
};
// The cast fixes the lambda's return type, which would otherwise be deduced as Book*. The new
// object belongs to whoever asked for the read, which is why the test below deletes what it gets.
const XMLClassInfo Book::kInfo("Book", "Book", "urn:lib", nullptr, 1, [] {
  return static_cast<IXMLSerializableObject*>(new Book);
});

TEST(ReaderRoundTrip, ObjectsWrittenAndReadByType) {
  std::vector<Book> books(3);
  for (int i = 0; i < 3; ++i) {
    // The & and the angle brackets make the object's attribute depend on escaping too.
    books[i].title =
        veltro_ustring("Volume " + std::to_string(i) + " & <more>");
    books[i].pages = 100 + i;
  }
  TempDir dir;
  const veltro_ustring path(dir.File("shelf.xml"));
  IXMLOutput* writer = Get_IXMLOutput(path, u"Shelf", u"", u"");
  for (Book& book : books) {
    writer->BeginNode(u"slot");
    EXPECT_TRUE(writer->Write(&book));
    writer->EndNode(u"slot");
  }
  End_IXMLOutput(&writer);

  Reader reader = FileReaderFor(path.utf8());
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->BeginNode(u"Shelf"));
  ASSERT_TRUE(reader->BeginNode(u"slot"));
  int i = 0;
  // The first slot is already entered, so the body runs before the first move. ReadByType has to
  // leave the reader on slot, since NextSibling continues from there.
  do {
    IXMLSerializableObject* object = nullptr;
    ASSERT_TRUE(reader->ReadByType(&object));
    // ReadByType was told no class, so the cast checks that it really created a Book.
    Book* book = dynamic_cast<Book*>(object);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->title, books[i].title);
    EXPECT_EQ(book->pages, books[i].pages);
    delete object;
    ++i;
  } while (reader->NextSibling(u"slot"));
  // Guards against a loop that ends early: comparing the books it did reach would not show that.
  EXPECT_EQ(i, 3);

  // The same elements read into given objects and from the class record.
  reader->EndNode(u"slot");
  // Leaving the last slot puts the reader back in Shelf, so this finds the first slot again, whose
  // book has 100 + 0 pages.
  ASSERT_TRUE(reader->BeginNode(u"slot"));
  Book given;
  EXPECT_TRUE(reader->Read(&given));
  EXPECT_EQ(given.pages, 100);
  IXMLSerializableObject* created = nullptr;
  // Reads the same book a second time, which works because the read before left the reader on
  // slot.
  EXPECT_TRUE(reader->Read(&created, &Book::kInfo));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(static_cast<Book*>(created)->pages, 100);
  delete created;
}

}  // namespace
}  // namespace veltro
