// The writer's output, compared byte for byte: root forms, prefixes,
// escaping, the text form of every value type, objects and file layout.
#include <tinyxml.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_server.h"
#include "loomwire/xml/class_registry.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"
#include "loomwire/xml/xml_output.h"

namespace veltro {
namespace {

using utils::veltro_ustring;

// Each case drives an IXMLOutput from the Get_IXMLOutput factory, ends it with End_IXMLOutput and
// compares the whole printed document, which opens with this declaration. Many go through Stream,
// which creates the writer, lets a lambda fill it, releases it and returns the text. The rest hold
// the writer themselves, because they look at it before release, give it no stream or write to a
// file. A stream gets its text on release, so the order is create, write, release, compare. Later
// cases cover the text forms of values, serializable objects and the indented file layout.
const std::string kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>";

// Runs `build` on a stream-mode writer and returns what releasing it
// printed.
template <typename Build>
std::string Stream(const veltro_ustring& root,
                   const veltro_ustring& ns,
                   const veltro_ustring& prefix,
                   Build build) {
  // Declared before the writer and read after its release: the writer prints into this stream when
  // it ends, so the stream must still be alive then.
  std::ostringstream out;
  IXMLOutput* writer = Get_IXMLOutput(&out, root, ns, prefix);
  build(*writer);
  // Takes the address of the pointer so that it can also reset it to null, which the next line
  // checks. Reading out.str() before this call would miss the document.
  End_IXMLOutput(&writer);
  EXPECT_EQ(writer, nullptr);
  return out.str();
}

// Shorthand for cases where the root does not matter: the root is a plain Root without namespace
// or prefix. The lambda is passed by value, so one that has to change locals of the test must
// capture them by reference.
template <typename Build>
std::string Stream(Build build) {
  return Stream(u"Root", u"", u"", build);
}

TEST(XmlOutputTest, RootForms) {
  // With both namespace and prefix, the root declares the namespace twice, once as the default and
  // once under the prefix, and uses the prefix itself. With an empty prefix only the default
  // declaration remains.
  struct {
    const char16_t* ns;
    const char16_t* prefix;
    const char* root;
  } cases[] = {
      {u"urn:a", u"p", "<p:Root xmlns=\"urn:a\" xmlns:p=\"urn:a\" />"},
      {u"urn:a", u"", "<Root xmlns=\"urn:a\" />"},
      {u"", u"", "<Root />"},
      // A prefix without namespace only names the root.
      {u"", u"p", "<p:Root />"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(Stream(u"Root", c.ns, c.prefix, [](IXMLOutput&) {}),
              kDecl + c.root);
  }
}

TEST(XmlOutputTest, GetXMLStringShowsTheDocumentSoFar) {
  std::ostringstream out;
  IXMLOutput* writer = Get_IXMLOutput(&out, u"Root", u"", u"");
  // An element with neither children nor text closes itself, with a space before the slash. Once
  // Open is added below, the same root gets a start and an end tag.
  EXPECT_EQ(writer->GetXMLString().utf8(), kDecl + "<Root />");
  writer->BeginNode(u"Open");
  // The UTF-16 character U+00E9 must come out as the two UTF-8 bytes C3 A9.
  writer->WriteCurrentValue(u"\u00e9");
  // Open elements are printed as they stand; nothing reached the stream.
  EXPECT_EQ(writer->GetXMLString().utf8(),
            kDecl + "<Root><Open>\xC3\xA9</Open></Root>");
  EXPECT_EQ(out.str(), "");
  writer->EndNode(u"Open");
  End_IXMLOutput(&writer);
  EXPECT_EQ(out.str(), kDecl + "<Root><Open>\xC3\xA9</Open></Root>");
  End_IXMLOutput(&writer);  // Already null: nothing happens.
  End_IXMLOutput(nullptr);
}

TEST(XmlOutputTest, NamesInTheRootNamespace) {
  EXPECT_EQ(
      Stream(u"Root", u"urn:a", u"p",
             [](IXMLOutput& w) {
               // The name splits at its last colon, since the namespace has colons of its own:
               // urn:a:Item is Item in urn:a. That namespace is already bound to p on the root, so
               // no prefix is generated.
               w.BeginNode(u"urn:a:Item");
               w.EndNode(u"urn:a:Item");
             }),
      kDecl + "<p:Root xmlns=\"urn:a\" xmlns:p=\"urn:a\"><p:Item /></p:Root>");
  EXPECT_EQ(Stream(u"Root", u"urn:a", u"",
                   [](IXMLOutput& w) {
                     // Without a root prefix urn:a is only the default namespace, so Item needs no
                     // prefix and no declaration of its own.
                     w.BeginNode(u"urn:a:Item");
                     w.EndNode(u"");
                     w.BeginNode(u"Plain");
                     w.EndNode(u"");
                   }),
            kDecl + "<Root xmlns=\"urn:a\"><Item /><Plain /></Root>");
}

// A generated prefix is declared on the parent of the element that needs it, and the counter never
// goes back. So n0 for X sits on Root and outlives X, while n1 for Z sits on X and ends with it.
// When W needs urn:c again, it gets n2 on Root, not n1.
TEST(XmlOutputTest, GeneratedPrefixesAcrossSiblingsNestingAndClosedScopes) {
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              w.BeginNode(u"urn:b:X");  // declared on the root as n0
              w.BeginNode(u"urn:c:Z");  // first use inside X: n1 on X
              w.EndNode(u"urn:c:Z");
              w.EndNode(u"urn:b:X");
              w.BeginNode(u"urn:b:Y");  // n0 is still in force
              w.EndNode(u"urn:b:Y");
              w.BeginNode(u"urn:c:W");  // X's scope is gone: next number
              w.EndNode(u"urn:c:W");
            }),
            kDecl +
                "<Root xmlns:n0=\"urn:b\" xmlns:n2=\"urn:c\">"
                "<n0:X xmlns:n1=\"urn:c\"><n1:Z /></n0:X>"
                "<n0:Y /><n2:W /></Root>");
}

