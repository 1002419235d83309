// The namespaces of tinyxml_input. Entering an element records the
// declarations made on it ("xmlns" for the default namespace, "xmlns:p" for
// a prefix), after the alias table has replaced a declared URI that has an
// alias; leaving it forgets them. Names translate between the prefixed form
// of the document and the expanded form "URI:local" (split at the last
// colon) with the declarations in force at the current element; a prefix or
// URI that is not declared is left as it is.
#include <tinyxml.h>

#include <cstring>

#include "loomwire/xml/xml_input.h"

namespace veltro {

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
    namespaces_.Bind(prefix, uri);
  }
}

IXMLInput::string tinyxml_input::GetNamespace(const string& prefix) {
  const string* uri = namespaces_.FindUri(prefix);
  return uri ? *uri : prefix;
}

IXMLInput::string tinyxml_input::GetPrefix(const string& namespace_uri) {
  const string* prefix = namespaces_.FindPrefix(namespace_uri);
  return prefix ? *prefix : namespace_uri;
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

}  // namespace veltro
