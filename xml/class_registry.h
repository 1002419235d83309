// The class registry: one XMLClassInfo record per serializable class names
// the element that holds its objects and creates new ones, so a reader can
// create the right object for an element it meets.
#ifndef LOOMWIRE_XML_CLASS_REGISTRY_H_
#define LOOMWIRE_XML_CLASS_REGISTRY_H_

#include <string>

#include <loomwire/platform/export.h>

namespace veltro {

class IXMLSerializableObject;

// A record registers itself under its expanded name ("namespace:element",
// ":element" without namespace) for its whole life, typically as an object
// of static storage duration. The registry is created on first use, so
// records in different translation units may be constructed in any order.
// Registering a name twice replaces the entry silently; destroying either
// record removes it. Registering, unregistering and Lookup are safe from
// any thread; a record found by Lookup must stay alive while it is used, so
// records normally live for the whole program and are registered at start.
class LOOMWIRE_EXPORT XMLClassInfo {
 public:
  using Factory = IXMLSerializableObject* (*)();

  // The three names must be non-null, zero-terminated UTF-8.
  XMLClassInfo(const char* class_name,
               const char* element_name,
               const char* namespace_uri,
               const XMLClassInfo* base_class,
               unsigned long tag,
               Factory factory);
  ~XMLClassInfo();

  XMLClassInfo(const XMLClassInfo&) = delete;
  XMLClassInfo& operator=(const XMLClassInfo&) = delete;

  // The record registered under exactly this name (case-sensitive), or null.
  static XMLClassInfo* Lookup(const std::string& expanded_name);

  // A new object owned by the caller, or null without a factory.
  IXMLSerializableObject* CreateObject() const;

  // Stored for the record's users; the library reads only expanded_name_
  // and factory_.
  std::string class_name_;
  std::string element_name_;
  std::string namespace_;
  std::string expanded_name_;
  unsigned long tag_;
  const XMLClassInfo* base_class_;
  Factory factory_;
};

}  // namespace veltro

#endif  // LOOMWIRE_XML_CLASS_REGISTRY_H_