// The counter moves on even where no generated prefix is printed. The empty namespace of :Local
// uses up n0 without a declaration, the attribute's namespace xml takes n1, and urn:b is left with
// n2.
TEST(XmlOutputTest, EmptyNamespaceAndXmlPrefixTakeANumberToo) {
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              w.BeginNode(u":Local");  // written unprefixed, uses n0
              w.WriteAttribute(u"xml:lang", u"en");
              w.EndNode(u"");
              w.BeginNode(u"urn:b:X");
              w.EndNode(u"");
            }),
            kDecl +
                "<Root xmlns:n2=\"urn:b\">"
                "<Local xmlns:n1=\"xml\" n1:lang=\"en\" /><n2:X /></Root>");
}

TEST(XmlOutputTest, WriteNameSpace) {
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              // The return value is the prefix that was bound. It is empty for a default
              // namespace, and also when the URI is empty, in which case nothing is declared even
              // if a prefix is given.
              EXPECT_EQ(w.WriteNameSpace(u"urn:x", u"q"), u"q");
              w.BeginNode(u"urn:x:E");
              // Called with E open, so the declaration lands on E. E keeps the prefix q it got
              // when it was opened, and only names opened afterwards, such as F, use the new
              // default.
              EXPECT_EQ(w.WriteNameSpace(u"urn:y"), u"");
              w.BeginNode(u"urn:y:F");
              EXPECT_EQ(w.WriteNameSpace(u""), u"");
              EXPECT_EQ(w.WriteNameSpace(u"", u"z"), u"");
              w.EndNode(u"");
              w.EndNode(u"");
            }),
            kDecl +
                "<Root xmlns:q=\"urn:x\"><q:E xmlns=\"urn:y\"><F /></q:E>"
                "</Root>");
}

