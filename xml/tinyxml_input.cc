#include "xml/xml_input.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>

#include "platform/ascii.h"
#include "platform/file_util.h"
#include "xml/c_locale.h"
#include "xml/class_registry.h"
#include "xml/xml_precheck.h"

namespace veltro {

using veltro::utils::veltro_ustring;

namespace {

// Zero bytes after every text handed to TinyXML. Its UTF-8 reader trusts a
// lead byte's length (up to four bytes) even across the terminator, and some
// of its loops step over an end marker before looking at the next byte, so a
// text cut inside a sequence or a construct makes it read a few bytes past
// its first zero; sixteen keep every such read inside the buffer.
constexpr std::size_t kParsePadding = 16;

// compare_nocase of the UTF-8 `text` with `name`, without building a string
// for the common all-ASCII case.
bool EqualsNoCase(const char* text, const veltro_ustring& name) {
  const char* p = text;
  for (std::size_t i = 0;; ++i, ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80)
      return veltro_ustring(text).compare_nocase(name) == 0;
    if (c == 0)
      return i == name.size();
    if (i == name.size())
      return false;
    if (platform::ascii::ToLower(static_cast<char16_t>(c)) !=
        platform::ascii::ToLower(name[i]))
      return false;
  }
}

// Scans a number from TinyXML's UTF-8 text as the string type would hand it
// on: text that is not well-formed UTF-8 is first converted (bad bytes become
// U+FFFD) and back.
template <typename T>
bool ScanNumber(const char* text, const char* format, T* value) {
  if (!text || !*text)
    return false;
  std::string converted;
  if (!veltro::utils::IsValidUtf8(text, std::strlen(text))) {
    converted = veltro_ustring(text).utf8();
    text = converted.c_str();
  }
  // In the "C" locale whatever the process's or thread's locale.
  const ScopedCLocale c_locale;
  return std::sscanf(text, format, value) >= 1;
}

const char* FirstChildText(const TiXmlElement* element) {
  const TiXmlNode* child = element->FirstChild();
  const TiXmlText* text = child ? child->ToText() : nullptr;
  return text ? text->Value() : "";
}

}  // namespace

tinyxml_input::tinyxml_input() = default;

tinyxml_input::~tinyxml_input() {
  delete document_;
}

// ---------------------------------------------------------------------------
// Loading

void tinyxml_input::ResetDocument() {
  delete document_;
  document_ = new TiXmlDocument();
  // The old cursor points into the old document.
  node_stack_.clear();
  uri_to_prefix_stack_.clear();
  prefix_to_uri_stack_.clear();
  refused_ = false;
  error_message_.clear();
  error_line_ = 0;
  error_column_ = 0;
}

void tinyxml_input::ParseText(const char* text, std::size_t length) {
  XmlPrecheckError refusal;
  if (!PrecheckXml(text, length, &refusal)) {
    refused_ = true;
    error_message_ = refusal.message;
    error_line_ = refusal.line;
    error_column_ = refusal.column;
    return;
  }
  document_->Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
  if (document_->Error() && document_->ErrorRow() <= 0)
    XmlTextPosition(text, length, &error_line_, &error_column_);
}

bool tinyxml_input::LoadFromFile(const string& path) {
  return ParseFile(path);
}

