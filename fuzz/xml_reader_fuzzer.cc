// The XML reader over a buffer: the whole document is walked element by
// element with every cursor movement, name translation, typed read and
// object read of the reader interface.
//
// Attribute and element names to ask for come from the input itself (the
// words before "=" and after "<"), plus a few fixed ones.
//
// Properties: every walk leaves the cursor where it started (the current
// element keeps its name); a failed typed read leaves its target alone; at
// most one parse error is reported, with a description.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "loomwire/platform/utilities.h"
#include "loomwire/xml/class_registry.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace {

using veltro::IXMLInput;
using veltro::IXMLSerializableObject;
using veltro::XMLClassInfo;
using veltro::utils::veltro_ustring;

// Bounds on the walk, so one input costs a bounded time.
constexpr int kMaxDepth = 32;
constexpr int kMaxElements = 48;
constexpr size_t kMaxNames = 10;

// A registered class, so ReadByType and Read(object, record) create
// objects; it reads a few values of its own.
class Probe : public IXMLSerializableObject {
 public:
  static XMLClassInfo class_info_;
  const XMLClassInfo* GetClassInfo() override { return &class_info_; }
  bool Write(veltro::IXMLOutput*) override { return true; }
  bool Read(IXMLInput* input) override {
    veltro_ustring text;
    int number = 0;
    input->ReadAttribute(u"name", text);
    input->ReadValue(u"value", number);
    input->ReadCurrentValue(text);
    return true;
  }
};
XMLClassInfo Probe::class_info_("Probe", "Obj", "urn:x", nullptr, 0, [] {
  return static_cast<IXMLSerializableObject*>(new Probe());
});
XMLClassInfo plain_probe_info("PlainProbe", "Item", "", nullptr, 0, [] {
  return static_cast<IXMLSerializableObject*>(new Probe());
});

bool NameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
         c == '.' || c >= 0x80;
}

std::vector<veltro_ustring> NamesFrom(const std::string& text) {
  std::set<std::string> found = {"name",  "value",     "secure", "id",
                                 "xmlns", "urn:x:Obj", "p:a"};
  for (size_t i = 0; i < text.size() && found.size() < kMaxNames; ++i) {
    if (text[i] != '=' && text[i] != '<')
      continue;
    size_t b = i, e = i;
    if (text[i] == '=') {
      while (b > 0 && NameChar(text[b - 1]))
        --b;
    } else {
      b = e = i + 1;
      while (e < text.size() && NameChar(text[e]))
        ++e;
    }
    if (e > b && e - b < 40)
      found.insert(text.substr(b, e - b));
  }
  return std::vector<veltro_ustring>(found.begin(), found.end());
}

veltro_ustring CurrentName(IXMLInput* in, bool expanded) {
  veltro_ustring name(u"(none)");
  in->GetCurrentNodeName(name, expanded);
  return name;
}

template <typename T>
void ReadTyped(IXMLInput* in, const veltro_ustring& name) {
  // A sentinel target shows whether a failed read wrote to it.
  T attribute = T(7), value = T(7), current = T(7);
  if (!in->ReadAttribute(name, attribute))
    FUZZ_CHECK(attribute == T(7));
  if (!in->ReadValue(name, value))
    FUZZ_CHECK(value == T(7));
  if (!in->ReadCurrentValue(current))
    FUZZ_CHECK(current == T(7));
}