TEST(XmlOutputTest, EndNodeClosesWhateverIsOpen) {
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              w.BeginNode(u"A");
              // The name passed to EndNode is not compared with the open element: this call closes
              // A, and the next one closes the root.
              w.EndNode(u"NotA");
              w.EndNode(u"Root");
              // Nothing is open any more: nothing more is added.
              EXPECT_FALSE(w.BeginNode(u"B"));
              // The calls from here on have no element to work on. They must leave the finished
              // document as it is, down to the extra EndNode.
              EXPECT_FALSE(w.BeginNode(u"B", 1));
              w.WriteAttribute(u"a", 1);
              w.WriteIDAttribute(u"id", 1);
              w.WriteValue(u"v", 1);
              w.WriteCurrentValue(1);
              w.WriteNameSpace(u"urn:x", u"x");
              w.EndNode(u"Root");
            }),
            kDecl + "<Root><A /></Root>");
}

TEST(XmlOutputTest, EscapingOfTextAndAttributes) {
  const std::string text = Stream([](IXMLOutput& w) {
    w.WriteAttribute(u"q", u"say \"hi\"");
    w.WriteAttribute(u"a", u"it's <&>");
    w.WriteValue(u"t", u"a<b & c\nd");
    // Were the ampersand left alone, a parser would turn this value into the letter A. Escaped as
    // &amp;#x41; it reads back as the six characters written.
    w.WriteValue(u"ref", u"&#x41;");
  });
  // A value with a double quote goes in apostrophes; every ampersand is
  // escaped, also one that looks like a character reference.
  EXPECT_EQ(text, kDecl +
                      "<Root q='say &quot;hi&quot;' a=\"it&apos;s "
                      "&lt;&amp;&gt;\"><t>a&lt;b &amp; c&#x0A;d</t>"
                      "<ref>&amp;#x41;</ref></Root>");

  // What is written is what is read back.
  TiXmlDocument doc;
  // TinyXML condenses raw white space in text by default, so a bare line break would come back as
  // a space. Written as &#x0A; it survives the round trip.
  doc.Parse(text.c_str());
  // Has to stop the test on a parse error, because the lines below dereference the root and its
  // children.
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  TiXmlElement* root = doc.RootElement();
  EXPECT_STREQ(root->Attribute("q"), "say \"hi\"");
  EXPECT_STREQ(root->Attribute("a"), "it's <&>");
  EXPECT_STREQ(root->FirstChildElement("t")->GetText(), "a<b & c\nd");
  EXPECT_STREQ(root->FirstChildElement("ref")->GetText(), "&#x41;");
}

// ---------------------------------------------------------------------------
// Text forms: every row is written to each destination of its type.

template <typename T>
constexpr bool kHasTypedBeginNode =
    std::is_same_v<T, double> || std::is_same_v<T, float> ||
    std::is_same_v<T, int> || std::is_same_v<T, long> ||
    std::is_same_v<T, unsigned long> || std::is_same_v<T, bool> ||
    std::is_same_v<T, const char*> || std::is_same_v<T, veltro_ustring>;

// Each string is a complete document, declaration included, produced by writing the same value to
// one destination. An empty node can therefore only mean that the type has no typed BeginNode.
struct TextForm {
  const char* label;
  std::string attribute, value, current, node;  // "" when not available
};

// Taking v by value makes a string literal decay to const char*, which is the type
// kHasTypedBeginNode lists. Every destination gets a writer of its own, so the four results cannot
// affect each other.
template <typename T>
TextForm WriteEverywhere(const char* label, T v) {
  TextForm f{label, {}, {}, {}, {}};
  f.attribute = Stream([&](IXMLOutput& w) { w.WriteAttribute(u"a", v); });
  f.value = Stream([&](IXMLOutput& w) { w.WriteValue(u"v", v); });
  f.current = Stream([&](IXMLOutput& w) { w.WriteCurrentValue(v); });
  // Must be if constexpr: for types such as short or unsigned int the typed BeginNode call is then
  // not instantiated at all.
  if constexpr (kHasTypedBeginNode<T>) {
    f.node = Stream([&](IXMLOutput& w) {
      EXPECT_TRUE(w.BeginNode(u"n", v));
      w.EndNode(u"n");
    });
  }
  return f;
}