bool tinyxml_input::ParseFile(string path) {
  ResetDocument();
  // Read the way TiXmlDocument::LoadFile does (the whole file, CR LF and
  // lone CR turned into LF, the text ending at its first zero byte), but
  // into a buffer with zero padding, which LoadFile lacks. Only a regular
  // file holds a document: a folder, a device or a FIFO (which would block
  // until written to) is refused without reading.
  std::string content;
  if (!platform::ReadRegularFile(path.utf8(), &content)) {
    document_->SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                        TIXML_ENCODING_UNKNOWN);
    return false;
  }
  if (content.empty()) {
    document_->SetError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr,
                        TIXML_ENCODING_UNKNOWN);
    return false;
  }
  const std::size_t length = content.size();
  content.append(kParsePadding, '\0');
  char* const begin = &content[0];
  char* const end = begin + strnlen(begin, length);
  char* out = static_cast<char*>(std::memchr(begin, '\r', end - begin));
  if (!out) {
    out = end;
  } else {
    for (const char* in = out; in < end;) {
      if (*in == '\r') {
        *out++ = '\n';
        if (++in < end && *in == '\n')
          ++in;
      } else {
        *out++ = *in++;
      }
    }
  }
  std::memset(out, 0, begin + length + kParsePadding - out);
  ParseText(begin, out - begin);
  return !refused_ && !document_->Error();
}

bool tinyxml_input::LoadFromBuffer(const unsigned char* buffer, int length) {
  ResetDocument();
  std::size_t n = 0;
  if (buffer && length > 0) {
    const void* zero = std::memchr(buffer, 0, static_cast<std::size_t>(length));
    n = zero ? static_cast<const unsigned char*>(zero) - buffer
             : static_cast<std::size_t>(length);
  }
  std::unique_ptr<char[]> text(new char[n + kParsePadding]);
  if (n)
    std::memcpy(text.get(), buffer, n);
  std::memset(text.get() + n, 0, kParsePadding);
  ParseText(text.get(), n);
  return true;
}

// ---------------------------------------------------------------------------
// Errors

unsigned long tinyxml_input::NumErrors() {
  if (refused_)
    return 1;
  if (!document_)
    return 0;
  return document_->Error() ? 1 : 0;
}

void tinyxml_input::GetError(unsigned long index,
                             string* message,
                             unsigned long* line,
                             unsigned long* column) {
  if (!message || !line || !column)
    return;
  if (refused_) {
    *message = error_message_;
    *line = error_line_;
    *column = error_column_;
    return;
  }
  if (!document_ || !document_->Error())
    return;
  *message = document_->ErrorDesc();
  if (document_->ErrorRow() > 0) {
    *line = static_cast<unsigned long>(document_->ErrorRow());
    *column = static_cast<unsigned long>(document_->ErrorCol());
  } else {
    *line = error_line_;
    *column = error_column_;
  }
}

// ---------------------------------------------------------------------------
// The cursor

TiXmlElement* tinyxml_input::CurrentElement() const {
  return node_stack_.empty() ? nullptr : node_stack_.back();
}

void tinyxml_input::PushCurrentNode(TiXmlElement* element) {
  node_stack_.push_back(element);
  prefix_to_uri_stack_.emplace_back();
  uri_to_prefix_stack_.emplace_back();
  ReadNameSpaces();
}

void tinyxml_input::PopCurrentNode() {
  node_stack_.pop_back();
  prefix_to_uri_stack_.pop_back();
  uri_to_prefix_stack_.pop_back();
}

TiXmlElement* tinyxml_input::FindNode(const string& name) {
  if (!document_)
    return nullptr;
  const string wanted = GetPrefixedName(name);
  TiXmlNode* parent = node_stack_.empty()
                          ? static_cast<TiXmlNode*>(document_)
                          : static_cast<TiXmlNode*>(node_stack_.back());
  for (TiXmlElement* child = parent->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    const char* tag = child->Value();
    if (EqualsNoCase(tag, wanted)) {
      PushCurrentNode(child);
      return child;
    }
    // Entered so that its own declarations take part in the expansion.
    PushCurrentNode(child);
    if (GetExpandedName(string(tag)).compare_nocase(name) == 0)
      return child;
    PopCurrentNode();
  }
  return nullptr;
}

TiXmlElement* tinyxml_input::FindFirstChild() {
  if (!document_ || node_stack_.empty())
    return nullptr;
  TiXmlElement* child = node_stack_.back()->FirstChildElement();
  if (child)
    PushCurrentNode(child);
  return child;
}

