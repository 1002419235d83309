// The XML serialization interfaces: the reader IXMLInput with its error
// companion IXMLError, the writer IXMLOutput, and IXMLSerializableObject for
// objects that read and write themselves. Callers obtain readers and writers
// from xml/factories.h and never see the XML library underneath.
//
// The order of the virtual operations below is part of the binary interface:
// new operations go at the end, existing ones never move.
#ifndef LOOMWIRE_XML_SERIALIZATION_H_
#define LOOMWIRE_XML_SERIALIZATION_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {

class XMLClassInfo;
class IXMLSerializableObject;

// Walks a parsed document element by element. Names are plain ("Item"),
// prefixed ("p:Item") or expanded ("urn:a:Item", split at the last colon).
class LOOMWIRE_EXPORT IXMLInput {
 public:
  using string = veltro::utils::veltro_ustring;

  virtual ~IXMLInput();

  // Name of the entered element: expanded by default, or as written.
  virtual bool GetCurrentNodeName(string& name) = 0;
  virtual bool GetCurrentNodeName(string& name, bool expanded) = 0;
  virtual string GetPrefixedName(const string& name) = 0;
  virtual string GetExpandedName(const string& name) = 0;
  virtual string GetPrefix(const string& namespace_uri) = 0;
  virtual string GetNamespace(const string& prefix) = 0;

  // Text of the entered element.
  virtual bool ReadCurrentValue(double& value) = 0;
  virtual bool ReadCurrentValue(float& value) = 0;
  virtual bool ReadCurrentValue(short& value) = 0;
  virtual bool ReadCurrentValue(unsigned short& value) = 0;
  virtual bool ReadCurrentValue(char& value) = 0;
  virtual bool ReadCurrentValue(int& value) = 0;
  virtual bool ReadCurrentValue(unsigned int& value) = 0;
  virtual bool ReadCurrentValue(unsigned long& value) = 0;
  virtual bool ReadCurrentValue(unsigned char& value) = 0;
  virtual bool ReadCurrentValue(long& value) = 0;
  virtual bool ReadCurrentValue(bool& value) = 0;
  virtual bool ReadCurrentValue(string& value) = 0;
  virtual bool ReadRawCurrentValue(string& value) = 0;
  virtual bool ReadCurrentDateTimeValue(string& value) = 0;

  // Cursor movements. Every successful BeginNode or BeginFirstChild is
  // paired with one EndNode.
  virtual bool BeginNode(const string& name) = 0;
  virtual bool BeginFirstChild() = 0;
  virtual void EndNode(const string& name) = 0;
  virtual bool NextSibling(const string& name) = 0;
  virtual bool NextSibling() = 0;

  // Attributes of the entered element.
  virtual bool ReadAttribute(const string& name, string& value) = 0;
  virtual bool ReadAttribute(const string& name, double& value) = 0;
  virtual bool ReadAttribute(const string& name, float& value) = 0;
  virtual bool ReadAttribute(const string& name, int& value) = 0;
  virtual bool ReadAttribute(const string& name, short& value) = 0;
  virtual bool ReadAttribute(const string& name, unsigned short& value) = 0;
  virtual bool ReadAttribute(const string& name, char& value) = 0;
  virtual bool ReadAttribute(const string& name, long& value) = 0;
  virtual bool ReadAttribute(const string& name, unsigned int& value) = 0;
  virtual bool ReadAttribute(const string& name, unsigned long& value) = 0;
  virtual bool ReadAttribute(const string& name, unsigned char& value) = 0;
  virtual bool ReadAttribute(const string& name, bool& value) = 0;
  virtual bool ReadRawAttribute(const string& name, string& value) = 0;
  virtual bool ReadDateTimeAttribute(const string& name, string& value) = 0;
  virtual bool ReadIDAttribute(const string& name, unsigned long& id) = 0;

  // Text of the child element `name` of the entered element.
  virtual bool ReadValue(const string& name, string& value) = 0;
  virtual bool ReadValue(const string& name, double& value) = 0;
  virtual bool ReadValue(const string& name, float& value) = 0;
  virtual bool ReadValue(const string& name, int& value) = 0;
  virtual bool ReadValue(const string& name, short& value) = 0;
  virtual bool ReadValue(const string& name, unsigned short& value) = 0;
  virtual bool ReadValue(const string& name, char& value) = 0;
  virtual bool ReadValue(const string& name, unsigned int& value) = 0;
  virtual bool ReadValue(const string& name, unsigned long& value) = 0;
  virtual bool ReadValue(const string& name, unsigned char& value) = 0;
  virtual bool ReadValue(const string& name, long& value) = 0;
  virtual bool ReadValue(const string& name, bool& value) = 0;
  virtual bool ReadValue(const string& name,
                         std::vector<unsigned char>& value) = 0;
  virtual bool ReadRawValue(const string& name, string& value) = 0;
  virtual bool ReadDateTimeValue(const string& name, string& value) = 0;