// Uses expr twice, once as the value and once as its source text, so a failing row is reported by
// the expression it was written with.
#define TEXT_FORM(expr, text) \
  { WriteEverywhere(#expr, expr), text }

// Numbers switch to exponent form when they need more digits than the precision gives: 1e13 has 14
// digits against 13 for double, 1e7f has 8 against 7 for float. Small values switch below 0.0001.
// Character types print as numbers, so 'A' gives 65. The LONG_MIN and ULONG_MAX rows expect a
// 64-bit long.
TEST(XmlOutputTest, TextFormOfEveryValueType) {
  const struct {
    TextForm written;
    std::string text;
  } cases[] = {
      TEXT_FORM(0.1, "0.1"),
      // Thirteen significant digits hide the binary error of the sum.
      TEXT_FORM(0.1 + 0.2, "0.3"),
      TEXT_FORM(1.0 / 3.0, "0.3333333333333"),
      TEXT_FORM(100.0, "100"),
      TEXT_FORM(-2.5, "-2.5"),
      TEXT_FORM(1e20, "1e+20"),
      TEXT_FORM(1e13, "1e+13"),
      TEXT_FORM(0.0001, "0.0001"),
      TEXT_FORM(0.00001, "1e-05"),
      TEXT_FORM(std::numeric_limits<double>::quiet_NaN(), "nan"),
      TEXT_FORM(std::numeric_limits<double>::infinity(), "inf"),
      TEXT_FORM(-std::numeric_limits<double>::infinity(), "-inf"),
      // The float is widened to double; seven digits drop the difference.
      TEXT_FORM(0.1f, "0.1"),
      TEXT_FORM(3.14159265f, "3.141593"),
      TEXT_FORM(1e7f, "1e+07"),
      TEXT_FORM(std::numeric_limits<float>::infinity(), "inf"),
      TEXT_FORM(-5, "-5"),
      TEXT_FORM(INT_MIN, "-2147483648"),
      TEXT_FORM(4294967295u, "4294967295"),
      TEXT_FORM(LONG_MIN, "-9223372036854775808"),
      TEXT_FORM(ULONG_MAX, "18446744073709551615"),
      TEXT_FORM(static_cast<short>(-300), "-300"),
      TEXT_FORM(static_cast<unsigned short>(65535), "65535"),
      TEXT_FORM(static_cast<char>(-1), "-1"),
      TEXT_FORM('A', "65"),
      TEXT_FORM(static_cast<unsigned char>(255), "255"),
      TEXT_FORM(true, "1"),
      TEXT_FORM(false, "0"),
      TEXT_FORM("text", "text"),
      TEXT_FORM(veltro_ustring(u"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.label);
    const std::string& t = c.text;
    EXPECT_EQ(c.written.attribute, kDecl + "<Root a=\"" + t + "\" />");
    EXPECT_EQ(c.written.value, kDecl + "<Root><v>" + t + "</v></Root>");
    EXPECT_EQ(c.written.current, kDecl + "<Root>" + t + "</Root>");
    if (!c.written.node.empty()) {
      EXPECT_EQ(c.written.node, kDecl + "<Root><n>" + t + "</n></Root>");
    }
  }
}

TEST(XmlOutputTest, EmptyAndNullValues) {
  // A typed variable, not a literal, so these calls pick the const char* overloads. The bare
  // nullptr is covered separately below.
  const char* null_text = nullptr;
  EXPECT_EQ(Stream([&](IXMLOutput& w) {
              // WriteValue leaves an empty text node, which prints a start and an end tag.
              // BeginNode with an empty value adds no text, so Node closes itself.
              w.WriteValue(u"Name", u"");
              w.WriteValue(u"Null", null_text);
              w.WriteRawValue(u"Raw", u"");
              EXPECT_TRUE(w.BeginNode(u"Node", u""));
              w.EndNode(u"Node");
              // A null value opens nothing and returns false, so no EndNode may follow: it would
              // close Root instead. A null attribute value is likewise left out altogether.
              EXPECT_FALSE(w.BeginNode(u"Never", null_text));
              w.WriteAttribute(u"never", null_text);
              w.BeginNode(u"Text");
              w.WriteCurrentValue(null_text);  // an empty text node
              w.EndNode(u"Text");
            }),
            kDecl +
                "<Root><Name></Name><Null></Null><Raw></Raw><Node />"
                "<Text></Text></Root>");
  // A null literal is the null character string, as it would be without
  // the UTF-16 overloads.
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              w.WriteValue(u"Null", nullptr);
              EXPECT_FALSE(w.BeginNode(u"Never", nullptr));
              w.WriteAttribute(u"never", nullptr);
              w.BeginNode(u"Text");
              w.WriteCurrentValue(nullptr);
              w.EndNode(u"Text");
            }),
            kDecl + "<Root><Null></Null><Text></Text></Root>");
}

TEST(XmlOutputTest, ByteVectors) {
  std::vector<unsigned char> all;
  std::string all_text;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<unsigned char>(i));
    // The comma goes before every number but the first, giving 0,1,2 and so on up to 255 with none
    // at either end.
    all_text += (i ? "," : "") + std::to_string(i);
  }
  EXPECT_EQ(Stream([&](IXMLOutput& w) {
              w.WriteValue(u"b", std::vector<unsigned char>{1, 2, 255});
              // One, two and three digit-lengths aside, zero matters here: it is an ordinary
              // element and does not end the list.
              w.WriteValue(u"b", std::vector<unsigned char>{0, 100, 255});
              w.WriteValue(u"b", std::vector<unsigned char>{});
              w.WriteValue(u"all", all);
            }),
            kDecl + "<Root><b>1,2,255</b><b>0,100,255</b><b></b><all>" +
                all_text + "</all></Root>");
}