bool tinyxml_input::BeginNode(const string& name) {
  return FindNode(name) != nullptr;
}

bool tinyxml_input::BeginFirstChild() {
  return FindFirstChild() != nullptr;
}

void tinyxml_input::EndNode(const string& name) {
  if (!node_stack_.empty())
    PopCurrentNode();
}

bool tinyxml_input::NextSibling(const string& name) {
  if (node_stack_.empty())
    return false;
  const string wanted = GetPrefixedName(name);
  for (TiXmlElement* sibling = node_stack_.back()->NextSiblingElement();
       sibling; sibling = sibling->NextSiblingElement()) {
    if (EqualsNoCase(sibling->Value(), wanted)) {
      PopCurrentNode();
      PushCurrentNode(sibling);
      return true;
    }
  }
  return false;
}

bool tinyxml_input::NextSibling() {
  if (node_stack_.empty())
    return false;
  TiXmlElement* sibling = node_stack_.back()->NextSiblingElement();
  if (!sibling)
    return false;
  PopCurrentNode();
  PushCurrentNode(sibling);
  return true;
}

bool tinyxml_input::GetCurrentNodeName(string& name) {
  return GetCurrentNodeName(name, true);
}

bool tinyxml_input::GetCurrentNodeName(string& name, bool expanded) {
  TiXmlElement* current = CurrentElement();
  if (!current)
    return false;
  string tag(current->Value());
  name = expanded ? GetExpandedName(tag) : tag;
  return true;
}

// ---------------------------------------------------------------------------
// Namespaces

void tinyxml_input::ReadNameSpaces() {
  TiXmlElement* current = CurrentElement();
  if (!current)
    return;
  for (const TiXmlAttribute* a = current->FirstAttribute(); a; a = a->Next()) {
    if (std::strncmp(a->Name(), "xmlns", 5) != 0)
      continue;
    const string name(a->Name());
    // "xmlns:p" gives "p"; "xmlns" (or any name without a colon) declares
    // the default namespace.
    const string prefix = name.find(u':') == string::npos
                              ? string()
                              : name.Right(static_cast<long>(name.size()) - 6);
    string uri(a->Value());
    auto alias = namespace_aliases_.find(uri);
    if (alias == namespace_aliases_.end())
      namespace_aliases_.emplace(uri, string());
    else if (!alias->second.empty())
      uri = alias->second;
    prefix_to_uri_stack_.back()[prefix] = uri;
    uri_to_prefix_stack_.back()[uri] = prefix;
  }
}

IXMLInput::string tinyxml_input::GetNamespace(const string& prefix) {
  for (auto level = prefix_to_uri_stack_.rbegin();
       level != prefix_to_uri_stack_.rend(); ++level) {
    auto found = level->find(prefix);
    if (found != level->end())
      return found->second;
  }
  return prefix;
}

IXMLInput::string tinyxml_input::GetPrefix(const string& namespace_uri) {
  for (auto level = uri_to_prefix_stack_.rbegin();
       level != uri_to_prefix_stack_.rend(); ++level) {
    auto found = level->find(namespace_uri);
    if (found != level->end())
      return found->second;
  }
  return namespace_uri;
}

IXMLInput::string tinyxml_input::GetExpandedName(const string& name) {
  const std::size_t colon = name.rfind(u':');
  if (colon != string::npos)
    return GetNamespace(name.substr(0, colon)) + name.substr(colon);
  const string default_namespace = GetNamespace(string());
  if (default_namespace.empty())
    return name;
  return default_namespace + u':' + name;
}

IXMLInput::string tinyxml_input::GetPrefixedName(const string& name) {
  const std::size_t colon = name.rfind(u':');
  if (colon == string::npos)
    return name;
  const string prefix = GetPrefix(name.substr(0, colon));
  if (prefix.empty())
    return name.substr(colon + 1);
  return prefix + name.substr(colon);
}

