// Documents written with namespaces and read back by the reader: every
// element and attribute must come back in the namespace it was written
// with, also where the caller's own prefixes, or its inner declarations,
// meet the prefixes the writer generates.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/xml/reader_test_util.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace veltro {
namespace {

using loomwire_test::ReaderFor;
using loomwire_test::U8;
using utils::veltro_ustring;

// Writes through the writer and keeps, in document order, what each element
// was written as: its expanded name, its depth and its attributes (each with
// a value of its own, so an attribute read under the wrong name shows).
class Recorder {
 public:
  struct Attribute {
    veltro_ustring name, value;
  };
  struct Element {
    veltro_ustring name;
    int depth;
    std::vector<Attribute> attributes;
  };

  Recorder(IXMLOutput* writer, const veltro_ustring& root)
      : writer_(writer), elements_{{root, 0, {}}} {}

  void Open(const char16_t* name) {
    ASSERT_TRUE(writer_->BeginNode(name));
    open_.push_back(elements_.size());
    elements_.push_back({name, static_cast<int>(open_.size()), {}});
  }
  void Close() {
    writer_->EndNode(u"");
    open_.pop_back();
  }
  void Attr(const char16_t* name) {
    const veltro_ustring value(std::to_string(++values_));
    writer_->WriteAttribute(name, value);
    elements_[open_.empty() ? 0 : open_.back()].attributes.push_back(
        {name, value});
  }
  void Declare(const char16_t* uri, const char16_t* prefix) {
    EXPECT_EQ(writer_->WriteNameSpace(uri, prefix), veltro_ustring(prefix));
  }

  const std::vector<Element>& elements() const { return elements_; }

