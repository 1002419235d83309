// tinyxml_input: the reader behind IXMLInput and IXMLError. It parses a whole
// document with TinyXML and lets its caller walk it element by element.
// Obtain it only through Get_IXMLInput (xml/factories.h).
#ifndef LOOMWIRE_XML_XML_INPUT_H_
#define LOOMWIRE_XML_XML_INPUT_H_

#include <list>
#include <map>
#include <string>
#include <vector>

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>
#include <loomwire/xml/namespace_scope.h>
#include <loomwire/xml/serialization.h>

// TinyXML stays out of the public headers: consumers of the installed
// library do not get its headers.
class TiXmlDocument;
class TiXmlElement;

namespace veltro {

// The cursor: a stack of entered elements; "current" is the innermost.
//   After loading (and after every reload) no element is entered: the
//     reader stands before the root, at the document level, whose only
//     candidate is the root element.
//   BeginNode(name)   enters the first direct child of the current element
//                     (at the document level: the root) that matches; one
//                     level deeper. False: nothing moves.
//   BeginFirstChild() enters the first child element of the current one,
//                     whatever its name; false, nothing moves, without one
//                     or at the document level (it never enters the root).
//   EndNode(name)     leaves the current element whatever its name (the
//                     name is not compared); nothing at the document level.
//                     Pair it with every successful BeginNode and
//                     BeginFirstChild.
//   NextSibling(name), NextSibling()
//                     replace the current element by a later sibling, at
//                     the same depth; false, nothing moves, without one or
//                     at the document level.
//   GetCurrentNodeName is false at the document level.
//   ReadAttribute* read the current element (false at the document level);
//   ReadCurrentValue* its text; ReadValue*(name) enter the child `name`
//   as BeginNode would, read its text and leave it again. None of them
//   moves the cursor.
//   Read(object), Read(object, name), Read(object, class_info) enter the
//   object's element among the candidates of BeginNode (so at the document
//   level they read the root), let the object read itself and leave it:
//   the cursor is back where it was, provided the object pairs its own
//   BeginNode and EndNode calls. Read(object, class_info) hands out the
//   object it created even when its read fails; the caller frees it.
//   ReadByType(object) enters the first child of the current element, reads
//   it as the class registered for its expanded name and leaves it again.
//   It therefore fails before the root is entered: call BeginNode(root
//   name) first, and for several objects enter a parent for each. When the
//   object's Read fails, the object is destroyed and *object is null; when
//   no class or no child is found, *object is left as it was.
//
// Element names match the caller's names ignoring ASCII case, as written
// (plain or prefixed) or in expanded form; attribute names match exactly.
// Texts that are not well-formed UTF-8 read with U+FFFD in place of the bad
// bytes.
//
// Documents are checked before TinyXML parses them: deeper nesting than
// kMaxXmlElementDepth or more attributes on one element than
// kMaxXmlAttributesPerElement (xml/xml_precheck.h) is refused like a parse
// error, with its line and column.
class LOOMWIRE_EXPORT tinyxml_input : public IXMLInput, public IXMLError {
 public:
  tinyxml_input();
  ~tinyxml_input() override;

  tinyxml_input(const tinyxml_input&) = delete;
  tinyxml_input& operator=(const tinyxml_input&) = delete;

  // Reads and parses the file; false when it cannot be opened or read, when
  // it does not parse, or when it is refused.
  bool LoadFromFile(const string& path);
  bool ParseFile(string path);
  // Parses at most `length` bytes, fewer when a zero byte comes first.
  // Always true: parse errors are reported through NumErrors and GetError.
  bool LoadFromBuffer(const unsigned char* buffer, int length);

  bool GetCurrentNodeName(string& name) override;
  bool GetCurrentNodeName(string& name, bool expanded) override;
  string GetPrefixedName(const string& name) override;
  string GetExpandedName(const string& name) override;
  string GetPrefix(const string& namespace_uri) override;
  string GetNamespace(const string& prefix) override;

  bool ReadCurrentValue(double& value) override;
  bool ReadCurrentValue(float& value) override;
  bool ReadCurrentValue(short& value) override;
  bool ReadCurrentValue(unsigned short& value) override;
  bool ReadCurrentValue(char& value) override;
  bool ReadCurrentValue(int& value) override;
  bool ReadCurrentValue(unsigned int& value) override;
  bool ReadCurrentValue(unsigned long& value) override;
  bool ReadCurrentValue(unsigned char& value) override;
  bool ReadCurrentValue(long& value) override;
  bool ReadCurrentValue(bool& value) override;
  bool ReadCurrentValue(string& value) override;
  bool ReadRawCurrentValue(string& value) override;
  bool ReadCurrentDateTimeValue(string& value) override;

  bool BeginNode(const string& name) override;
  bool BeginFirstChild() override;
  void EndNode(const string& name) override;
  bool NextSibling(const string& name) override;
  bool NextSibling() override;

