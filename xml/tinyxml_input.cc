#include "loomwire/xml/xml_input.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/xml/class_registry.h"
#include "loomwire/xml/xml_precheck.h"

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
  namespaces_.Clear();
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

void tinyxml_input::GetError(unsigned long /*index*/,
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
  namespaces_.Push();
  ReadNameSpaces();
}

void tinyxml_input::PopCurrentNode() {
  node_stack_.pop_back();
  namespaces_.Pop();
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

void tinyxml_input::EndNode(const string& /*name*/) {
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
      // An object that failed to read is not handed out half read.
      if (!result) {
        delete created;
        *object = nullptr;
      }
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