 private:
  IXMLOutput* writer_;
  std::vector<Element> elements_;
  std::vector<std::size_t> open_;
  int values_ = 0;
};

// Walks the element the reader has entered and everything below it,
// comparing with the record.
void Check(IXMLInput* in,
           const std::vector<Recorder::Element>& expected,
           std::size_t& next,
           int depth) {
  ASSERT_LT(next, expected.size()) << "more elements than were written";
  const Recorder::Element& e = expected[next++];
  veltro_ustring name;
  ASSERT_TRUE(in->GetCurrentNodeName(name));
  EXPECT_EQ(U8(name), U8(e.name));
  EXPECT_EQ(depth, e.depth) << U8(e.name);
  for (const Recorder::Attribute& a : e.attributes) {
    veltro_ustring value;
    EXPECT_TRUE(in->ReadAttribute(a.name, value)) << U8(a.name);
    EXPECT_EQ(U8(value), U8(a.value)) << U8(a.name);
  }
  if (in->BeginFirstChild()) {
    do {
      Check(in, expected, next, depth + 1);
    } while (in->NextSibling());
    in->EndNode(u"");
  }
}

struct Case {
  const char* label;
  const char16_t* root_ns;
  const char16_t* root_prefix;
  std::function<void(Recorder&)> build;
};

// Writes the case's document to a string and checks it with the reader.
void ExpectReadsBack(const Case& c) {
  SCOPED_TRACE(c.label);
  std::ostringstream stream;
  IXMLOutput* out = Get_IXMLOutput(&stream, u"Root", c.root_ns, c.root_prefix);
  const veltro_ustring root_ns(c.root_ns);
  Recorder recorder(out, root_ns.empty() ? veltro_ustring(u"Root")
                                         : root_ns + u":" + u"Root");
  c.build(recorder);
  End_IXMLOutput(&out);
  const std::string text = stream.str();
  SCOPED_TRACE(text);

  auto in = ReaderFor(text);
  ASSERT_TRUE(in->BeginNode(recorder.elements()[0].name));
  std::size_t next = 0;
  Check(in.get(), recorder.elements(), next, 0);
  EXPECT_EQ(next, recorder.elements().size());
}

TEST(WriterNamespaceTest, EveryNameReadsBackInItsNamespace) {
  const Case cases[] = {
      {"caller's n0 meets the first generated prefix", u"", u"",
       [](Recorder& r) {
         r.Declare(u"urn:x", u"n0");
         r.Open(u"urn:x:A");
         r.Close();
         r.Open(u"urn:y:B");  // must not redeclare n0 on the root
         r.Close();
         r.Open(u"urn:x:C");
         r.Close();
       }},
      {"root prefix n0 meets the first generated prefix", u"urn:r", u"n0",
       [](Recorder& r) {
         r.Open(u"urn:y:A");
         r.Close();
         r.Open(u"urn:r:B");
         r.Close();
       }},
      {"caller's n1 meets a later generated prefix", u"", u"",
       [](Recorder& r) {
         r.Open(u"urn:a:A");  // n0, generated
         r.Close();
         r.Declare(u"urn:x", u"n1");
         r.Open(u"urn:b:B");  // would be n1
         r.Close();
         r.Open(u"urn:x:C");
         r.Close();
       }},
      {"prefixes bound on outer and inner elements", u"", u"",
       [](Recorder& r) {
         r.Declare(u"urn:x", u"n0");
         r.Open(u"urn:x:Outer");
         r.Declare(u"urn:z", u"n1");
         r.Open(u"urn:z:Mid");
         r.Open(u"urn:a:Inner");  // n0 and n1 are both in force here
         r.Open(u"urn:b:Deep");
         r.Close();
         r.Open(u"urn:x:Back");
         r.Close();
         r.Close();
         r.Close();
         r.Open(u"urn:c:Sibling");  // the counter goes on from Deep's n3
         r.Close();
         r.Close();
         r.Open(u"urn:x:Last");
         r.Close();
       }},
      {"an inner element binds a generated prefix again", u"", u"",
       [](Recorder& r) {
         r.Open(u"urn:a:A");  // n0 on the root
         r.Open(u"Plain");
         r.Declare(u"urn:z", u"n0");
         r.Open(u"urn:a:B");  // n0 stands for urn:z here
         r.Close();
         r.Open(u"urn:z:C");
         r.Close();
         r.Close();
         r.Open(u"urn:a:D");
         r.Close();
         r.Close();
       }},
      {"an inner default namespace hides the root's", u"urn:r", u"",
       [](Recorder& r) {
         r.Open(u"urn:p:A");  // prefixed, so the declaration below keeps it
         r.Declare(u"urn:d", u"");
         r.Open(u"urn:r:B");  // unprefixed would be urn:d
         r.Close();
         r.Open(u"urn:d:C");
         r.Close();
         r.Close();
       }},
      {"attributes beside the caller's prefixes", u"", u"",
       [](Recorder& r) {
         r.Open(u"E");
         r.Declare(u"urn:x", u"n0");
         r.Attr(u"urn:y:a");  // declared on E itself: not as n0
         r.Attr(u"urn:x:b");
         r.Open(u"urn:x:F");
         r.Declare(u"urn:w", u"n1");
         r.Attr(u"urn:v:c");
         r.Attr(u"urn:w:d");
         r.Attr(u"urn:y:e");
         r.Close();
         r.Close();
       }},
  };
  for (const Case& c : cases)
    ExpectReadsBack(c);
}

// The generated prefixes stay the writer's own "n<number>", and a number
// passed over for a caller's prefix is not taken later either.
TEST(WriterNamespaceTest, GeneratedPrefixSkipsPrefixesInScope) {
  std::ostringstream stream;
  IXMLOutput* out = Get_IXMLOutput(&stream, u"Root", u"", u"");
  out->WriteNameSpace(u"urn:x", u"n0");
  out->WriteNameSpace(u"urn:x2", u"n2");
  out->BeginNode(u"urn:a:A");
  out->EndNode(u"");
  out->BeginNode(u"urn:b:B");
  out->EndNode(u"");
  out->BeginNode(u"urn:c:C");
  out->EndNode(u"");
  End_IXMLOutput(&out);
  EXPECT_EQ(stream.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<Root xmlns:n0=\"urn:x\" xmlns:n2=\"urn:x2\" xmlns:n1=\"urn:a\" "
            "xmlns:n3=\"urn:b\" xmlns:n4=\"urn:c\">"
            "<n1:A /><n3:B /><n4:C /></Root>");
}

}  // namespace
}  // namespace veltro