  // Objects: into a given object, into a new object of a known class, or
  // into a new object of the class registered for the first child element.
  virtual bool Read(IXMLSerializableObject* object) = 0;
  virtual bool Read(IXMLSerializableObject* object, string name) = 0;
  virtual bool Read(IXMLSerializableObject** object,
                    const XMLClassInfo* class_info) = 0;
  virtual bool ReadByType(IXMLSerializableObject** object) = 0;

  // Namespace URIs found in documents mapped to the URIs to use instead;
  // entries already present are kept.
  virtual void AddNamespaceAliases(const std::map<string, string>& aliases) = 0;

  // An opaque caller value, null until set; the reader never reads it.
  virtual void SetClientValue(void* value) = 0;
  virtual void* GetClientValue() const = 0;

  virtual void SetReadVersionString(const string& version) = 0;
  virtual string GetReadVersionString() const = 0;
};

// Parse errors of a reader. The reader object implements both IXMLInput and
// IXMLError; reach this one with dynamic_cast from the IXMLInput*.
class LOOMWIRE_EXPORT IXMLError {
 public:
  virtual ~IXMLError();
  virtual unsigned long NumErrors() = 0;
  // Writes nothing unless all three pointers are non-null and an error
  // exists; line and column count from 1.
  virtual void GetError(unsigned long index,
                        veltro::utils::veltro_ustring* message,
                        unsigned long* line,
                        unsigned long* column) = 0;
};

// Builds a document with its root element already open. Names are plain or
// expanded ("urn:a:Item", split at the last colon); the writer chooses the
// prefixes. Nothing reaches the destination until the writer is released.
class LOOMWIRE_EXPORT IXMLOutput {
 public:
  using string = veltro::utils::veltro_ustring;

  virtual ~IXMLOutput();

  // Opens a child element of the current element, optionally with a value
  // as its first text.
  virtual bool BeginNode(const string& name) = 0;
  virtual bool BeginNode(const string& name, const string& value) = 0;
  virtual bool BeginNode(const string& name, const char* value) = 0;
  virtual bool BeginNode(const string& name, double value) = 0;
  virtual bool BeginNode(const string& name, float value) = 0;
  virtual bool BeginNode(const string& name, int value) = 0;
  virtual bool BeginNode(const string& name, long value) = 0;
  virtual bool BeginNode(const string& name, unsigned long value) = 0;
  virtual bool BeginNode(const string& name, bool value) = 0;
  // Closes the current element, whatever its name.
  virtual void EndNode(const string& name) = 0;

  // Sets (or replaces in place) an attribute of the current element.
  virtual void WriteAttribute(const string& name, const string& value) = 0;
  virtual void WriteAttribute(const string& name, double value) = 0;
  virtual void WriteAttribute(const string& name, float value) = 0;
  virtual void WriteAttribute(const string& name, int value) = 0;
  virtual void WriteAttribute(const string& name, short value) = 0;
  virtual void WriteAttribute(const string& name, unsigned short value) = 0;
  virtual void WriteAttribute(const string& name, char value) = 0;
  virtual void WriteAttribute(const string& name, const char* value) = 0;
  virtual void WriteAttribute(const string& name, long value) = 0;
  virtual void WriteAttribute(const string& name, unsigned int value) = 0;
  virtual void WriteAttribute(const string& name, unsigned long value) = 0;
  virtual void WriteAttribute(const string& name, unsigned char value) = 0;
  virtual void WriteAttribute(const string& name, bool value) = 0;
  virtual void WriteRawAttribute(const string& name, const string& text) = 0;
  // Writes "id" followed by the number.
  virtual void WriteIDAttribute(const string& name, unsigned long id) = 0;

  // Declares a namespace on the current element (as the default namespace,
  // or with the given prefix) and returns the prefix now in force for it.
  virtual string WriteNameSpace(const string& namespace_uri) = 0;
  virtual string WriteNameSpace(const string& namespace_uri,
                                const string& prefix) = 0;

  // Appends text to the current element.
  virtual void WriteCurrentValue(const string& value) = 0;
  virtual void WriteCurrentValue(double value) = 0;
  virtual void WriteCurrentValue(float value) = 0;
  virtual void WriteCurrentValue(int value) = 0;
  virtual void WriteCurrentValue(short value) = 0;
  virtual void WriteCurrentValue(unsigned short value) = 0;
  virtual void WriteCurrentValue(char value) = 0;
  virtual void WriteCurrentValue(const char* value) = 0;
  virtual void WriteCurrentValue(long value) = 0;
  virtual void WriteCurrentValue(unsigned int value) = 0;
  virtual void WriteCurrentValue(unsigned long value) = 0;
  virtual void WriteCurrentValue(unsigned char value) = 0;
  virtual void WriteCurrentValue(bool value) = 0;
  virtual void WriteRawCurrentValue(const string& text) = 0;

