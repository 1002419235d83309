#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>

#include "loomwire/platform/file_util.h"
#include "loomwire/xml/class_registry.h"
#include "loomwire/xml/typed_value.h"
#include "loomwire/xml/xml_output.h"

namespace veltro {

using veltro::utils::veltro_ustring;

namespace {

// Whether TinyXML's parser skips the whole text: it passes over white space
// and over the UTF-8 forms of U+FEFF, U+FFFE and U+FFFF before it decides
// whether text follows, so a text made only of those is dropped.
bool SkippedByParser(const std::string& utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
    } else if (c == 0xEF && i + 2 < utf8.size() &&
               ((static_cast<unsigned char>(utf8[i + 1]) == 0xBB &&
                 static_cast<unsigned char>(utf8[i + 2]) == 0xBF) ||
                (static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
                 (static_cast<unsigned char>(utf8[i + 2]) == 0xBE ||
                  static_cast<unsigned char>(utf8[i + 2]) == 0xBF)))) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// A text node for `utf8`. A text that the parser would skip is written as
// CDATA, which it keeps: a value of " " reads back as " ", not as nothing.
TiXmlText* tinyxml_output::NewText(const std::string& utf8) {
  TiXmlText* node = new TiXmlText(utf8);
  if (!utf8.empty() && SkippedByParser(utf8))
    node->SetCDATA(true);
  return node;
}

// ---------------------------------------------------------------------------
// Construction and output

tinyxml_output::tinyxml_output(const string& file_name,
                               const string& root_name,
                               const string& namespace_uri,
                               const string& prefix)
    : file_name_(file_name) {
  CreateDoc(root_name, namespace_uri, prefix);
}

tinyxml_output::tinyxml_output(std::ostream* stream,
                               const string& root_name,
                               const string& namespace_uri,
                               const string& prefix)
    : stream_(stream) {
  CreateDoc(root_name, namespace_uri, prefix);
}

tinyxml_output::~tinyxml_output() {
  // Nothing may leave a destructor; running out of memory while printing
  // loses this document, never the old file (written by replacement).
  try {
    if (stream_)
      *stream_ << *doc_;
    if (!file_name_.empty())
      WriteDocumentToFile();
  } catch (...) {
    if (!file_name_.empty())
      veltro::debug::LogError("Error: Unable to write file");
  }
}

void tinyxml_output::WriteDocumentToFile() {
  // The document replaces the old file only once it is complete and on
  // disk, with the old file's permissions; a new file gets 0666 less the
  // umask, as fopen gives.
  platform::WriteFileKeepingMode(file_name_.utf8(), 0666, [this](FILE* file) {
    return doc_->SaveFile(file);
  });
}

void tinyxml_output::CreateDoc(const string& root_name,
                               const string& namespace_uri,
                               const string& prefix) {
  doc_.reset(new TiXmlDocument());
  doc_->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "no"));
  const string name = prefix.empty() ? root_name : prefix + u":" + root_name;
  TiXmlElement* root = new TiXmlElement(Xstr(name));
  doc_->LinkEndChild(root);
  PushCurrentNode(root);
  WriteNameSpace(namespace_uri, string());
  if (!prefix.empty())
    WriteNameSpace(namespace_uri, prefix);
}

veltro_ustring tinyxml_output::GetXMLString() {
  std::string text;
  text << *doc_;
  return string(text);
}

std::string tinyxml_output::GetFileText() const {
  // Printed by the same routine as the file, so the text matches it byte
  // for byte.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  if (!memory)
    throw std::bad_alloc();
  doc_->SaveFile(memory);
  const bool ok = std::fclose(memory) == 0;
  std::string text;
  if (ok && buffer)
    text.assign(buffer, size);
  std::free(buffer);
  if (!ok)
    throw std::bad_alloc();
  return text;
}

// ---------------------------------------------------------------------------
// Open elements and namespaces

void tinyxml_output::PushCurrentNode(TiXmlElement* element) {
  node_stack_.push_back(element);
  namespaces_.Push();
}

void tinyxml_output::PopCurrentNode() {
  if (node_stack_.empty())
    return;
  node_stack_.pop_back();
  namespaces_.Pop();
}

TiXmlElement* tinyxml_output::CurrentNode() const {
  return node_stack_.empty() ? nullptr : node_stack_.back();
}

TiXmlElement* tinyxml_output::CreateNode(const string& name) {
  // A document has one root: once it is closed nothing more is opened.
  TiXmlElement* parent = CurrentNode();
  if (!parent)
    return nullptr;
  // Resolved before the element exists, so a namespace the name brings in
  // is declared on the parent.
  TiXmlElement* element = new TiXmlElement(ResolvedName(name));
  parent->LinkEndChild(element);
  PushCurrentNode(element);
  return element;
}

bool tinyxml_output::BeginNode(const string& name) {
  return CreateNode(name) != nullptr;
}

void tinyxml_output::EndNode(const string& name) {
  // The name is not compared with the element's: any name closes it. It is
  // resolved all the same, as a name handed to the writer always is.
  if (name.find(u':') != string::npos)
    GetPrefixedName(name);
  PopCurrentNode();
}