TEST(XmlOutputTest, AttributesIdentifiersAndText) {
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              w.WriteAttribute(u"a", 1);
              w.WriteIDAttribute(u"ref", 7);
              w.WriteRawAttribute(u"raw", u"r");
              // Writing an attribute again replaces its value in place: a was 1 and becomes last,
              // still ahead of ref and raw.
              w.WriteAttribute(u"a", u"last");  // keeps its first position
              w.WriteIDAttribute(u"max", ULONG_MAX);
              w.BeginNode(u"x");
              // Two text writes in a row join to ab without a separator.
              w.WriteCurrentValue(u"a");
              w.WriteRawCurrentValue(u"b");
              // Attributes can still be added after text. Their namespace is declared on the
              // element that carries them, unlike an element's own, which goes on its parent.
              w.WriteAttribute(u"urn:x:attr", 2);  // declared right here
              w.EndNode(u"x");
            }),
            kDecl +
                "<Root a=\"last\" ref=\"id7\" raw=\"r\" "
                "max=\"id18446744073709551615\">"
                "<x xmlns:n0=\"urn:x\" n0:attr=\"2\">ab</x></Root>");
}

TEST(XmlOutputTest, ManyDistinctNames) {
  // More names than any small lookup structure holds, some non-ASCII,
  // revisited after others came in between.
  std::string expected_attributes, expected_children;
  const std::string text = Stream([&](IXMLOutput& w) {
    // The first round creates a0 to a39, the second overwrites them: a5 is written as 5 and then
    // as 105. A lookup that missed an existing name would show up as a duplicate or a stale value.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 40; ++i) {
        const std::string name = "a" + std::to_string(i);
        w.WriteAttribute(veltro_ustring(name), round * 100 + i);
        // Only second-round values are expected, in the order of the first round, which is the
        // same.
        if (round == 1)
          expected_attributes +=
              " " + name + "=\"" + std::to_string(100 + i) + "\"";
      }
    }
    for (int i = 0; i < 40; ++i) {
      const std::string name = "e" + std::to_string(i) + "\xC3\xA9";
      w.WriteValue(veltro_ustring(name), i);
      expected_children +=
          "<" + name + ">" + std::to_string(i) + "</" + name + ">";
    }
  });
  EXPECT_EQ(text, kDecl + "<Root" + expected_attributes + ">" +
                      expected_children + "</Root>");
}

