// Helpers shared by the reader tests.
#ifndef LOOMWIRE_TESTS_XML_READER_TEST_UTIL_H_
#define LOOMWIRE_TESTS_XML_READER_TEST_UTIL_H_

#include <memory>
#include <string>

#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace loomwire_test {

using veltro::utils::veltro_ustring;

// End_IXMLInput takes the pointer's address, so it gets that of the by-value parameter, not of the
// one inside the unique_ptr. A unique_ptr holding null does not call its deleter.
struct ReaderDeleter {
  void operator()(veltro::IXMLInput* reader) const {
    veltro::End_IXMLInput(&reader);
  }
};
using Reader = std::unique_ptr<veltro::IXMLInput, ReaderDeleter>;

// A buffer reader over the bytes of `text` (its terminating zero not
// included).
inline Reader ReaderFor(const std::string& text) {
  // The length is passed as an int, so `text` must stay below 2 GiB.
  return Reader(
      veltro::Get_IXMLInput(reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())));
}

inline Reader FileReaderFor(const std::string& path) {
  // Holds null when no reader could be made, as for a missing file, so callers check it before
  // use.
  return Reader(veltro::Get_IXMLInput(veltro_ustring(path)));
}

inline veltro::IXMLError* Errors(const Reader& reader) {
  // A cast across to another interface of the same object. The result is borrowed and lives no
  // longer than `reader`; it is null for a null reader.
  return dynamic_cast<veltro::IXMLError*>(reader.get());
}

struct ParseError {
  unsigned long count = 0;
  std::string message;
  unsigned long line = 0;
  unsigned long column = 0;
};

// Without an error interface the result is all zeros, the same count as for a document with no
// errors.
inline ParseError ErrorOf(const Reader& reader) {
  ParseError e;
  veltro::IXMLError* errors = Errors(reader);
  if (!errors)
    return e;
  e.count = errors->NumErrors();
  veltro_ustring message;
  // Fetches the first error alone; `count` tells how many there are.
  errors->GetError(0, &message, &e.line, &e.column);
  e.message = message.utf8();
  return e;
}

// The UTF-8 form, for readable assertions.
inline std::string U8(const veltro_ustring& text) {
  return text.utf8();
}

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_XML_READER_TEST_UTIL_H_
