#include <sys/stat.h>
#include <tinyxml.h>

#include <ostream>

#include "xml/atomic_file.h"
#include "xml/class_registry.h"
#include "xml/xml_output.h"

namespace veltro {

using veltro::utils::veltro_ustring;

namespace {

// Permissions for the rewritten file: those of the file it replaces, so a
// rewrite does not widen or narrow access; 0666 (less the umask) for a new
// file, as fopen gives.
mode_t ModeFor(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return 0666;
}

// Appends the decimal digits of a byte without any scratch buffer.
void AppendByte(unsigned char byte, std::string& out) {
  if (byte >= 100)
    out.push_back(static_cast<char>('0' + byte / 100));
  if (byte >= 10)
    out.push_back(static_cast<char>('0' + byte / 10 % 10));
  out.push_back(static_cast<char>('0' + byte % 10));
}

template <typename T>
veltro_ustring FormatValue(const char* format, T value) {
  veltro_ustring text;
  text.Format(format, value);
  return text;
}

veltro_ustring Text(double value) {
  return FormatValue("%.13lg", value);
}
veltro_ustring Text(float value) {
  return FormatValue("%.7g", static_cast<double>(value));
}
veltro_ustring Text(int value) {
  return FormatValue("%d", value);
}
veltro_ustring Text(unsigned int value) {
  return FormatValue("%u", value);
}
veltro_ustring Text(long value) {
  return FormatValue("%ld", value);
}
veltro_ustring Text(unsigned long value) {
  return FormatValue("%lu", value);
}
veltro_ustring Text(short value) {
  return FormatValue("%hd", value);
}
veltro_ustring Text(unsigned short value) {
  return FormatValue("%hu", value);
}
// A char is a signed number whatever the platform's char signedness.
veltro_ustring Text(char value) {
  return FormatValue("%d", static_cast<int>(static_cast<signed char>(value)));
}
veltro_ustring Text(unsigned char value) {
  return FormatValue("%u", static_cast<unsigned int>(value));
}

}  // namespace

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
  const std::string path = file_name_.utf8();
  // The document goes to a new file that replaces the old one only once it
  // is complete and on disk: a failed write keeps the previous content.
  WriteFileAtomically(path, ModeFor(path),
                      [this](FILE* file) { return doc_->SaveFile(file); });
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

// ---------------------------------------------------------------------------
// Open elements and namespaces

void tinyxml_output::PushCurrentNode(TiXmlElement* element) {
  node_stack_.push_back(element);
  namespace_stack_.emplace_back();
}

void tinyxml_output::PopCurrentNode() {
  if (node_stack_.empty())
    return;
  node_stack_.pop_back();
  namespace_stack_.pop_back();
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
  const string qualified = GetPrefixedName(name);
  TiXmlElement* element = new TiXmlElement(Xstr(qualified));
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
  for (auto scope = namespace_stack_.rbegin(); scope != namespace_stack_.rend();
       ++scope) {
    auto found = scope->find(namespace_uri);
    if (found != scope->end())
      return found->second;
  }
  // Generated even for the empty namespace, which declares nothing: the
  // counter advances all the same.
  const string prefix = GetNextValidPrefix();
  return WriteNameSpace(namespace_uri, prefix);
}

veltro_ustring tinyxml_output::GetNextValidPrefix() {
  return FormatValue("n%lu", prefix_counter_++);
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
  if (!namespace_stack_.empty())
    namespace_stack_.back()[namespace_uri] = prefix;
  return prefix;
}

void tinyxml_output::CreateAttributeWithoutPrefix(const string& name,
                                                  const string& value) {
  if (TiXmlElement* element = CurrentNode())
    element->SetAttribute(Xstr(name), Xstr(value));
}

// ---------------------------------------------------------------------------
// Serializable objects

bool tinyxml_output::Write(IXMLSerializableObject* object) {
  if (!object)
    return true;
  if (!object->ShouldWrite(GetWriteVersionString()))
    return true;
  const XMLClassInfo* info = object->GetClassInfo();
  if (!info)
    return false;
  const string name(info->expanded_name_);
  if (!BeginNode(name))
    return false;
  const bool result = object->Write(this);
  EndNode(name);
  return result;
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

// ---------------------------------------------------------------------------
// Value primitives

void tinyxml_output::CreateAttribute(const string& name, const string& text) {
  if (!CurrentNode())
    return;
  // Resolved on the current element, so a new namespace is declared on the
  // element that receives the attribute.
  CreateAttributeWithoutPrefix(GetPrefixedName(name), text);
}

void tinyxml_output::CreateValue(const string& name, const string& text) {
  TiXmlElement* parent = CurrentNode();
  if (!parent)
    return;
  const string qualified = GetPrefixedName(name);
  TiXmlElement* element = new TiXmlElement(Xstr(qualified));
  parent->LinkEndChild(element);
  // Always a text node, so an empty value prints as <name></name>.
  element->LinkEndChild(new TiXmlText(Xstr(text)));
}

void tinyxml_output::WriteRawCurrentValue(const string& text) {
  if (TiXmlElement* element = CurrentNode())
    element->LinkEndChild(new TiXmlText(Xstr(text)));
}

TiXmlElement* tinyxml_output::CreateNode(const string& name,
                                         const string& value) {
  TiXmlElement* element = CreateNode(name);
  if (element && !value.empty())
    element->LinkEndChild(new TiXmlText(Xstr(value)));
  return element;
}

TiXmlElement* tinyxml_output::CreateNode(const string& name,
                                         const char* value) {
  if (!value)
    return nullptr;
  return CreateNode(name, string(value));
}

TiXmlElement* tinyxml_output::CreateNode(const string& name, double value) {
  return CreateNode(name, Text(value));
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, float value) {
  return CreateNode(name, Text(value));
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, int value) {
  return CreateNode(name, Text(value));
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, long value) {
  return CreateNode(name, Text(value));
}
TiXmlElement* tinyxml_output::CreateNode(const string& name,
                                         unsigned long value) {
  return CreateNode(name, Text(value));
}
TiXmlElement* tinyxml_output::CreateNode(const string& name, bool value) {
  return CreateNode(name, static_cast<int>(value));
}

// ---------------------------------------------------------------------------
// Typed openers

bool tinyxml_output::BeginNode(const string& name, const string& value) {
  return CreateNode(name, value) != nullptr;
}
bool tinyxml_output::BeginNode(const string& name, const char* value) {
  return CreateNode(name, value) != nullptr;
}
bool tinyxml_output::BeginNode(const string& name, double value) {
  return BeginNode(name, Text(value));
}
bool tinyxml_output::BeginNode(const string& name, float value) {
  return BeginNode(name, Text(value));
}
bool tinyxml_output::BeginNode(const string& name, int value) {
  return BeginNode(name, Text(value));
}
bool tinyxml_output::BeginNode(const string& name, long value) {
  return BeginNode(name, Text(value));
}
bool tinyxml_output::BeginNode(const string& name, unsigned long value) {
  return BeginNode(name, Text(value));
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
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, float value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, int value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, short value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, unsigned short value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, char value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, const char* value) {
  if (value)
    CreateAttribute(name, string(value));
}
void tinyxml_output::WriteAttribute(const string& name, long value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, unsigned int value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, unsigned long value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, unsigned char value) {
  CreateAttribute(name, Text(value));
}
void tinyxml_output::WriteAttribute(const string& name, bool value) {
  WriteAttribute(name, static_cast<int>(value));
}
void tinyxml_output::WriteRawAttribute(const string& name, const string& text) {
  CreateAttribute(name, text);
}
void tinyxml_output::WriteIDAttribute(const string& name, unsigned long id) {
  CreateAttribute(name, FormatValue("id%lu", id));
}

// ---------------------------------------------------------------------------
// Text of the current element

void tinyxml_output::WriteCurrentValue(const string& value) {
  WriteRawCurrentValue(value);
}
void tinyxml_output::WriteCurrentValue(double value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(float value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(int value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(short value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(unsigned short value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(char value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(const char* value) {
  WriteRawCurrentValue(string(value));
}
void tinyxml_output::WriteCurrentValue(long value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(unsigned int value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(unsigned long value) {
  WriteRawCurrentValue(Text(value));
}
void tinyxml_output::WriteCurrentValue(unsigned char value) {
  WriteRawCurrentValue(Text(value));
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
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, float value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, int value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, short value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, unsigned short value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, char value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, const char* value) {
  CreateValue(name, string(value));
}
void tinyxml_output::WriteValue(const string& name, long value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, unsigned int value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, unsigned long value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, unsigned char value) {
  CreateValue(name, Text(value));
}
void tinyxml_output::WriteValue(const string& name, bool value) {
  WriteValue(name, static_cast<int>(value));
}
void tinyxml_output::WriteValue(const string& name,
                                const std::vector<unsigned char>& value) {
  // Reserved up front for "255," per byte, so appending never reallocates.
  std::string text;
  text.reserve(value.size() * 4);
  for (unsigned char byte : value) {
    AppendByte(byte, text);
    text.push_back(',');
  }
  if (!text.empty())
    text.pop_back();
  WriteValue(name, string(text));
}
void tinyxml_output::WriteRawValue(const string& name, const string& text) {
  CreateValue(name, text);
}

}  // namespace veltro
