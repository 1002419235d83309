#include "loomwire/xml/serialization.h"

#include <clocale>

namespace veltro {

// Out-of-line destructors anchor the interfaces' type information in the
// library, so cross-casts between them work across module boundaries.
IXMLInput::~IXMLInput() = default;
IXMLError::~IXMLError() = default;
IXMLOutput::~IXMLOutput() = default;
IXMLSerializableObject::~IXMLSerializableObject() = default;

IXMLSerializableObject* IXMLSerializableObject::ReadSubstitute(
    IXMLInput* /*input*/) {
  return nullptr;
}

bool IXMLSerializableObject::ShouldWrite(
    const veltro::utils::veltro_ustring& /*version*/) {
  return true;
}

std::string Xstr(const veltro::utils::veltro_ustring& text) {
  return text.utf8();
}

void SetCLocale() {
  std::setlocale(LC_ALL, "C");
}

}  // namespace veltro