// `all_types` reads the name as every number type; otherwise as the types
// whose parsing differs most (wrapping, float, bool).
void ReadEverything(IXMLInput* in, const veltro_ustring& name, bool all_types) {
  ReadTyped<double>(in, name);
  ReadTyped<int>(in, name);
  ReadTyped<unsigned char>(in, name);
  ReadTyped<bool>(in, name);
  if (all_types) {
    ReadTyped<float>(in, name);
    ReadTyped<short>(in, name);
    ReadTyped<unsigned short>(in, name);
    ReadTyped<char>(in, name);
    ReadTyped<unsigned int>(in, name);
    ReadTyped<unsigned long>(in, name);
    ReadTyped<long>(in, name);
  }

  veltro_ustring text;
  in->ReadAttribute(name, text);
  in->ReadRawAttribute(name, text);
  veltro_ustring date(u"unchanged");
  if (!in->ReadDateTimeAttribute(name, date))
    FUZZ_CHECK(date == veltro_ustring(u"unchanged"));
  unsigned long id = 7;
  if (!in->ReadIDAttribute(name, id))
    FUZZ_CHECK(id == 7);
  in->ReadValue(name, text);
  in->ReadRawValue(name, text);
  in->ReadDateTimeValue(name, text);
  std::vector<unsigned char> bytes;
  in->ReadValue(name, bytes);
  in->ReadCurrentValue(text);
  in->ReadRawCurrentValue(text);
  in->ReadCurrentDateTimeValue(text);

  // Name translations at this element.
  in->GetPrefixedName(in->GetExpandedName(name));
  in->GetPrefix(name);
  in->GetNamespace(name);
}

void Walk(IXMLInput* in,
          const std::vector<veltro_ustring>& names,
          int depth,
          int& budget) {
  if (depth > kMaxDepth || --budget < 0)
    return;
  const veltro_ustring here = CurrentName(in, false);
  const veltro_ustring here_expanded = CurrentName(in, true);
  // Every lookup walks the entered levels, so deep elements get only a
  // few of the names.
  const size_t probes = depth < 8 ? names.size() : 2;
  for (size_t i = 0; i < probes && i < names.size(); ++i) {
    const veltro_ustring& name = names[i];
    ReadEverything(in, name, depth < 2 && i < 4);
    if (in->BeginNode(name)) {
      in->EndNode(name);
    }
    FUZZ_CHECK(CurrentName(in, false) == here);
  }
  // Objects: by type, by record, into a given object.
  IXMLSerializableObject* object = nullptr;
  in->ReadByType(&object);
  delete object;
  object = nullptr;
  in->Read(&object, &Probe::class_info_);
  delete object;
  Probe probe;
  in->Read(&probe);
  in->Read(&probe, veltro_ustring(u"Item"));
  FUZZ_CHECK(CurrentName(in, false) == here);
  FUZZ_CHECK(CurrentName(in, true) == here_expanded);

  // Children, each in turn, and the named-sibling search among them.
  if (in->BeginFirstChild()) {
    int siblings = 0;
    do {
      Walk(in, names, depth + 1, budget);
    } while (++siblings < kMaxElements && budget > 0 && in->NextSibling());
    in->EndNode(veltro_ustring());
    FUZZ_CHECK(CurrentName(in, false) == here);
  }
  if (in->BeginFirstChild()) {
    const veltro_ustring first = CurrentName(in, false);
    for (int i = 0; i < 8 && in->NextSibling(first); ++i) {
    }
    in->EndNode(veltro_ustring());
  }
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(xml_reader) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  IXMLInput* in = veltro::Get_IXMLInput(data, static_cast<int>(size));
  FUZZ_CHECK(in != nullptr);
  if (!in)
    return 0;
  if (auto* errors = dynamic_cast<veltro::IXMLError*>(in)) {
    const unsigned long n = errors->NumErrors();
    FUZZ_CHECK(n <= 1);
    veltro_ustring message;
    unsigned long line = 0, column = 0;
    errors->GetError(0, &message, &line, &column);
    if (n == 1)
      FUZZ_CHECK(!message.empty());
  }
  std::map<veltro_ustring, veltro_ustring> aliases = {{u"urn:old", u"urn:x"}};
  in->AddNamespaceAliases(aliases);
  const std::vector<veltro_ustring> names = NamesFrom(text);

  // The document level: enter each top-level element by name, and walk the
  // first one with everything the reader offers.
  FUZZ_CHECK(!in->BeginFirstChild());
  FUZZ_CHECK(!in->NextSibling());
  int budget = kMaxElements;
  for (const veltro_ustring& name : names) {
    if (in->BeginNode(name)) {
      Walk(in, names, 0, budget);
      in->EndNode(name);
    }
    veltro_ustring none(u"(none)");
    FUZZ_CHECK(!in->GetCurrentNodeName(none, false));
  }
  veltro::End_IXMLInput(&in);
  FUZZ_CHECK(in == nullptr);
  return 0;
}