void tinyxml_input::AddNamespaceAliases(
    const std::map<string, string>& aliases) {
  // Entries already present (including URIs met in documents, recorded
  // without alias) keep their value.
  for (const auto& entry : aliases)
    namespace_aliases_.insert(entry);
}

// ---------------------------------------------------------------------------
// Text sources

bool tinyxml_input::CurrentTextRaw(const char** text) {
  TiXmlElement* current = CurrentElement();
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
  EndNode(name);
  return true;
}

bool tinyxml_input::AttributeTextRaw(const string& name, const char** text) {
  const string resolved = GetPrefixedName(name);
  TiXmlElement* current = CurrentElement();
  if (!current)
    return false;
  const std::string* value = current->Attribute(resolved.utf8());
  if (!value)
    return false;
  *text = value->c_str();
  return true;
}

bool tinyxml_input::GetCurrentXMLValue(string* value) {
  const char* text;
  if (!CurrentTextRaw(&text))
    return false;
  *value = text;
  return true;
}

bool tinyxml_input::GetValueString(const string& name, string& value) {
  const char* text;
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

void tinyxml_input::CorrectLegacyEscapingIssue(string& text) {
  if (text.find(u'&') == string::npos)
    return;
  if (text.find(u"&lt;") != string::npos)
    text.replace_all(u"&lt;", u"<");
  if (text.find(u"&gt;") != string::npos)
    text.replace_all(u"&gt;", u">");
}

IXMLInput::string tinyxml_input::ReadDateTime(const string& text) {
  const std::size_t n = text.size();
  if (n == 10 || n == 19 || n >= 20)
    return text;
  return string();
}

// ---------------------------------------------------------------------------
// Numbers

template <typename T>
bool tinyxml_input::ReadCurrentNumber(const char* format, T& value) {
  const char* text;
  return CurrentTextRaw(&text) && ScanNumber(text, format, &value);
}

template <typename T>
bool tinyxml_input::ReadValueNumber(const string& name,
                                    const char* format,
                                    T& value) {
  const char* text;
  return ValueTextRaw(name, &text) && ScanNumber(text, format, &value);
}

template <typename T>
bool tinyxml_input::ReadAttributeNumber(const string& name,
                                        const char* format,
                                        T& value) {
  const char* text;
  return AttributeTextRaw(name, &text) && ScanNumber(text, format, &value);
}

// The narrow types are scanned into an int or unsigned int and keep its low
// bits.
template <typename Wide, typename T>
bool tinyxml_input::ReadCurrentNarrow(const char* format, T& value) {
  Wide wide = 0;
  if (!ReadCurrentNumber(format, wide))
    return false;
  value = static_cast<T>(wide);
  return true;
}

template <typename Wide, typename T>
bool tinyxml_input::ReadValueNarrow(const string& name,
                                    const char* format,
                                    T& value) {
  Wide wide = 0;
  if (!ReadValueNumber(name, format, wide))
    return false;
  value = static_cast<T>(wide);
  return true;
}

template <typename Wide, typename T>
bool tinyxml_input::ReadAttributeNarrow(const string& name,
                                        const char* format,
                                        T& value) {
  Wide wide = 0;
  if (!ReadAttributeNumber(name, format, wide))
    return false;
  value = static_cast<T>(wide);
  return true;
}

// Text of the current element.

bool tinyxml_input::ReadCurrentValue(double& value) {
  return ReadCurrentNumber("%lg", value);
}
bool tinyxml_input::ReadCurrentValue(float& value) {
  return ReadCurrentNumber("%g", value);
}
bool tinyxml_input::ReadCurrentValue(short& value) {
  return ReadCurrentNarrow<int>("%d", value);
}
bool tinyxml_input::ReadCurrentValue(unsigned short& value) {
  return ReadCurrentNarrow<unsigned int>("%u", value);
}
bool tinyxml_input::ReadCurrentValue(char& value) {
  return ReadCurrentNarrow<int>("%d", value);
}
bool tinyxml_input::ReadCurrentValue(int& value) {
  return ReadCurrentNumber("%d", value);
}
bool tinyxml_input::ReadCurrentValue(unsigned int& value) {
  return ReadCurrentNumber("%u", value);
}
bool tinyxml_input::ReadCurrentValue(unsigned long& value) {
  return ReadCurrentNumber("%lu", value);
}
bool tinyxml_input::ReadCurrentValue(unsigned char& value) {
  return ReadCurrentNarrow<unsigned int>("%u", value);
}
bool tinyxml_input::ReadCurrentValue(long& value) {
  return ReadCurrentNumber("%ld", value);
}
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
  if (value.empty())
    return false;
  CorrectLegacyEscapingIssue(value);
  return true;
}

