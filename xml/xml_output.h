// tinyxml_output: the writer behind IXMLOutput, building the document in
// memory with TinyXML and writing it out when destroyed. Obtain it only
// through Get_IXMLOutput (xml/factories.h).
#ifndef LOOMWIRE_XML_XML_OUTPUT_H_
#define LOOMWIRE_XML_XML_OUTPUT_H_

#include <array>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>
#include <loomwire/xml/namespace_scope.h>
#include <loomwire/xml/serialization.h>

// TinyXML stays out of the public headers: consumers of the installed
// library do not get its headers.
class TiXmlDocument;
class TiXmlElement;
class TiXmlText;

namespace veltro {

class LOOMWIRE_EXPORT tinyxml_output : public IXMLOutput {
 public:
  // File mode: the document replaces `file_name` when the writer is
  // destroyed (nothing is written for an empty name).
  tinyxml_output(const string& file_name,
                 const string& root_name,
                 const string& namespace_uri,
                 const string& prefix);
  // Stream mode: the document goes to `stream` (not owned; may be null).
  tinyxml_output(std::ostream* stream,
                 const string& root_name,
                 const string& namespace_uri,
                 const string& prefix);
  // Writes the document to its destination, then frees it.
  ~tinyxml_output() override;

  tinyxml_output(const tinyxml_output&) = delete;
  tinyxml_output& operator=(const tinyxml_output&) = delete;

  // The UTF-16 text forwarders of the interface stay visible here.
  using IXMLOutput::BeginNode;
  using IXMLOutput::WriteAttribute;
  using IXMLOutput::WriteCurrentValue;
  using IXMLOutput::WriteValue;

  bool BeginNode(const string& name) override;
  bool BeginNode(const string& name, const string& value) override;
  bool BeginNode(const string& name, const char* value) override;
  bool BeginNode(const string& name, double value) override;
  bool BeginNode(const string& name, float value) override;
  bool BeginNode(const string& name, int value) override;
  bool BeginNode(const string& name, long value) override;
  bool BeginNode(const string& name, unsigned long value) override;
  bool BeginNode(const string& name, bool value) override;
  void EndNode(const string& name) override;

  void WriteAttribute(const string& name, const string& value) override;
  void WriteAttribute(const string& name, double value) override;
  void WriteAttribute(const string& name, float value) override;
  void WriteAttribute(const string& name, int value) override;
  void WriteAttribute(const string& name, short value) override;
  void WriteAttribute(const string& name, unsigned short value) override;
  void WriteAttribute(const string& name, char value) override;
  void WriteAttribute(const string& name, const char* value) override;
  void WriteAttribute(const string& name, long value) override;
  void WriteAttribute(const string& name, unsigned int value) override;
  void WriteAttribute(const string& name, unsigned long value) override;
  void WriteAttribute(const string& name, unsigned char value) override;
  void WriteAttribute(const string& name, bool value) override;
  void WriteRawAttribute(const string& name, const string& text) override;
  void WriteIDAttribute(const string& name, unsigned long id) override;

  string WriteNameSpace(const string& namespace_uri) override;
  string WriteNameSpace(const string& namespace_uri,
                        const string& prefix) override;

  void WriteCurrentValue(const string& value) override;
  void WriteCurrentValue(double value) override;
  void WriteCurrentValue(float value) override;
  void WriteCurrentValue(int value) override;
  void WriteCurrentValue(short value) override;
  void WriteCurrentValue(unsigned short value) override;
  void WriteCurrentValue(char value) override;
  void WriteCurrentValue(const char* value) override;
  void WriteCurrentValue(long value) override;
  void WriteCurrentValue(unsigned int value) override;
  void WriteCurrentValue(unsigned long value) override;
  void WriteCurrentValue(unsigned char value) override;
  void WriteCurrentValue(bool value) override;
  void WriteRawCurrentValue(const string& text) override;

  void WriteValue(const string& name, const string& value) override;
  void WriteValue(const string& name, double value) override;
  void WriteValue(const string& name, float value) override;
  void WriteValue(const string& name, int value) override;
  void WriteValue(const string& name, short value) override;
  void WriteValue(const string& name, unsigned short value) override;
  void WriteValue(const string& name, char value) override;
  void WriteValue(const string& name, const char* value) override;
  void WriteValue(const string& name, long value) override;
  void WriteValue(const string& name, unsigned int value) override;
  void WriteValue(const string& name, unsigned long value) override;
  void WriteValue(const string& name, unsigned char value) override;
  void WriteValue(const string& name, bool value) override;
  void WriteValue(const string& name,
                  const std::vector<unsigned char>& value) override;
  void WriteRawValue(const string& name, const string& text) override;