  // Adds a child element holding the value; the current element stays.
  virtual void WriteValue(const string& name, const string& value) = 0;
  virtual void WriteValue(const string& name, double value) = 0;
  virtual void WriteValue(const string& name, float value) = 0;
  virtual void WriteValue(const string& name, int value) = 0;
  virtual void WriteValue(const string& name, short value) = 0;
  virtual void WriteValue(const string& name, unsigned short value) = 0;
  virtual void WriteValue(const string& name, char value) = 0;
  virtual void WriteValue(const string& name, const char* value) = 0;
  virtual void WriteValue(const string& name, long value) = 0;
  virtual void WriteValue(const string& name, unsigned int value) = 0;
  virtual void WriteValue(const string& name, unsigned long value) = 0;
  virtual void WriteValue(const string& name, unsigned char value) = 0;
  virtual void WriteValue(const string& name, bool value) = 0;
  // Bytes as decimal numbers separated by commas ("1,2,255").
  virtual void WriteValue(const string& name,
                          const std::vector<unsigned char>& value) = 0;
  virtual void WriteRawValue(const string& name, const string& text) = 0;

  // Writes an object as an element named after its class record. The first
  // form skips objects whose ShouldWrite refuses the write version (and
  // returns true for them and for null); the second writes under `name`
  // (the class record's name when empty) without asking.
  virtual bool Write(IXMLSerializableObject* object) = 0;
  virtual bool Write(IXMLSerializableObject* object, string name) = 0;

  // The document so far, unindented, declaration included.
  virtual string GetXMLString() = 0;

  // Two opaque caller values, null until set; the writer never reads them.
  virtual void SetClientValue(void* value) = 0;
  virtual void* GetClientValue() const = 0;
  virtual void SetSecondClientValue(void* value) = 0;
  virtual void* GetSecondClientValue() const = 0;

  virtual void SetWriteVersionString(const string& version) = 0;
  virtual string GetWriteVersionString() const = 0;

  // UTF-16 texts. Without these a u"..." value would convert to bool, not
  // to the string type, and be written as "1". Null acts as a null
  // const char*.
  bool BeginNode(const string& name, const char16_t* value) {
    return value ? BeginNode(name, string(value))
                 : BeginNode(name, static_cast<const char*>(nullptr));
  }
  void WriteAttribute(const string& name, const char16_t* value) {
    if (value)
      WriteAttribute(name, string(value));
  }
  void WriteCurrentValue(const char16_t* value) {
    WriteCurrentValue(string(value));
  }
  void WriteValue(const string& name, const char16_t* value) {
    WriteValue(name, string(value));
  }

  // A null literal is a null const char*; with the UTF-16 forms above it
  // would otherwise be ambiguous.
  bool BeginNode(const string& name, std::nullptr_t) {
    return BeginNode(name, static_cast<const char*>(nullptr));
  }
  void WriteAttribute(const string& name, std::nullptr_t) {
    WriteAttribute(name, static_cast<const char*>(nullptr));
  }
  void WriteCurrentValue(std::nullptr_t) {
    WriteCurrentValue(static_cast<const char*>(nullptr));
  }
  void WriteValue(const string& name, std::nullptr_t) {
    WriteValue(name, static_cast<const char*>(nullptr));
  }
};

// Implemented by every class whose objects are written and read as
// elements. The library calls only the six operations below.
class LOOMWIRE_EXPORT IXMLSerializableObject {
 public:
  virtual ~IXMLSerializableObject();
  // The class record; its expanded name names the object's element.
  virtual const XMLClassInfo* GetClassInfo() = 0;
  // Writes the content of the element the writer has just opened.
  virtual bool Write(IXMLOutput* output) = 0;
  // Reads the content of the element the reader has just entered.
  virtual bool Read(IXMLInput* input) = 0;
  // Asked right after ReadByType created the object: a non-null result
  // takes its place (the new object is destroyed unread). Default: none.
  virtual IXMLSerializableObject* ReadSubstitute(IXMLInput* input);
  // False skips the object in IXMLOutput::Write(object). Default: true.
  virtual bool ShouldWrite(const veltro::utils::veltro_ustring& version);
};

// The UTF-8 form of a string.
LOOMWIRE_EXPORT std::string Xstr(const veltro::utils::veltro_ustring& text);

// Sets every locale category of the process to "C", for every thread. The
// readers and writers need it no more: they use the "C" locale for numbers
// on their own thread whatever the process locale. Like any setlocale, call
// it while no other thread uses locale-dependent functions (at start-up).
LOOMWIRE_EXPORT void SetCLocale();

}  // namespace veltro

#endif  // LOOMWIRE_XML_SERIALIZATION_H_