bool tinyxml_input::ReadRawCurrentValue(string& value) {
  return tinyxml_input::ReadCurrentValue(value);
}

bool tinyxml_input::ReadCurrentDateTimeValue(string& value) {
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
  if (!GetAttributeString(name, value))
    return false;
  CorrectLegacyEscapingIssue(value);
  return true;
}
bool tinyxml_input::ReadAttribute(const string& name, double& value) {
  return ReadAttributeNumber(name, "%lg", value);
}
bool tinyxml_input::ReadAttribute(const string& name, float& value) {
  return ReadAttributeNumber(name, "%g", value);
}
bool tinyxml_input::ReadAttribute(const string& name, int& value) {
  return ReadAttributeNumber(name, "%d", value);
}
bool tinyxml_input::ReadAttribute(const string& name, short& value) {
  return ReadAttributeNarrow<int>(name, "%d", value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned short& value) {
  return ReadAttributeNarrow<unsigned int>(name, "%u", value);
}
bool tinyxml_input::ReadAttribute(const string& name, char& value) {
  return ReadAttributeNarrow<int>(name, "%d", value);
}
bool tinyxml_input::ReadAttribute(const string& name, long& value) {
  return ReadAttributeNumber(name, "%ld", value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned int& value) {
  return ReadAttributeNumber(name, "%u", value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned long& value) {
  return ReadAttributeNumber(name, "%lu", value);
}
bool tinyxml_input::ReadAttribute(const string& name, unsigned char& value) {
  return ReadAttributeNarrow<unsigned int>(name, "%u", value);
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
  text = ReadDateTime(text);
  if (text.empty())
    return false;
  value = text;
  return true;
}

bool tinyxml_input::ReadIDAttribute(const string& name, unsigned long& id) {
  return ReadAttributeNumber(name, "id%lu", id);
}

// Child elements holding a value.

bool tinyxml_input::ReadValue(const string& name, string& value) {
  if (!GetValueString(name, value))
    return false;
  CorrectLegacyEscapingIssue(value);
  return true;
}
bool tinyxml_input::ReadValue(const string& name, double& value) {
  return ReadValueNumber(name, "%lg", value);
}
bool tinyxml_input::ReadValue(const string& name, float& value) {
  return ReadValueNumber(name, "%g", value);
}
bool tinyxml_input::ReadValue(const string& name, int& value) {
  return ReadValueNumber(name, "%d", value);
}
bool tinyxml_input::ReadValue(const string& name, short& value) {
  return ReadValueNarrow<int>(name, "%d", value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned short& value) {
  return ReadValueNarrow<unsigned int>(name, "%u", value);
}
bool tinyxml_input::ReadValue(const string& name, char& value) {
  return ReadValueNarrow<int>(name, "%d", value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned int& value) {
  return ReadValueNumber(name, "%u", value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned long& value) {
  return ReadValueNumber(name, "%lu", value);
}
bool tinyxml_input::ReadValue(const string& name, unsigned char& value) {
  return ReadValueNarrow<unsigned int>(name, "%u", value);
}
bool tinyxml_input::ReadValue(const string& name, long& value) {
  return ReadValueNumber(name, "%ld", value);
}
bool tinyxml_input::ReadValue(const string& name, bool& value) {
  int number = 0;
  if (!ReadValue(name, number))
    return false;
  value = number != 0;
  return true;
}

bool tinyxml_input::ReadValue(const string& name,
                              std::vector<unsigned char>& value) {
  string text;
  if (!ReadValue(name, text))
    return false;
  // Decimal bytes separated by commas; an empty token (two commas in a row)
  // is a 0 byte, a final comma adds nothing. Bytes read before a token of
  // more than four characters stay appended.
  const std::string bytes = text.utf8();
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t comma = bytes.find(',', start);
    if (comma == std::string::npos)
      comma = bytes.size();
    if (comma - start > 4)
      return false;
    char token[5] = {0, 0, 0, 0, 0};
    std::memcpy(token, bytes.data() + start, comma - start);
    unsigned int number = 0;
    std::sscanf(token, "%u", &number);
    value.push_back(static_cast<unsigned char>(number));
    start = comma + 1;
  }
  return true;
}

bool tinyxml_input::ReadRawValue(const string& name, string& value) {
  return tinyxml_input::ReadValue(name, value);
}

bool tinyxml_input::ReadDateTimeValue(const string& name, string& value) {
  string text;
  if (!GetValueString(name, text))
    return false;
  text = ReadDateTime(text);
  if (text.empty())
    return false;
  value = text;
  return true;
}

// ---------------------------------------------------------------------------
// Objects

bool tinyxml_input::Read(IXMLSerializableObject* object) {
  // The element named after the object's class record.
  return tinyxml_input::Read(object, string());
}

bool tinyxml_input::Read(IXMLSerializableObject* object, string name) {
  if (!object)
    return false;
  if (name.empty()) {
    const XMLClassInfo* info = object->GetClassInfo();
    if (!info)
      return false;
    name = string(info->expanded_name_);
  }
  if (!BeginNode(name))
    return false;
  const bool result = object->Read(this);
  EndNode(name);
  return result;
}

bool tinyxml_input::Read(IXMLSerializableObject** object,
                         const XMLClassInfo* class_info) {
  if (!class_info)
    return false;
  const string name(class_info->expanded_name_);
  if (!BeginNode(name))
    return false;
  IXMLSerializableObject* created =
      object ? class_info->CreateObject() : nullptr;
  if (!created) {
    EndNode(name);
    return false;
  }
  *object = created;
  const bool result = created->Read(this);
  EndNode(name);
  return result;
}

bool tinyxml_input::ReadByType(IXMLSerializableObject** object) {
  if (!BeginFirstChild())
    return false;
  bool result = false;
  string name;
  GetCurrentNodeName(name);
  const XMLClassInfo* info = XMLClassInfo::Lookup(name.utf8());
  IXMLSerializableObject* created =
      info && object ? info->CreateObject() : nullptr;
  if (created) {
    *object = created;
    IXMLSerializableObject* substitute = created->ReadSubstitute(this);
    if (substitute) {
      // An object that names itself as its substitute stays: destroying it
      // would hand the caller a dangling pointer.
      if (substitute != created)
        delete created;
      *object = substitute;
      result = true;
    } else {
      result = created->Read(this);
    }
  }
  EndNode(string());
  return result;
}

// ---------------------------------------------------------------------------
// Caller values

void tinyxml_input::SetClientValue(void* value) {
  client_value_ = value;
}

void* tinyxml_input::GetClientValue() const {
  return client_value_;
}

void tinyxml_input::SetReadVersionString(const string& version) {
  read_version_string_ = version;
}

IXMLInput::string tinyxml_input::GetReadVersionString() const {
  return read_version_string_;
}

}  // namespace veltro
