#include <tinyxml.h>

#include <clocale>

#include "loomwire/xml/factories.h"
#include "loomwire/xml/xml_input.h"

namespace veltro {

IXMLInput* Get_IXMLInput(const veltro::utils::veltro_ustring& path) {
  // Keeps the white space of text as written, for every TinyXML parse in
  // the process from now on. Written only when it changes: once it is off,
  // readers on other threads never see it written.
  if (TiXmlBase::IsWhiteSpaceCondensed())
    TiXmlBase::SetCondenseWhiteSpace(false);
  tinyxml_input* reader = new tinyxml_input();
  if (!reader->LoadFromFile(path)) {
    delete reader;
    return nullptr;
  }
  return reader;
}

IXMLInput* Get_IXMLInput(const veltro::utils::veltro_ustring& path,
                         const veltro::utils::veltro_ustring& /*unused*/) {
  return Get_IXMLInput(path);
}

IXMLInput* Get_IXMLInput(const unsigned char* buffer, int length) {
  std::setlocale(LC_ALL, "C");
  tinyxml_input* reader = new tinyxml_input();
  reader->LoadFromBuffer(buffer, length);
  return reader;
}

void End_IXMLInput(IXMLInput** reader) {
  if (!reader || !*reader)
    return;
  delete *reader;
  *reader = nullptr;
}

}  // namespace veltro
