// Where the reader's cursor stands after each call.
//
//   xml_reader_cursor
//
// Walks a small document and checks the cursor after every step.
#include <loomwire/xml/factories.h>
#include <loomwire/xml/serialization.h>

#include <cstdio>
#include <string>

using veltro::IXMLInput;
using veltro::IXMLSerializableObject;
using veltro::utils::veltro_ustring;

namespace {

int failures = 0;

// The current element's tag, or "(none)" before the root.
std::string Current(IXMLInput* reader) {
  veltro_ustring name;
  return reader->GetCurrentNodeName(name, false) ? name.utf8() : "(none)";
}

void Expect(IXMLInput* reader, const char* step, const std::string& wanted) {
  std::string at = Current(reader);
  std::printf("%-34s -> %s\n", step, at.c_str());
  if (at != wanted) {
    std::printf("  expected %s\n", wanted.c_str());
    ++failures;
  }
}

}  // namespace

int main() {
  const std::string text =
      "<jar version='2'>"
      "<cookie name='a'/><note>kept</note><cookie name='b'/>"
      "</jar>";
  IXMLInput* reader =
      veltro::Get_IXMLInput(reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));

  // A fresh reader stands before the root.
  Expect(reader, "fresh reader", "(none)");
  IXMLSerializableObject* object = nullptr;
  if (reader->ReadByType(&object) || reader->BeginFirstChild())
    ++failures;  // both need an entered element
  Expect(reader, "ReadByType, BeginFirstChild", "(none)");

  // Names match ignoring ASCII case.
  if (!reader->BeginNode(u"JAR"))
    ++failures;
  Expect(reader, "BeginNode(\"JAR\")", "jar");
  int version = 0;
  reader->ReadAttribute(u"version", version);  // attributes do not move it

  if (!reader->BeginNode(u"cookie"))
    ++failures;
  Expect(reader, "BeginNode(\"cookie\")", "cookie");
  if (!reader->NextSibling())  // any name
    ++failures;
  Expect(reader, "NextSibling()", "note");
  if (!reader->NextSibling(u"cookie"))
    ++failures;
  Expect(reader, "NextSibling(\"cookie\")", "cookie");
  if (reader->NextSibling())  // none left: nothing moves
    ++failures;
  Expect(reader, "NextSibling() at the last", "cookie");

  reader->EndNode(u"anything");  // leaves the current element, any name
  Expect(reader, "EndNode", "jar");
  veltro_ustring note;
  // Enters <note>, reads its text and leaves it again.
  if (!reader->ReadValue(u"note", note) || note.utf8() != "kept")
    ++failures;
  Expect(reader, "ReadValue(\"note\")", "jar");
  reader->EndNode(u"jar");
  Expect(reader, "EndNode", "(none)");

  veltro::End_IXMLInput(&reader);
  if (version != 2)
    ++failures;
  std::printf("%s\n", failures ? "cursor check FAILED" : "cursor check passed");
  return failures ? 1 : 0;
}
