// Text forms of the typed values in XML documents, shared by the writer
// (tinyxml_output) and the reader (tinyxml_input):
// - numbers print as the printf formats of NumberFormat print them in the
//   "C" locale, which the reader and writer factories set, and are scanned
//   back with its scanf formats;
// - identifiers are "id" followed by an unsigned long;
// - byte vectors are the decimal bytes separated by single commas.
// The reader is lenient where scanf is: leading white space, a sign (a minus
// wraps an unsigned value) and anything after the number are accepted, and
// the narrow types keep the low bits of the number scanned.
#ifndef LOOMWIRE_XML_TYPED_VALUE_H_
#define LOOMWIRE_XML_TYPED_VALUE_H_

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include <loomwire/platform/utilities.h>

namespace veltro {

// The formats of each number type: `kPrint`, the printf format that the
// written text matches (a char is printed as a signed number, a float
// widened to double), `kScan`, the scanf format it is read with, and
// `Scanned`, the type scanned into before the value is stored.
template <typename T>
struct NumberFormat;

#define LOOMWIRE_NUMBER_FORMAT(Type, print, scan, ScannedType) \
  template <>                                                  \
  struct NumberFormat<Type> {                                  \
    static constexpr char kPrint[] = print;                    \
    static constexpr char kScan[] = scan;                      \
    using Scanned = ScannedType;                               \
  }
LOOMWIRE_NUMBER_FORMAT(double, "%.13lg", "%lg", double);
LOOMWIRE_NUMBER_FORMAT(float, "%.7g", "%g", float);
LOOMWIRE_NUMBER_FORMAT(int, "%d", "%d", int);
LOOMWIRE_NUMBER_FORMAT(unsigned int, "%u", "%u", unsigned int);
LOOMWIRE_NUMBER_FORMAT(long, "%ld", "%ld", long);
LOOMWIRE_NUMBER_FORMAT(unsigned long, "%lu", "%lu", unsigned long);
LOOMWIRE_NUMBER_FORMAT(short, "%hd", "%d", int);
LOOMWIRE_NUMBER_FORMAT(unsigned short, "%hu", "%u", unsigned int);
LOOMWIRE_NUMBER_FORMAT(char, "%d", "%d", int);
LOOMWIRE_NUMBER_FORMAT(unsigned char, "%u", "%u", unsigned int);
#undef LOOMWIRE_NUMBER_FORMAT

// Identifiers (IDs written as attributes).
constexpr char kIdentifierFormat[] = "id%lu";

// The text form of a number or identifier, held without touching the heap.
class NumberText {
 public:
  explicit NumberText(double value);
  explicit NumberText(float value);
  // Integers print the same through to_chars as through their printf
  // formats, without parsing a format; inline, as writers call them for
  // every number.
  explicit NumberText(int value) { Digits(value); }
  explicit NumberText(unsigned int value) { Digits(value); }
  explicit NumberText(long value) { Digits(value); }
  explicit NumberText(unsigned long value) { Digits(value); }
  explicit NumberText(short value) { Digits(value); }
  explicit NumberText(unsigned short value) { Digits(value); }
  // A char is a signed number whatever the platform's char signedness.
  explicit NumberText(char value) {
    Digits(static_cast<int>(static_cast<signed char>(value)));
  }
  explicit NumberText(unsigned char value) {
    Digits(static_cast<unsigned int>(value));
  }
  static NumberText Identifier(unsigned long id);

  const char* data() const { return text_; }
  std::size_t size() const { return size_; }
  veltro::utils::veltro_ustring ToString() const {
    return veltro::utils::veltro_ustring(text_, size_);
  }

 private:
  NumberText() = default;
  void Print(const char* format, double value);
  template <typename T>
  void Digits(T value) {
    const auto result = std::to_chars(text_, text_ + sizeof(text_), value);
    size_ = static_cast<std::size_t>(result.ptr - text_);
  }

  // Every form fits: the longest is "id" and a 20-digit integer, or
  // "-1.234567890123e+308".
  char text_[32];
  std::size_t size_ = 0;
};

// Scans a number from TinyXML's UTF-8 `text` with the type's scanf format.
// True when a number was scanned, and `value` holds it; false, `value`
// unchanged, for a null or empty text or one that does not scan. Text that
// is not well-formed UTF-8 is scanned as the string type gives it back (bad
// bytes as U+FFFD). Defined for the types of NumberFormat.
template <typename T>
bool ScanNumber(const char* text, T& value);
// The same for an identifier: the text must begin with "id" exactly.
bool ScanIdentifier(const char* text, unsigned long& id);

// "1,2,255" for the bytes 1, 2, 255; the empty text for no bytes.
std::string ByteListText(const std::vector<unsigned char>& bytes);
// Appends the bytes of a list: each token between commas scanned with "%u"
// (a token that does not scan, an empty one included, is a 0 byte; a final
// comma adds nothing), its low 8 bits kept. False at a token longer than
// four characters, with the bytes before it appended.
bool AppendByteList(const std::string& text, std::vector<unsigned char>& bytes);

}  // namespace veltro

#endif  // LOOMWIRE_XML_TYPED_VALUE_H_