  bool ReadAttribute(const string& name, string& value) override;
  bool ReadAttribute(const string& name, double& value) override;
  bool ReadAttribute(const string& name, float& value) override;
  bool ReadAttribute(const string& name, int& value) override;
  bool ReadAttribute(const string& name, short& value) override;
  bool ReadAttribute(const string& name, unsigned short& value) override;
  bool ReadAttribute(const string& name, char& value) override;
  bool ReadAttribute(const string& name, long& value) override;
  bool ReadAttribute(const string& name, unsigned int& value) override;
  bool ReadAttribute(const string& name, unsigned long& value) override;
  bool ReadAttribute(const string& name, unsigned char& value) override;
  bool ReadAttribute(const string& name, bool& value) override;
  bool ReadRawAttribute(const string& name, string& value) override;
  bool ReadDateTimeAttribute(const string& name, string& value) override;
  bool ReadIDAttribute(const string& name, unsigned long& id) override;

  bool ReadValue(const string& name, string& value) override;
  bool ReadValue(const string& name, double& value) override;
  bool ReadValue(const string& name, float& value) override;
  bool ReadValue(const string& name, int& value) override;
  bool ReadValue(const string& name, short& value) override;
  bool ReadValue(const string& name, unsigned short& value) override;
  bool ReadValue(const string& name, char& value) override;
  bool ReadValue(const string& name, unsigned int& value) override;
  bool ReadValue(const string& name, unsigned long& value) override;
  bool ReadValue(const string& name, unsigned char& value) override;
  bool ReadValue(const string& name, long& value) override;
  bool ReadValue(const string& name, bool& value) override;
  bool ReadValue(const string& name,
                 std::vector<unsigned char>& value) override;
  bool ReadRawValue(const string& name, string& value) override;
  bool ReadDateTimeValue(const string& name, string& value) override;

  bool Read(IXMLSerializableObject* object) override;
  bool Read(IXMLSerializableObject* object, string name) override;
  bool Read(IXMLSerializableObject** object,
            const XMLClassInfo* class_info) override;
  bool ReadByType(IXMLSerializableObject** object) override;

  void AddNamespaceAliases(const std::map<string, string>& aliases) override;

  void SetClientValue(void* value) override;
  void* GetClientValue() const override;
  void SetReadVersionString(const string& version) override;
  string GetReadVersionString() const override;

  unsigned long NumErrors() override;
  void GetError(unsigned long index,
                string* message,
                unsigned long* line,
                unsigned long* column) override;

 private:
  // Starts a new, empty document and forgets the cursor and old errors.
  void ResetDocument();
  // Checks and parses the `length` bytes at `text`, which hold no zero byte
  // and are followed by zero padding.
  void ParseText(const char* text, std::size_t length);

  // The cursor.
  TiXmlElement* FindNode(const string& name);
  TiXmlElement* FindFirstChild();
  void PushCurrentNode(TiXmlElement* element);
  void PopCurrentNode();
  TiXmlElement* CurrentElement() const;
  // Records the namespace declarations of the element just entered.
  void ReadNameSpaces();

  // The three text sources. The Raw forms give TinyXML's UTF-8 text (the
  // empty text when the element's first child is not text).
  bool CurrentTextRaw(const char** text);
  bool ValueTextRaw(const string& name, const char** text);
  bool AttributeTextRaw(const string& name, const char** text);
  bool GetCurrentXMLValue(string* value);
  bool GetValueString(const string& name, string& value);
  bool GetAttributeString(const string& name, string& value);

  // Repairs text that older writers escaped twice: "&lt;" and "&gt;" left
  // after parsing become '<' and '>'.
  void CorrectLegacyEscapingIssue(string& text);
  // The text when it has a date-time length (10, 19, or 20 or more code
  // units), else the empty string.
  string ReadDateTime(const string& text);

  // Where a typed value comes from.
  enum class Source {
    kCurrentText,   // the current element's text
    kValueElement,  // the text of a child element, found by name
    kAttribute,     // an attribute of the current element
  };
  template <Source from, typename T>
  bool ReadNumber(const string& name, T& value);

  TiXmlDocument* document_ = nullptr;
  std::list<TiXmlElement*> node_stack_;
  // One level per entered element: the namespaces declared there.
  NamespaceScopes namespaces_;
  std::map<string, string> namespace_aliases_;
  void* client_value_ = nullptr;
  string read_version_string_;

  // A refused document's error; otherwise the place where the text ended,
  // reported for TinyXML errors that carry no position (an element still
  // open at the end, an empty document).
  bool refused_ = false;
  std::string error_message_;
  unsigned long error_line_ = 0;
  unsigned long error_column_ = 0;
};

}  // namespace veltro

#endif  // LOOMWIRE_XML_XML_INPUT_H_
