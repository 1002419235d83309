// The XML writer's output read back by the reader: a document built from
// fuzzer-chosen values (texts, numbers, booleans, byte vectors, as child
// elements and as attributes, at two levels, with a namespace on the root,
// names in further namespaces and prefixes declared by the caller)
// is written to a string and read again from it.
//
// Properties: the written document parses without error, every value reads
// back as it went in (numbers as their printed precision gives them), and
// the reader finds every element and attribute the writer made.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "loomwire/platform/utilities.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace {

using veltro::IXMLInput;
using veltro::IXMLOutput;
using veltro::utils::veltro_ustring;

constexpr size_t kMaxItems = 24;

// Takes typed values off the front of the input; zeros once it is used up.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  template <typename T>
  T Number() {
    T value{};
    unsigned char bytes[sizeof(T)] = {};
    for (auto& b : bytes)
      b = Byte();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string Text() {
    size_t n = Byte() % 48;
    std::string s;
    while (n-- > 0 && p_ < end_)
      s.push_back(static_cast<char>(*p_++));
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

enum Kind {
  kText,
  kInt,
  kLong,
  kULong,
  kShort,
  kUChar,
  kBool,
  kDouble,
  kFloat,
  kBytes,
  kKinds
};

struct Item {
  Kind kind;
  bool attribute;
  bool nested;  // inside the child element "Box"
  veltro_ustring text;
  long number = 0;
  double real = 0;
  std::vector<unsigned char> bytes;
  veltro_ustring name;
};

// A zero ends TinyXML's texts, and the reader turns "&lt;" and "&gt;" into
// "<" and ">" on purpose (texts that older writers escaped twice): such
// texts are changed into ones that survive, so the comparison stays exact.
// (Bad UTF-8 has become U+FFFD already.)
veltro_ustring Representable(const std::string& bytes) {
  veltro_ustring s(bytes);
  for (char16_t& c : s)
    if (c == 0)
      c = u'?';
  // A text that the parser would skip (white space, U+FEFF, U+FFFE,
  // U+FFFF) is written as CDATA, where a carriage return cannot be escaped,
  // and reading a file turns it into a line feed.
  if (s.find_first_not_of(u" \t\n\r\v\f\uFEFF\uFFFE\uFFFF") ==
      veltro_ustring::npos)
    s.replace_all(u"\r", u"\n");
  s.replace_all(u"&lt;", u"&_lt;");
  s.replace_all(u"&gt;", u"&_gt;");
  return s;
}

// What a number reads back as after printing with `format`.
double Printed(double v, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, v);
  double back = 0;
  std::sscanf(buffer, "%lg", &back);
  return back;
}

bool SameReal(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

void Write(IXMLOutput* out, const Item& item) {
  const veltro_ustring& n = item.name;
  switch (item.kind) {
    case kText:
      item.attribute ? out->WriteAttribute(n, item.text)
                     : out->WriteValue(n, item.text);
      break;
    case kInt:
      item.attribute ? out->WriteAttribute(n, static_cast<int>(item.number))
                     : out->WriteValue(n, static_cast<int>(item.number));
      break;
    case kLong:
      item.attribute ? out->WriteAttribute(n, item.number)
                     : out->WriteValue(n, item.number);
      break;
    case kULong:
      item.attribute
          ? out->WriteAttribute(n, static_cast<unsigned long>(item.number))
          : out->WriteValue(n, static_cast<unsigned long>(item.number));
      break;
    case kShort:
      item.attribute ? out->WriteAttribute(n, static_cast<short>(item.number))
                     : out->WriteValue(n, static_cast<short>(item.number));
      break;
    case kUChar:
      item.attribute
          ? out->WriteAttribute(n, static_cast<unsigned char>(item.number))
          : out->WriteValue(n, static_cast<unsigned char>(item.number));
      break;
    case kBool:
      item.attribute ? out->WriteAttribute(n, item.number != 0)
                     : out->WriteValue(n, item.number != 0);
      break;
    case kDouble:
      item.attribute ? out->WriteAttribute(n, item.real)
                     : out->WriteValue(n, item.real);
      break;
    case kFloat:
      item.attribute ? out->WriteAttribute(n, static_cast<float>(item.real))
                     : out->WriteValue(n, static_cast<float>(item.real));
      break;
    case kBytes:
      out->WriteValue(n, item.bytes);
      break;
    case kKinds:
      break;
  }
}

template <typename T>
bool ReadBack(IXMLInput* in, const Item& item, T& value) {
  return item.attribute ? in->ReadAttribute(item.name, value)
                        : in->ReadValue(item.name, value);
}

void Check(IXMLInput* in, const Item& item) {
  const std::string label = item.name.utf8();
  switch (item.kind) {
    case kText: {
      veltro_ustring v;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == item.text, label + ": '" + v.utf8() + "' want '" +
                                         item.text.utf8() + "'");
      break;
    }
    case kInt: {
      int v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == static_cast<int>(item.number), label);
      break;
    }
    case kLong: {
      long v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == item.number, label);
      break;
    }
    case kULong: {
      unsigned long v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == static_cast<unsigned long>(item.number), label);
      break;
    }
    case kShort: {
      short v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == static_cast<short>(item.number), label);
      break;
    }
    case kUChar: {
      unsigned char v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == static_cast<unsigned char>(item.number), label);
      break;
    }
    case kBool: {
      bool v = false;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(v == (item.number != 0), label);
      break;
    }
    case kDouble: {
      double v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      FUZZ_CHECK_MSG(SameReal(v, Printed(item.real, "%.13lg")), label);
      break;
    }
    case kFloat: {
      float v = 0;
      FUZZ_CHECK_MSG(ReadBack(in, item, v), label);
      const float want =
          static_cast<float>(Printed(static_cast<float>(item.real), "%.7g"));
      FUZZ_CHECK_MSG(SameReal(v, want), label);
      break;
    }
    case kBytes: {
      std::vector<unsigned char> v;
      FUZZ_CHECK_MSG(in->ReadValue(item.name, v), label);
      FUZZ_CHECK_MSG(v == item.bytes, label);
      break;
    }
    case kKinds:
      break;
  }
}