TEST(XmlOutputTest, ValueNamesAreResolvedOnTheParent) {
  EXPECT_EQ(Stream([](IXMLOutput& w) {
              w.BeginNode(u"E");
              // WriteValue opens and closes its child by itself. The declaration of urn:v
              // therefore sits on E, the parent, and the attribute written next goes to E and not
              // to Count.
              w.WriteValue(u"urn:v:Count", 3);  // E stays current
              w.WriteAttribute(u"after", 1);
              w.EndNode(u"E");
            }),
            kDecl +
                "<Root><E xmlns:n0=\"urn:v\" after=\"1\"><n0:Count>3</n0:Count>"
                "</E></Root>");
}

TEST(XmlOutputTest, ClientValuesAndVersion) {
  // The cast gives the null a stream type, which selects the stream form of the factory over the
  // one that takes a file name.
  IXMLOutput* writer =
      Get_IXMLOutput(static_cast<std::ostream*>(nullptr), u"Root", u"", u"");
  EXPECT_EQ(writer->GetClientValue(), nullptr);
  EXPECT_EQ(writer->GetSecondClientValue(), nullptr);
  EXPECT_EQ(writer->GetWriteVersionString(), u"");
  int a = 0, b = 0;
  // The writer hands back the very addresses it was given, and the two slots are independent of
  // each other.
  writer->SetClientValue(&a);
  writer->SetSecondClientValue(&b);
  writer->SetWriteVersionString(u"2.0");
  EXPECT_EQ(writer->GetClientValue(), &a);
  EXPECT_EQ(writer->GetSecondClientValue(), &b);
  EXPECT_EQ(writer->GetWriteVersionString(), u"2.0");
  End_IXMLOutput(&writer);  // a null stream gets nothing
}

// ---------------------------------------------------------------------------
// Objects

class Versioned : public IXMLSerializableObject {
 public:
  static XMLClassInfo class_info_;
  static IXMLSerializableObject* Create() { return new Versioned(); }

  const XMLClassInfo* GetClassInfo() override { return &class_info_; }
  bool Write(IXMLOutput* output) override {
    output->WriteAttribute(u"v", 1);
    // Returned after the attribute is written, so a false result does not mean that nothing was
    // output.
    return result_;
  }
  bool Read(IXMLInput*) override { return true; }
  // Written only for version "2".
  bool ShouldWrite(const veltro_ustring& version) override {
    return version == veltro_ustring(u"2");
  }
  // Public so that a test can make Write report failure.
  bool result_ = true;
};
// Obj and urn:o supply the element name and namespace when the object is written without a name of
// its own, hence n0:Obj in the test below.
XMLClassInfo Versioned::class_info_("Versioned",
                                    "Obj",
                                    "urn:o",
                                    nullptr,
                                    0,
                                    &Versioned::Create);

