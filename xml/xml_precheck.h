// A single linear pass over an XML text, run before TinyXML parses it, that
// refuses the two shapes TinyXML cannot parse safely: nesting so deep that
// its recursive parser and destructor overflow the stack, and elements with
// so many attributes that its per-element attribute list (searched on every
// insert) makes parsing quadratic.
#ifndef LOOMWIRE_XML_XML_PRECHECK_H_
#define LOOMWIRE_XML_XML_PRECHECK_H_

#include <cstddef>
#include <string>

#include <loomwire/platform/export.h>

namespace veltro {

// Deepest element nesting accepted. TinyXML spends about 225 bytes of stack
// per level while parsing: a 512 KiB thread stack (a common default for
// secondary threads) overflows near 2,300 levels, the 8 MiB main stack near
// 37,000. 500 levels need about 110 KiB, and real documents (the cookie jar
// nests 2 levels, serialized object graphs a few dozen) stay far below.
constexpr int kMaxXmlElementDepth = 500;

// Most attributes accepted on one element. TinyXML compares each new
// attribute with every earlier one of its element, so an element's parsing
// time grows with the square of its attribute count: at 200 it takes about
// twice the time per byte of the same attributes spread over small elements,
// at 1,000 about twelve times, and one element with 100,000 takes 40 s.
constexpr int kMaxXmlAttributesPerElement = 200;

struct XmlPrecheckLimits {
  int max_depth = kMaxXmlElementDepth;
  int max_attributes = kMaxXmlAttributesPerElement;
};

// Why and where a text was refused. Line and column count from 1; the column
// counts characters (UTF-8 sequences), a tab as one.
struct XmlPrecheckError {
  std::string message;
  unsigned long line = 0;
  unsigned long column = 0;
};

// Scans the `length` bytes at `data` as TinyXML will tokenize them (same
// node kinds, same character stepping in its UTF-8 and byte modes, same
// encoding decision from the declaration), so that the depth and attribute
// counts seen here are never below what TinyXML will meet. Returns false and
// fills `error` (when not null) for a text that exceeds a limit. Reads
// nothing outside [data, data + length); stops at nothing, not even a zero
// byte, so callers cut the text first.
LOOMWIRE_EXPORT bool PrecheckXml(
    const char* data,
    std::size_t length,
    XmlPrecheckError* error,
    const XmlPrecheckLimits& limits = XmlPrecheckLimits());

// Line and column (from 1, as above) of byte `offset` of the text.
LOOMWIRE_EXPORT void XmlTextPosition(const char* data,
                                     std::size_t offset,
                                     unsigned long* line,
                                     unsigned long* column);

}  // namespace veltro

#endif  // LOOMWIRE_XML_XML_PRECHECK_H_