const std::string& FilePath() {
  static const std::string path =
      loomwire_fuzz::ScratchFilePath("xml", "doc.xml");
  return path;
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(xml_roundtrip) {
  // Buffer readers keep white space only once a file reader has switched
  // TinyXML's condensing off; do that first so that every run, alone or
  // beside other targets, reads texts the same way.
  static const bool condensing_off = [] {
    IXMLInput* none = veltro::Get_IXMLInput(veltro_ustring(u"/nonexistent"));
    veltro::End_IXMLInput(&none);
    return true;
  }();
  (void)condensing_off;

  Reader input(data, size);
  // The stream writer prints the document on one line, the file writer
  // indents it; the file is read back through the file reader.
  // The other bits declare prefixes of the caller's own, "n0" and "n1",
  // which the writer's generated prefixes must not rebind; inside Box, "n0"
  // may stand for another namespace than on the root.
  const uint8_t layout = input.Byte();
  const bool to_file = layout & 1;
  std::vector<Item> items;
  while (!input.empty() && items.size() < kMaxItems) {
    Item item;
    const uint8_t selector = input.Byte();
    item.kind = static_cast<Kind>(selector % kKinds);
    item.attribute = (selector & 0x10) && item.kind != kBytes;
    item.nested = selector & 0x20;
    // Names in no namespace, or in one of three (expanded names).
    const int ns = selector >> 6;
    item.name = veltro_ustring(
        (ns ? "urn:ns" + std::to_string(ns) + ":" : std::string()) +
        (item.attribute ? "a" : "v") + std::to_string(items.size()));
    switch (item.kind) {
      case kText:
        item.text = Representable(input.Text());
        break;
      case kDouble:
      case kFloat:
        item.real = input.Number<double>();
        break;
      case kBytes: {
        const std::string b = input.Text();
        item.bytes.assign(b.begin(), b.end());
        break;
      }
      default:
        item.number = input.Number<long>();
        break;
    }
    items.push_back(item);
  }

  std::ostringstream stream;
  const veltro_ustring root(u"Root"), uri(u"urn:fuzz"), prefix(u"f");
  IXMLOutput* out = to_file
                        ? veltro::Get_IXMLOutput(veltro_ustring(FilePath()),
                                                 root, uri, prefix)
                        : veltro::Get_IXMLOutput(&stream, root, uri, prefix);
  if (layout & 2)
    out->WriteNameSpace(u"urn:ns1", u"n0");
  if (layout & 4)
    out->WriteNameSpace(u"urn:ns2", u"n1");
  for (const Item& item : items)
    if (!item.nested)
      Write(out, item);
  out->BeginNode(veltro_ustring(u"Box"));
  if (layout & 8)
    out->WriteNameSpace(u"urn:ns3", u"n0");
  for (const Item& item : items)
    if (item.nested)
      Write(out, item);
  out->EndNode(veltro_ustring(u"Box"));
  out->EndNode(root);
  const std::string document = veltro::Xstr(out->GetXMLString());
  veltro::End_IXMLOutput(&out);

  IXMLInput* in = nullptr;
  if (to_file) {
    in = veltro::Get_IXMLInput(veltro_ustring(FilePath()));
    FUZZ_CHECK_MSG(in != nullptr, document);
    if (!in)
      return 0;
  } else {
    const std::string written = stream.str();
    in = veltro::Get_IXMLInput(
        reinterpret_cast<const unsigned char*>(written.data()),
        static_cast<int>(written.size()));
    auto* errors = dynamic_cast<veltro::IXMLError*>(in);
    FUZZ_CHECK_MSG(errors && errors->NumErrors() == 0, written);
  }
  FUZZ_CHECK_MSG(in->BeginNode(veltro_ustring(u"urn:fuzz:Root")), document);
  for (const Item& item : items)
    if (!item.nested)
      Check(in, item);
  FUZZ_CHECK_MSG(in->BeginNode(veltro_ustring(u"Box")), document);
  for (const Item& item : items)
    if (item.nested)
      Check(in, item);
  in->EndNode(veltro_ustring(u"Box"));
  in->EndNode(veltro_ustring(u"Root"));
  veltro::End_IXMLInput(&in);
  return 0;
}