TEST(XmlOutputTest, WriteObjects) {
  Versioned object;
  EXPECT_EQ(Stream([&](IXMLOutput& w) {
              w.SetWriteVersionString(u"1");
              EXPECT_TRUE(w.Write(&object));  // skipped, not an error
              // A null object is accepted in the unnamed form but refused in the named one.
              // Neither writes anything, as the check of the document two lines down shows.
              EXPECT_TRUE(w.Write(nullptr));
              EXPECT_FALSE(w.Write(nullptr, u"x"));
              EXPECT_EQ(w.GetXMLString().utf8(), kDecl + "<Root />");
              // The named form does not ask ShouldWrite.
              EXPECT_TRUE(w.Write(&object, u""));
              // A given name replaces the one from the class info, namespace included, so Other
              // has no prefix. The empty name just before falls back to Obj in urn:o.
              EXPECT_TRUE(w.Write(&object, u"Other"));
              w.SetWriteVersionString(u"2");
              object.result_ = false;
              // Version 2 passes ShouldWrite, so the object is written. Its false result reaches
              // the caller, but the element stays in the document as the third one.
              EXPECT_FALSE(w.Write(&object));  // the object's own result
            }),
            kDecl +
                "<Root xmlns:n0=\"urn:o\"><n0:Obj v=\"1\" /><Other v=\"1\" />"
                "<n0:Obj v=\"1\" /></Root>");
}

// ---------------------------------------------------------------------------
// File mode

TEST(XmlOutputTest, FileLayout) {
  loomwire_test::TempDir dir;
  const std::string path = dir.File("out.xml");
  // Passing a path instead of a stream selects file mode, which indents the document.
  IXMLOutput* writer =
      Get_IXMLOutput(veltro_ustring(path), u"Root", u"urn:a", u"p");
  writer->BeginNode(u"urn:a:Item");
  writer->WriteIDAttribute(u"id", 1);
  writer->WriteValue(u"Name", u"a & b");
  writer->WriteValue(u"Empty", u"");
  writer->BeginNode(u"Mixed");
  writer->WriteCurrentValue(u"text");
  writer->BeginNode(u"Leaf");
  writer->EndNode(u"Leaf");
  writer->EndNode(u"Mixed");
  writer->EndNode(u"urn:a:Item");
  writer->BeginNode(u"Open");  // still open when released
  // GetFileText belongs to the concrete class, hence the cast. The text has to be fetched before
  // the release below, which ends the writer, and it must equal the file even though Open was
  // never closed.
  const std::string file_text =
      dynamic_cast<tinyxml_output*>(writer)->GetFileText();
  End_IXMLOutput(&writer);
  EXPECT_EQ(loomwire_test::ReadFileText(path), file_text);
  // Each level is indented by four spaces. An element holding only text stays on one line, so no
  // white space gets into its value. In Mixed the text follows the start tag directly, and only
  // the child element Leaf moves to a new line.
  EXPECT_EQ(file_text, kDecl +
                           "\n"
                           "<p:Root xmlns=\"urn:a\" xmlns:p=\"urn:a\">\n"
                           "    <p:Item id=\"id1\">\n"
                           "        <Name>a &amp; b</Name>\n"
                           "        <Empty></Empty>\n"
                           "        <Mixed>text\n"
                           "            <Leaf />\n"
                           "        </Mixed>\n"
                           "    </p:Item>\n"
                           "    <Open />\n"
                           "</p:Root>\n");
}

TEST(XmlOutputTest, EmptyDocumentInFileMode) {
  loomwire_test::TempDir dir;
  const std::string path = dir.File("empty.xml");
  IXMLOutput* writer = Get_IXMLOutput(veltro_ustring(path), u"Root", u"", u"");
  // Release alone creates the file, even if nothing was written under the root. File mode adds the
  // line breaks after the declaration and at the end, which stream mode leaves out.
  End_IXMLOutput(&writer);
  EXPECT_EQ(loomwire_test::ReadFileText(path), kDecl + "\n<Root />\n");
}

}  // namespace
}  // namespace veltro