veltro_ustring tinyxml_output::GetPrefixedName(const string& name) {
  const string::size_type colon = name.rfind(u':');
  if (colon == string::npos)
    return name;
  const string prefix = GetPrefix(name.substr(0, colon));
  string local = name.substr(colon + 1);
  if (prefix.empty())
    return local;
  return prefix + u":" + local;
}

veltro_ustring tinyxml_output::GetPrefix(const string& namespace_uri) {
  // The innermost declaration counts only while its prefix still stands for
  // the namespace: an inner element may have bound that prefix (or the
  // default namespace) to another one. Then a new prefix is declared.
  const string* prefix_in_force = namespaces_.FindPrefix(namespace_uri);
  if (prefix_in_force && namespaces_.Binds(*prefix_in_force, namespace_uri))
    return *prefix_in_force;
  // Generated even for the empty namespace, which declares nothing: the
  // counter advances all the same.
  const string prefix = GetNextValidPrefix();
  return WriteNameSpace(namespace_uri, prefix);
}

veltro_ustring tinyxml_output::GetNextValidPrefix() {
  // Numbers whose prefix an open element binds (the caller may have chosen
  // "n0" itself) are passed over: declaring one again would move every name
  // that uses it into the new namespace.
  for (;;) {
    veltro_ustring prefix(u"n");
    prefix.append(NumberText(prefix_counter_++).ToString());
    if (!namespaces_.FindUri(prefix))
      return prefix;
  }
}

veltro_ustring tinyxml_output::WriteNameSpace(const string& namespace_uri) {
  return WriteNameSpace(namespace_uri, string());
}

veltro_ustring tinyxml_output::WriteNameSpace(const string& namespace_uri,
                                              const string& prefix) {
  if (namespace_uri.empty())
    return string();
  const string attribute =
      prefix.empty() ? string(u"xmlns") : string(u"xmlns:") + prefix;
  CreateAttributeWithoutPrefix(attribute, namespace_uri);
  return AddNamespace(namespace_uri, prefix);
}

veltro_ustring tinyxml_output::AddNamespace(const string& namespace_uri,
                                            const string& prefix) {
  namespaces_.Bind(prefix, namespace_uri);
  return prefix;
}

void tinyxml_output::CreateAttributeWithoutPrefix(const string& name,
                                                  const string& value) {
  if (TiXmlElement* element = CurrentNode())
    element->SetAttribute(ToUtf8(name, name_utf8_), ToUtf8(value, text_utf8_));
}

const std::string& tinyxml_output::ToUtf8(const string& text,
                                          std::string& buffer) {
  // Names and most values are ASCII: one pass to check, one to copy (both
  // simple enough for the compiler to vectorize). Anything else takes the
  // general conversion.
  const std::size_t size = text.size();
  const char16_t* units = text.data();
  char16_t all = 0;
  for (std::size_t i = 0; i < size; ++i)
    all |= units[i];
  if (all >= 0x80) {
    buffer.clear();
    veltro::utils::AppendUtf16ToUtf8(units, size, buffer);
    return buffer;
  }
  buffer.resize(size);
  char* out = &buffer[0];
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>(units[i]);
  return buffer;
}

const std::string& tinyxml_output::ResolvedName(const string& name) {
  if (name.find(u':') == string::npos) {
    // A plain name is its own document name in every scope, and callers
    // use a handful of them over and over: their UTF-8 forms are kept.
    const std::size_t slot =
        name.empty() ? 0
                     : (name.size() * 31 + name.front() * 7 + name.back()) %
                           kNameCacheSlots;
    auto& entry = name_cache_[slot];
    if (entry.first != name) {
      entry.first = name;
      ToUtf8(name, entry.second);
    }
    return entry.second;
  }
  // Resolving may declare a namespace, which uses the buffers itself; the
  // name is converted only afterwards.
  const string qualified = GetPrefixedName(name);
  return ToUtf8(qualified, name_utf8_);
}

// ---------------------------------------------------------------------------
// Serializable objects

bool tinyxml_output::Write(IXMLSerializableObject* object) {
  if (!object)
    return true;
  if (!object->ShouldWrite(GetWriteVersionString()))
    return true;
  // The element named after the object's class record.
  return tinyxml_output::Write(object, string());
}

bool tinyxml_output::Write(IXMLSerializableObject* object, string name) {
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
  const bool result = object->Write(this);
  EndNode(name);
  return result;
}

// ---------------------------------------------------------------------------
// Client values and version

void tinyxml_output::SetClientValue(void* value) {
  client_value_ = value;
}
void* tinyxml_output::GetClientValue() const {
  return client_value_;
}
void tinyxml_output::SetSecondClientValue(void* value) {
  second_client_value_ = value;
}
void* tinyxml_output::GetSecondClientValue() const {
  return second_client_value_;
}
void tinyxml_output::SetWriteVersionString(const string& version) {
  write_version_string_ = version;
}
veltro_ustring tinyxml_output::GetWriteVersionString() const {
  return write_version_string_;
}

}  // namespace veltro
