// The value operations of tinyxml_input: the text primitives of the three
// sources (the current element's text, a child element holding a value, an
// attribute of the current element) and the typed members of IXMLInput over
// them. Numbers, identifiers and byte vectors are parsed from the text forms
// of xml/typed_value.h. Only an element's first child node counts as its
// text.
#include <tinyxml.h>

#include <string>

#include "loomwire/xml/typed_value.h"
#include "loomwire/xml/xml_input.h"

namespace veltro {

namespace {

// Never returns null: an element without children, or whose first child is not text, gives "".
// Text "5" followed by a child element reads as "5", while a comment followed by "5" reads as "",
// because ToText is null for the comment. The pointer refers to the node's own storage (or to a
// literal), so it lasts only as long as the node keeps its value.
const char* FirstChildText(const TiXmlElement* element) {
  const TiXmlNode* child = element->FirstChild();
  const TiXmlText* text = child ? child->ToText() : nullptr;
  return text ? text->Value() : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Text sources

bool tinyxml_input::CurrentTextRaw(const char** text) {
  TiXmlElement* current = CurrentElement();
  // False means that no element is current; an element without text still succeeds, with "". A
  // caller that refuses empty text has to test for it.
  if (!current)
    return false;
  *text = FirstChildText(current);
  return true;
}

bool tinyxml_input::ValueTextRaw(const string& name, const char** text) {
  TiXmlElement* element = FindNode(name);
  if (!element)
    return false;
  *text = FirstChildText(element);
  // Pairs with the successful FindNode; when nothing was found there is nothing to end, hence the
  // early return above. The callers use the text after this call, so ending the node must not free
  // or change it.
  EndNode(name);
  return true;
}

// Takes the name in either form. With "p" declared for "urn:a", the name "urn:a:id" is split at
// its last colon and looked up as "p:id". If "urn:a" is the default namespace, plain "id" is
// looked up.
bool tinyxml_input::AttributeTextRaw(const string& name, const char** text) {
  const string resolved = GetPrefixedName(name);
  TiXmlElement* current = CurrentElement();
  if (!current)
    return false;
  // Null when the attribute is absent, which keeps it apart from one that is present but empty:
  // that succeeds with "". The text handed out points into the attribute, so it must be copied or
  // scanned before the tree changes.
  const std::string* value = current->Attribute(resolved.utf8());
  if (!value)
    return false;
  *text = value->c_str();
  return true;
}

// Leaves the value alone on failure, unlike the two getters below, which clear it.
bool tinyxml_input::GetCurrentXMLValue(string* value) {
  const char* text;
  if (!CurrentTextRaw(&text))
    return false;
  *value = text;
  return true;
}

bool tinyxml_input::GetValueString(const string& name, string& value) {
  const char* text;
  // The lookup precedes the clear so that one string may serve as both name and value: cleared
  // first, it would search for an empty name.
  const bool found = ValueTextRaw(name, &text);
  value.clear();
  if (!found)
    return false;
  value = text;
  return true;
}

bool tinyxml_input::GetAttributeString(const string& name, string& value) {
  const char* text;
  const bool found = AttributeTextRaw(name, &text);
  value.clear();
  if (!found)
    return false;
  value = text;
  return true;
}

// The parser has already decoded entities once, so an "&lt;" found here was escaped twice in the
// document (or stood in CDATA): "a &amp;lt; b" arrives as "a &lt; b" and becomes "a < b". Only
// these two entities are undone; an "&amp;" or "&quot;" stays.
void tinyxml_input::CorrectLegacyEscapingIssue(string& text) {
  if (text.find(u'&') == string::npos)
    return;
  if (text.find(u"&lt;") != string::npos)
    text.replace_all(u"&lt;", u"<");
  if (text.find(u"&gt;") != string::npos)
    text.replace_all(u"&gt;", u">");
}

// Judges by length alone and does not look at the characters: 10 fits "YYYY-MM-DD", 19 fits
// "YYYY-MM-DDThh:mm:ss", and 20 or more leaves room for a zone or a fraction. Other lengths, below
// 10 or from 11 to 18, give the empty string, which the callers take as failure.
IXMLInput::string tinyxml_input::ReadDateTime(const string& text) {
  const std::size_t n = text.size();
  if (n == 10 || n == 19 || n >= 20)
    return text;
  return string();
}

// ---------------------------------------------------------------------------
// Numbers

// Every number member: the text of the source, scanned with the type's
// format. False, the value unchanged, when the source has no text or the
// text does not scan.
template <tinyxml_input::Source from, typename T>
bool tinyxml_input::ReadNumber(const string& name, T& value) {
  const char* text = nullptr;
  bool found;
  // The source is fixed at compile time, so an instance holds a single lookup. kCurrentText
  // ignores the name, which is why its callers pass string().
  if constexpr (from == Source::kCurrentText)
    found = CurrentTextRaw(&text);
  else if constexpr (from == Source::kValueElement)
    found = ValueTextRaw(name, &text);
  else
    found = AttributeTextRaw(name, &text);
  // The scan runs only after a successful lookup, so it is not given the null that text starts
  // with. A child element has already been ended by then, whether or not its text scans.
  return found && ScanNumber(text, value);
}

// Text of the current element.

bool tinyxml_input::ReadCurrentValue(double& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(float& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(short& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(unsigned short& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(char& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(int& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(unsigned int& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(unsigned long& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(unsigned char& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
bool tinyxml_input::ReadCurrentValue(long& value) {
  return ReadNumber<Source::kCurrentText>(string(), value);
}
// Goes through the int overload: "0" is false, and other numbers such as "2" or "-1" are true. The
// value is set only once the number has been read.
bool tinyxml_input::ReadCurrentValue(bool& value) {
  int number = 0;
  if (!ReadCurrentValue(number))
    return false;
  value = number != 0;
  return true;
}

bool tinyxml_input::ReadCurrentValue(string& value) {
  if (!GetCurrentXMLValue(&value))
    return false;
  // Empty text is a failure here, whereas the string forms of ReadValue and ReadAttribute accept
  // it. The value has already been overwritten with the empty string at this point.
  if (value.empty())
    return false;
  CorrectLegacyEscapingIssue(value);
  return true;
}

// Gives the same result as ReadCurrentValue, entity correction and refusal of empty text included.
// The qualified name makes the call non-virtual, so an override in a derived class is not entered
// from here.
bool tinyxml_input::ReadRawCurrentValue(string& value) {
  return tinyxml_input::ReadCurrentValue(value);
}

bool tinyxml_input::ReadCurrentDateTimeValue(string& value) {
  // A local copy, so the caller's value changes only when the length is accepted.
  string text;
  if (!GetCurrentXMLValue(&text))
    return false;
  text = ReadDateTime(text);
  if (text.empty())
    return false;
  value = text;
  return true;
}

// Attributes of the current element.

bool tinyxml_input::ReadAttribute(const string& name, string& value) {
  // A missing attribute gives false and an empty value; an empty attribute counts as read.
  if (!GetAttributeString(name, value))
    return false;
  CorrectLegacyEscapingIssue(value);
  return true;
}
bool tinyxml_input::ReadAttribute(const string& name, double& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, float& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, int& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, short& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned short& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, char& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, long& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned int& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned long& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned char& value) {
  return ReadNumber<Source::kAttribute>(name, value);
}
bool tinyxml_input::ReadAttribute(const string& name, bool& value) {
  int number = 0;
  if (!ReadAttribute(name, number))
    return false;
  value = number != 0;
  return true;
}

bool tinyxml_input::ReadRawAttribute(const string& name, string& value) {
  return tinyxml_input::ReadAttribute(name, value);
}

bool tinyxml_input::ReadDateTimeAttribute(const string& name, string& value) {
  string text;
  if (!GetAttributeString(name, text))
    return false;
  // A rejected length and a missing attribute both give false with the value untouched, so the
  // caller cannot tell them apart.
  text = ReadDateTime(text);
  if (text.empty())
    return false;
  value = text;
  return true;
}

// Identifiers have a text form of their own, the one WriteIDAttribute produces, so they bypass
// ReadNumber and its unsigned long format.
bool tinyxml_input::ReadIDAttribute(const string& name, unsigned long& id) {
  const char* text = nullptr;
  return AttributeTextRaw(name, &text) && ScanIdentifier(text, id);
}

// Child elements holding a value.

bool tinyxml_input::ReadValue(const string& name, string& value) {
  // The presence of the child decides: one without text gives true and an empty value.
  if (!GetValueString(name, value))
    return false;
  CorrectLegacyEscapingIssue(value);
  return true;
}
bool tinyxml_input::ReadValue(const string& name, double& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, float& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, int& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, short& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned short& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, char& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned int& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned long& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned char& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, long& value) {
  return ReadNumber<Source::kValueElement>(name, value);
}
bool tinyxml_input::ReadValue(const string& name, bool& value) {
  int number = 0;
  if (!ReadValue(name, number))
    return false;
  value = number != 0;
  return true;
}

// The child's whole text is one byte list. A missing child returns before the vector is touched.
// The vector is not cleared here, so a caller who wants only these bytes passes an empty one.
bool tinyxml_input::ReadValue(const string& name,
                              std::vector<unsigned char>& value) {
  string text;
  if (!ReadValue(name, text))
    return false;
  return AppendByteList(text.utf8(), value);
}

bool tinyxml_input::ReadRawValue(const string& name, string& value) {
  return tinyxml_input::ReadValue(name, value);
}

bool tinyxml_input::ReadDateTimeValue(const string& name, string& value) {
  string text;
  // The child is found and ended before the length is judged, so a rejected text does not leave it
  // open.
  if (!GetValueString(name, text))
    return false;
  text = ReadDateTime(text);
  if (text.empty())
    return false;
  value = text;
  return true;
}

}  // namespace veltro
