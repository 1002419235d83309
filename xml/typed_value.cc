/*
 * Turns numbers, identifiers and byte lists into text and back. Floating-point values go through
 * Print, while ScanNumber and ScanIdentifier share Scan; both routes hold a ScopedCLocale around
 * the C library call, so the decimal separator stays a point. Byte lists use neither route: they
 * are built digit by digit and parsed token by token.
 */
#include "loomwire/xml/typed_value.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "loomwire/xml/c_locale.h"

namespace veltro {

using veltro::utils::veltro_ustring;

namespace {

// The text sscanf is given: TinyXML's text, or its repaired form when it is
// not well-formed UTF-8 (kept in `converted`).
const char* ScannableText(const char* text, std::string& converted) {
  if (veltro::utils::IsValidUtf8(text, std::strlen(text)))
    return text;
  converted = veltro_ustring(text).utf8();
  return converted.c_str();
}

template <typename Scanned>
bool Scan(const char* text, const char* format, Scanned& scanned) {
  if (!text || !*text)
    return false;
  // Declared here because ScannableText may return a pointer into it, which must stay valid until
  // sscanf is done.
  std::string converted;
  // In the "C" locale whatever the process's or thread's locale.
  const ScopedCLocale c_locale;
  // Both 0 (no match) and EOF, which is negative, count as failure.
  return std::sscanf(ScannableText(text, converted), format, &scanned) >= 1;
}

// Appends the decimal digits of a byte without any scratch buffer.
void AppendByte(unsigned char byte, std::string& out) {
  if (byte >= 100)
    out.push_back(static_cast<char>('0' + byte / 100));
  // Tests the whole byte, not the tens digit, so 105 keeps its middle zero.
  if (byte >= 10)
    out.push_back(static_cast<char>('0' + byte / 10 % 10));
  out.push_back(static_cast<char>('0' + byte % 10));
}

}  // namespace

// The floating-point forms come from printf itself.
NumberText::NumberText(double value) {
  Print(NumberFormat<double>::kPrint, value);
}
NumberText::NumberText(float value) {
  Print(NumberFormat<float>::kPrint, static_cast<double>(value));
}

NumberText NumberText::Identifier(unsigned long id) {
  NumberText text;
  text.text_[0] = 'i';
  text.text_[1] = 'd';
  // to_chars writes no terminating zero, so only size_ marks where the text ends.
  const auto result =
      std::to_chars(text.text_ + 2, text.text_ + sizeof(text.text_), id);
  text.size_ = static_cast<std::size_t>(result.ptr - text.text_);
  return text;
}

void NumberText::Print(const char* format, double value) {
  const ScopedCLocale c_locale;
  const int n = std::snprintf(text_, sizeof(text_), format, value);
  // snprintf returns the length it wanted, which can exceed what it stored; an error gives an
  // empty text.
  size_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof(text_) - 1);
}

template <typename T>
bool ScanNumber(const char* text, T& value) {
  typename NumberFormat<T>::Scanned scanned = 0;
  if (!Scan(text, NumberFormat<T>::kScan, scanned))
    return false;
  // Narrowing happens here: "300" read into an unsigned char is stored as 44.
  value = static_cast<T>(scanned);
  return true;
}

// The template body is visible only in this file, so a type added to NumberFormat also needs a
// line here.
template bool ScanNumber(const char*, double&);
template bool ScanNumber(const char*, float&);
template bool ScanNumber(const char*, int&);
template bool ScanNumber(const char*, unsigned int&);
template bool ScanNumber(const char*, long&);
template bool ScanNumber(const char*, unsigned long&);
template bool ScanNumber(const char*, short&);
template bool ScanNumber(const char*, unsigned short&);
template bool ScanNumber(const char*, char&);
template bool ScanNumber(const char*, unsigned char&);

bool ScanIdentifier(const char* text, unsigned long& id) {
  return Scan(text, kIdentifierFormat, id);
}

std::string ByteListText(const std::vector<unsigned char>& bytes) {
  // Reserved up front for "255," per byte, so appending never reallocates.
  std::string text;
  text.reserve(bytes.size() * 4);
  for (unsigned char byte : bytes) {
    AppendByte(byte, text);
    text.push_back(',');
  }
  if (!text.empty())
    text.pop_back();
  return text;
}

bool AppendByteList(const std::string& text,
                    std::vector<unsigned char>& bytes) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos)
      comma = text.size();
    // Four characters plus the terminating zero fill `token`.
    if (comma - start > 4)
      return false;
    char token[5] = {0, 0, 0, 0, 0};
    std::memcpy(token, text.data() + start, comma - start);
    // Reset for each token, since sscanf leaves it alone when nothing scans: "1,,300" gives 1, 0,
    // 44.
    unsigned int number = 0;
    std::sscanf(token, "%u", &number);
    bytes.push_back(static_cast<unsigned char>(number));
    start = comma + 1;
  }
  return true;
}

}  // namespace veltro