  bool Write(IXMLSerializableObject* object) override;
  bool Write(IXMLSerializableObject* object, string name) override;

  string GetXMLString() override;

  void SetClientValue(void* value) override;
  void* GetClientValue() const override;
  void SetSecondClientValue(void* value) override;
  void* GetSecondClientValue() const override;

  void SetWriteVersionString(const string& version) override;
  string GetWriteVersionString() const override;

  // The document so far as the file mode writes it (indented, UTF-8), for
  // callers that store it themselves, for example with
  // WriteFileAtomically and a file mode of their own.
  std::string GetFileText() const;

  // Opens a child element of the current element (with `value` as its
  // first text when not empty) and makes it current; null when nothing was
  // created.
  TiXmlElement* CreateNode(const string& name);
  TiXmlElement* CreateNode(const string& name, const string& value);
  TiXmlElement* CreateNode(const string& name, const char* value);
  TiXmlElement* CreateNode(const string& name, double value);
  TiXmlElement* CreateNode(const string& name, float value);
  TiXmlElement* CreateNode(const string& name, int value);
  TiXmlElement* CreateNode(const string& name, long value);
  TiXmlElement* CreateNode(const string& name, unsigned long value);
  TiXmlElement* CreateNode(const string& name, bool value);

  // The document name for an expanded name: "prefix:local", or the local
  // name alone for the default namespace and an empty namespace. May
  // declare a new namespace on the current element.
  string GetPrefixedName(const string& name);
  // The prefix in force for a namespace, declaring a generated one on the
  // current element when no open element knows it, or when the prefix of its
  // innermost declaration has since been bound to another namespace.
  string GetPrefix(const string& namespace_uri);
  // "n0", "n1", ... across the whole document, passing over any prefix
  // that an open element binds.
  string GetNextValidPrefix();

 private:
  void CreateDoc(const string& root_name,
                 const string& namespace_uri,
                 const string& prefix);
  void PushCurrentNode(TiXmlElement* element);
  void PopCurrentNode();
  TiXmlElement* CurrentNode() const;
  string AddNamespace(const string& namespace_uri, const string& prefix);
  void CreateAttributeWithoutPrefix(const string& name, const string& value);
  void CreateAttribute(const string& name, const string& text);
  void CreateAttributeUtf8(const string& name,
                           const char* text,
                           std::size_t size);
  void CreateValue(const string& name, const string& text);
  void CreateValueUtf8(const string& name, const char* text, std::size_t size);
  TiXmlElement* CreateValueElement(const string& name);
  // A text node for `utf8`; written as CDATA when the parser would drop it.
  static TiXmlText* NewText(const std::string& utf8);
  // Where a typed value goes.
  enum class Destination {
    kAttribute,     // an attribute of the current element
    kValueElement,  // a new child element holding the value, not opened
    kCurrentText,   // a further text node of the current element
    kNewElement,    // a new child element, opened, the value its text
  };
  template <Destination to, typename T>
  bool WriteNumber(const string& name, T value);
  // Names and texts are converted into two reused buffers, so writing does
  // not allocate for them.
  static const std::string& ToUtf8(const string& text, std::string& buffer);
  // The document name of `name`, in UTF-8 (in name_utf8_).
  const std::string& ResolvedName(const string& name);
  void WriteDocumentToFile();

  std::unique_ptr<TiXmlDocument> doc_;
  std::vector<TiXmlElement*> node_stack_;
  std::ostream* stream_ = nullptr;
  string file_name_;
  // One level per open element: the namespaces declared there.
  NamespaceScopes namespaces_;
  unsigned long prefix_counter_ = 0;
  void* client_value_ = nullptr;
  void* second_client_value_ = nullptr;
  string write_version_string_;
  std::string name_utf8_;
  std::string text_utf8_;
  // Plain names and their UTF-8 forms, by a hash of the name.
  static constexpr std::size_t kNameCacheSlots = 16;
  std::array<std::pair<string, std::string>, kNameCacheSlots> name_cache_;
};

}  // namespace veltro

#endif  // LOOMWIRE_XML_XML_OUTPUT_H_
