// The value operations of tinyxml_output: the text primitives of the four
// destinations (an attribute of the current element, a value element, the
// current element's text, a newly opened element) and the typed members of
// IXMLOutput over them. Numbers, identifiers and byte vectors take the text
// forms of xml/typed_value.h; texts are written unchanged (TinyXML escapes
// them when it prints).
#include <tinyxml.h>

#include <string>

#include "loomwire/xml/typed_value.h"
#include "loomwire/xml/xml_output.h"

namespace veltro {

// Every number member: the number's text form, handed to the destination's
// primitive; new elements and the current element's text take it through
// the interface. Only kNewElement has a result: whether it was opened.
template <tinyxml_output::Destination to, typename T>
bool tinyxml_output::WriteNumber(const string& name, T value) {
  // The text lives in this local object, so a destination has to copy it: the UTF-8 primitives
  // assign it to text_utf8_, the other two get a string made by ToString.
  const NumberText text(value);
  if constexpr (to == Destination::kAttribute)
    CreateAttributeUtf8(name, text.data(), text.size());
  else if constexpr (to == Destination::kValueElement)
    CreateValueUtf8(name, text.data(), text.size());
  else if constexpr (to == Destination::kCurrentText)
    WriteRawCurrentValue(text.ToString());
  else
    return BeginNode(name, text.ToString());
  // No sign of success: with no element open the primitives drop the number silently, and the void
  // members ignore this result.
  return true;
}

// ---------------------------------------------------------------------------
// Value primitives

void tinyxml_output::CreateAttribute(const string& name, const string& text) {
  TiXmlElement* element = CurrentNode();
  // Leaving before the name is resolved matters: a name with an undeclared namespace would use up
  // a prefix number although there is no element to declare it on.
  if (!element)
    return;
  // Resolved on the current element, so a new namespace is declared on the
  // element that receives the attribute.
  const std::string& qualified = ResolvedName(name);
  // Name and text need separate buffers: the qualified name may live in name_utf8_, and converting
  // the text into that buffer would overwrite it before SetAttribute is called. Writing the same
  // name again replaces the earlier value, since TinyXML keeps one attribute per name.
  element->SetAttribute(qualified, ToUtf8(text, text_utf8_));
}

// For text that is already UTF-8, such as numbers and identifiers, so the conversion from UTF-16
// is skipped. The size is given, so the text need not end in a zero.
void tinyxml_output::CreateAttributeUtf8(const string& name,
                                         const char* text,
                                         std::size_t size) {
  TiXmlElement* element = CurrentNode();
  if (!element)
    return;
  const std::string& qualified = ResolvedName(name);
  // Filled only after the name is resolved. If "urn:a" has no prefix yet, resolving "urn:a:id"
  // declares one, say "xmlns:n0", and that declaration converts its own value into text_utf8_.
  // Assigned earlier, the number would be replaced by "urn:a".
  text_utf8_.assign(text, size);
  element->SetAttribute(qualified, text_utf8_);
}

// The element comes first because resolving its name may use text_utf8_; only then is the text
// converted into that buffer. LinkEndChild hands the text node over to the element.
void tinyxml_output::CreateValue(const string& name, const string& text) {
  if (TiXmlElement* element = CreateValueElement(name))
    element->LinkEndChild(NewText(ToUtf8(text, text_utf8_)));
}

void tinyxml_output::CreateValueUtf8(const string& name,
                                     const char* text,
                                     std::size_t size) {
  if (TiXmlElement* element = CreateValueElement(name)) {
    text_utf8_.assign(text, size);
    // The node keeps its own copy of the bytes, so the next write may reuse the buffer.
    element->LinkEndChild(NewText(text_utf8_));
  }
}

// Leaves node_stack_ alone, so no EndNode belongs to this element. With "a" open, two WriteValue
// calls give two siblings under "a"; an EndNode after either of them would close "a" itself.
TiXmlElement* tinyxml_output::CreateValueElement(const string& name) {
  TiXmlElement* parent = CurrentNode();
  if (!parent)
    return nullptr;
  // Resolved before anything is created, so a new namespace declaration
  // lands on the current element. The new element is not opened, and it
  // always gets a text node, so an empty value prints as <name></name>.
  TiXmlElement* element = new TiXmlElement(ResolvedName(name));
  // From here the parent owns the element; the returned pointer serves only to add the text.
  parent->LinkEndChild(element);
  return element;
}

// Each call appends another text node and replaces nothing. The reader counts only an element's
// first child as its text, so the value has to be written before any child element.
void tinyxml_output::WriteRawCurrentValue(const string& text) {
  if (TiXmlElement* element = CurrentNode())
    element->LinkEndChild(NewText(ToUtf8(text, text_utf8_)));
}

TiXmlElement* tinyxml_output::CreateNode(const string& name,
                                         const string& value) {
  TiXmlElement* element = CreateNode(name);
  // An empty value opens the element without a text node, so if nothing else is added it prints in
  // the short form ending in "/>". CreateValue links an empty node instead; the reader gets ""
  // from both.
  if (element && !value.empty())
    element->LinkEndChild(NewText(ToUtf8(value, text_utf8_)));
  return element;
}

TiXmlElement* tinyxml_output::CreateNode(const string& name,
                                         const char* value) {
  // Null opens nothing, while "" opens an empty element. After a null result EndNode must not be
  // called, as it would close the enclosing element.
  if (!value)
    return nullptr;
  return CreateNode(name, string(value));
}

// The number becomes text first and then follows the string overload, so it has the same form as
// one written through WriteNumber.
TiXmlElement* tinyxml_output::CreateNode(const string& name, double value) {
  return CreateNode(name, NumberText(value).ToString());
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, float value) {
  return CreateNode(name, NumberText(value).ToString());
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, int value) {
  return CreateNode(name, NumberText(value).ToString());
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, long value) {
  return CreateNode(name, NumberText(value).ToString());
}
TiXmlElement* tinyxml_output::CreateNode(const string& name,
                                         unsigned long value) {
  return CreateNode(name, NumberText(value).ToString());
}
// The cast selects the int overload, which writes "1" or "0". Passing the bool on as it is would
// call this overload again without end.
TiXmlElement* tinyxml_output::CreateNode(const string& name, bool value) {
  return CreateNode(name, static_cast<int>(value));
}

// ---------------------------------------------------------------------------
// Typed openers

bool tinyxml_output::BeginNode(const string& name, const string& value) {
  return CreateNode(name, value) != nullptr;
}
// Needed beside the string overload: C++ prefers the built-in conversion from pointer to bool over
// constructing a string, so without it the value "abc" would be written as "1".
bool tinyxml_output::BeginNode(const string& name, const char* value) {
  return CreateNode(name, value) != nullptr;
}
// Ends in the string overload of BeginNode, which opens the element and adds the text. True
// obliges the caller to close it with EndNode; false means that the root is already closed.
bool tinyxml_output::BeginNode(const string& name, double value) {
  return WriteNumber<Destination::kNewElement>(name, value);
}
bool tinyxml_output::BeginNode(const string& name, float value) {
  return WriteNumber<Destination::kNewElement>(name, value);
}
bool tinyxml_output::BeginNode(const string& name, int value) {
  return WriteNumber<Destination::kNewElement>(name, value);
}
bool tinyxml_output::BeginNode(const string& name, long value) {
  return WriteNumber<Destination::kNewElement>(name, value);
}
bool tinyxml_output::BeginNode(const string& name, unsigned long value) {
  return WriteNumber<Destination::kNewElement>(name, value);
}
bool tinyxml_output::BeginNode(const string& name, bool value) {
  return BeginNode(name, static_cast<int>(value));
}

// ---------------------------------------------------------------------------
// Attributes

void tinyxml_output::WriteAttribute(const string& name, const string& value) {
  CreateAttribute(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, double value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, float value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, int value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, short value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, unsigned short value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, char value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, const char* value) {
  // A null pointer leaves the attribute out, while "" writes it with an empty value. The reader
  // keeps the two apart: the first is not found, the second reads as "".
  if (value)
    CreateAttribute(name, string(value));
}
void tinyxml_output::WriteAttribute(const string& name, long value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, unsigned int value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, unsigned long value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
void tinyxml_output::WriteAttribute(const string& name, unsigned char value) {
  WriteNumber<Destination::kAttribute>(name, value);
}
// Stored as "1" or "0"; the bool reader takes any number but zero as true.
void tinyxml_output::WriteAttribute(const string& name, bool value) {
  WriteAttribute(name, static_cast<int>(value));
}
// Raw does not mean finished markup: the text takes the same path as in WriteAttribute and is
// escaped on printing, so "a<b" appears as "a&lt;b".
void tinyxml_output::WriteRawAttribute(const string& name, const string& text) {
  CreateAttribute(name, text);
}
// Uses the identifier form instead of the plain unsigned long form. ReadIDAttribute scans it with
// ScanIdentifier, so a change to one side needs the same change on the other.
void tinyxml_output::WriteIDAttribute(const string& name, unsigned long id) {
  const NumberText text = NumberText::Identifier(id);
  CreateAttributeUtf8(name, text.data(), text.size());
}

// ---------------------------------------------------------------------------
// Text of the current element

void tinyxml_output::WriteCurrentValue(const string& value) {
  WriteRawCurrentValue(value);
}
// The current element's text has no name, so the empty string only fills the parameter, here and
// in the overloads below.
void tinyxml_output::WriteCurrentValue(double value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(float value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(int value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(short value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(unsigned short value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(char value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(const char* value) {
  WriteRawCurrentValue(string(value));
}
void tinyxml_output::WriteCurrentValue(long value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(unsigned int value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(unsigned long value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(unsigned char value) {
  WriteNumber<Destination::kCurrentText>(string(), value);
}
void tinyxml_output::WriteCurrentValue(bool value) {
  WriteCurrentValue(static_cast<int>(value));
}

// ---------------------------------------------------------------------------
// Value elements

void tinyxml_output::WriteValue(const string& name, const string& value) {
  CreateValue(name, value);
}
void tinyxml_output::WriteValue(const string& name, double value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, float value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, int value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, short value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, unsigned short value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, char value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, const char* value) {
  CreateValue(name, string(value));
}
void tinyxml_output::WriteValue(const string& name, long value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, unsigned int value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, unsigned long value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
void tinyxml_output::WriteValue(const string& name, unsigned char value) {
  WriteNumber<Destination::kValueElement>(name, value);
}
// The cast leads to the int overload; without it the call would come straight back here.
void tinyxml_output::WriteValue(const string& name, bool value) {
  WriteValue(name, static_cast<int>(value));
}
// The whole vector becomes one text in a single element, which the byte vector form of ReadValue
// parses again. The text goes through the string overload, so with an element open an empty vector
// still writes its element.
void tinyxml_output::WriteValue(const string& name,
                                const std::vector<unsigned char>& value) {
  WriteValue(name, string(ByteListText(value)));
}
// Takes the same path as the string form of WriteValue, so the text is escaped on printing, or
// kept as CDATA if the parser would otherwise skip it.
void tinyxml_output::WriteRawValue(const string& name, const string& text) {
  CreateValue(name, text);
}

}  // namespace veltro
