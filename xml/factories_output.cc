/*
 * Creates writers for a stream or a path as heap objects that the caller owns until End_IXMLOutput
 * deletes them.
 */
#include "loomwire/xml/factories.h"
#include "loomwire/xml/xml_output.h"

namespace veltro {

IXMLOutput* Get_IXMLOutput(std::ostream* stream,
                           const veltro::utils::veltro_ustring& root_name,
                           const veltro::utils::veltro_ustring& namespace_uri,
                           const veltro::utils::veltro_ustring& prefix) {
  SetCLocale();
  return new tinyxml_output(stream, root_name, namespace_uri, prefix);
}

IXMLOutput* Get_IXMLOutput(const veltro::utils::veltro_ustring& path,
                           const veltro::utils::veltro_ustring& root_name,
                           const veltro::utils::veltro_ustring& namespace_uri,
                           const veltro::utils::veltro_ustring& prefix) {
  SetCLocale();
  return new tinyxml_output(path, root_name, namespace_uri, prefix);
}

void End_IXMLOutput(IXMLOutput** writer) {
  if (!writer || !*writer)
    return;
  // The caller's pointer is nulled before the destructor runs, so code reached while the document
  // is being written finds null there, and a nested release through the same pointer does nothing.
  IXMLOutput* doomed = *writer;
  *writer = nullptr;
  delete doomed;
}

}  // namespace veltro
