#include "loomwire/xml/xml_precheck.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "loomwire/platform/ascii.h"

namespace veltro {
namespace {

using Byte = unsigned char;

// TinyXML's character classes, computed with the same <ctype.h> calls in the
// same locale, so that both sides agree on every byte.
bool IsWhiteSpace(Byte c) {
  return std::isspace(c) || c == '\n' || c == '\r';
}
bool IsNameStart(Byte c) {
  return (c < 127 ? std::isalpha(c) != 0 : true) || c == '_';
}
bool IsNameChar(Byte c) {
  return (c < 127 ? std::isalnum(c) != 0 : true) || c == '_' || c == '-' ||
         c == '.' || c == ':';
}
// TinyXML lowers the plain `char` (signed here), and in UTF-8 mode leaves
// values of 128 and above alone; glibc's tolower accepts -128..255.
int ToLower(Byte c, bool utf8) {
  int v = static_cast<char>(c);
  if (utf8)
    return v < 128 ? std::tolower(v) : v;
  return std::tolower(v);
}

// How TinyXML reads the encoding named by a declaration (already decoded):
// the text up to a zero byte, and an empty name or one beginning with
// "UTF-8" or "UTF8" (any case) means UTF-8.
bool EncodingNameMeansUtf8(const std::string& decoded) {
  const std::string name = decoded.substr(0, std::strlen(decoded.c_str()));
  auto starts_no_case = [&name](const char* tag) {
    const std::size_t n = std::strlen(tag);
    if (name.size() < n)
      return false;
    for (std::size_t k = 0; k < n; ++k) {
      if (ToLower(static_cast<Byte>(name[k]), false) !=
          ToLower(static_cast<Byte>(tag[k]), false))
        return false;
    }
    return true;
  };
  return name.empty() || starts_no_case("UTF-8") || starts_no_case("UTF8");
}

bool IsDecimalDigit(Byte c) {
  return c >= '0' && c <= '9';
}
int DigitValue(Byte c) {
  return platform::ascii::HexValue(static_cast<char>(c));
}

// Byte classes for the scanning loops, which skip every byte that has none
// of the classes they look for.
enum : Byte {
  kLessThan = 1,
  kDoubleQuote = 2,
  kSingleQuote = 4,
  kAmpersand = 8,
  kLeadByte = 16,  // starts a sequence of two to four bytes in UTF-8 mode
  kTagMark = 32,   // ends or splits a tag: > / " ' =
};

struct ByteClasses {
  Byte of[256] = {};
  ByteClasses() {
    of[static_cast<Byte>('<')] = kLessThan;
    of[static_cast<Byte>('"')] = kDoubleQuote | kTagMark;
    of[static_cast<Byte>('\'')] = kSingleQuote | kTagMark;
    of[static_cast<Byte>('&')] = kAmpersand;
    of[static_cast<Byte>('>')] = kTagMark;
    of[static_cast<Byte>('/')] = kTagMark;
    of[static_cast<Byte>('=')] = kTagMark;
    for (int b = 0; b < 256; ++b) {
      if (TiXmlBase::utf8ByteTable[b] > 1)
        of[b] |= kLeadByte;
    }
  }
};

const Byte* ByteClassOf() {
  static const ByteClasses classes;
  return classes.of;
}

Byte StopClass(Byte stop) {
  return stop == '<' ? kLessThan : stop == '"' ? kDoubleQuote : kSingleQuote;
}

// Walks the text node by node the way TinyXML's parser does. Whatever
// TinyXML accepts, this scanner splits into the same elements, tags, quoted
// values, comments, CDATA sections, declarations and unknown nodes, so its
// depth equals TinyXML's at every element start. Where TinyXML would give up
// with an error the scanner carries on: what it counts after that point can
// only refuse documents that do not parse anyway.
class Scanner {
 public:
  Scanner(const Byte* begin, const Byte* end, const XmlPrecheckLimits& limits)
      : begin_(begin), end_(end), limits_(limits) {}

  // Null when the text is within the limits, otherwise the start of the
  // element that broke one (and `depth_exceeded_` says which).
  const Byte* Run();
  bool depth_exceeded() const { return depth_exceeded_; }

 private:
  // Bytes TinyXML's GetChar consumes at `p` in text and quoted values: a
  // whole UTF-8 sequence (as its lead byte claims, whatever follows) in
  // UTF-8 mode, one byte otherwise.
  std::size_t Step(const Byte* p) const {
    if (!utf8_)
      return 1;
    const int n = TiXmlBase::utf8ByteTable[*p];
    return n < 1 ? 1 : static_cast<std::size_t>(n);
  }
  const Byte* Advance(const Byte* p, std::size_t n) const {
    return static_cast<std::size_t>(end_ - p) <= n ? end_ : p + n;
  }
  bool At(const Byte* p, const char* tag) const {
    const std::size_t n = std::strlen(tag);
    return static_cast<std::size_t>(end_ - p) >= n &&
           std::memcmp(p, tag, n) == 0;
  }
  bool AtNoCase(const Byte* p, const char* tag) const {
    for (; *tag; ++p, ++tag) {
      if (p >= end_ ||
          ToLower(*p, utf8_) != ToLower(static_cast<Byte>(*tag), utf8_))
        return false;
    }
    return true;
  }
  // Position of the next `c`, or the end.
  const Byte* FindByte(const Byte* p, Byte c) const {
    const void* hit = std::memchr(p, c, end_ - p);
    return hit ? static_cast<const Byte*>(hit) : end_;
  }
  // Position of the next occurrence of `tag`, or the end.
  const Byte* Find(const Byte* p, const char* tag) const {
    while (p < end_) {
      p = FindByte(p, static_cast<Byte>(tag[0]));
      if (p == end_ || At(p, tag))
        return p;
      ++p;
    }
    return end_;
  }
  // TinyXML's ReadText: characters read with GetChar (whole UTF-8 sequences
  // in UTF-8 mode, references decoded) up to the next `stop` byte, the '<'
  // after text or the closing quote of a value. Appends what TinyXML would
  // keep to `decoded` when given.
  const Byte* ReadText(const Byte* p, Byte stop, std::string* decoded);
  // TinyXML's GetEntity at the '&' at `p`: the position after the reference
  // and the byte it stands for (outside UTF-8 mode), or null where TinyXML
  // gives up.
  const Byte* Entity(const Byte* p, char* value);
  const Byte* SkipWhiteSpace(const Byte* p) const;
  const Byte* Declaration(const Byte* p, std::string* encoding);

  const Byte* const begin_;
  const Byte* const end_;
  const XmlPrecheckLimits limits_;
  bool utf8_ = false;
  bool encoding_known_ = false;
  bool depth_exceeded_ = false;

  // A numeric reference runs to the next ';' however far, and is valid when
  // the characters between that ';' and the nearest 'x' (hex) or '#'
  // (decimal) before it are digits; so the outcome depends only on the ';'.
  // Caching the last ';' and its two outcomes keeps the scan linear.
  const Byte* semicolon_ = nullptr;
  const Byte* checked_semicolon_[2] = {nullptr, nullptr};
  bool checked_valid_[2] = {false, false};
  char checked_value_[2] = {0, 0};
};

const Byte* Scanner::Entity(const Byte* p, char* value) {
  static const struct {
    const char* text;
    std::size_t length;
    char value;
  } kNamed[] = {{"&amp;", 5, '&'},
                {"&lt;", 4, '<'},
                {"&gt;", 4, '>'},
                {"&quot;", 6, '"'},
                {"&apos;", 6, '\''}};
  if (end_ - p > 2 && p[1] == '#') {
    const int hex = p[2] == 'x' ? 1 : 0;
    const Byte* digits = p + 2 + hex;
    if (digits >= end_)
      return nullptr;
    if (!semicolon_ || semicolon_ < digits)
      semicolon_ = FindByte(digits, ';');
    if (semicolon_ == end_)
      return nullptr;
    if (checked_semicolon_[hex] != semicolon_) {
      // TinyXML walks back from the ';' to the marker, summing digits; only
      // the low byte of the sum survives its conversion to char.
      const Byte marker = hex ? 'x' : '#';
      const unsigned base = hex ? 16 : 10;
      unsigned sum = 0;
      unsigned weight = 1;
      bool valid = true;
      for (const Byte* q = semicolon_ - 1; *q != marker; --q) {
        if (!(hex ? DigitValue(*q) >= 0 : IsDecimalDigit(*q))) {
          valid = false;
          break;
        }
        sum += weight * static_cast<unsigned>(DigitValue(*q));
        weight *= base;
      }
      checked_semicolon_[hex] = semicolon_;
      checked_valid_[hex] = valid;
      checked_value_[hex] = static_cast<char>(sum);
    }
    if (!checked_valid_[hex])
      return nullptr;
    *value = checked_value_[hex];
    return semicolon_ + 1;
  }
  for (const auto& e : kNamed) {
    if (At(p, e.text)) {
      *value = e.value;
      return p + e.length;
    }
  }
  *value = '&';
  return p + 1;
}

const Byte* Scanner::ReadText(const Byte* p, Byte stop, std::string* decoded) {
  if (!utf8_ && !decoded) {
    // Byte mode: only references can move the end.
    const Byte* stop_at = FindByte(p, stop);
    while (p < stop_at) {
      const void* amp = std::memchr(p, '&', stop_at - p);
      if (!amp)
        return stop_at;
      char value;
      p = static_cast<const Byte*>(amp);
      const Byte* next = Entity(p, &value);
      p = next ? next : p + 1;
      if (p > stop_at)
        stop_at = FindByte(p, stop);
    }
    return stop_at;
  }
  if (!decoded) {
    // UTF-8 mode: ASCII and continuation bytes are single characters that
    // end nothing; only the stop byte, references and lead bytes matter.
    const Byte* classes = ByteClassOf();
    const Byte mask = StopClass(stop) | kAmpersand | kLeadByte;
    while (p < end_) {
      if (!(classes[*p] & mask)) {
        ++p;
        continue;
      }
      if (*p == stop)
        return p;
      if (*p == '&') {
        char value;
        const Byte* next = Entity(p, &value);
        p = next ? next : p + 1;
      } else {
        p = Advance(p, Step(p));
      }
    }
    return p;
  }
  while (p < end_ && *p != stop) {
    if (*p == '&') {
      char value;
      const Byte* next = Entity(p, &value);
      if (!next) {
        next = p + 1;  // TinyXML stops parsing here.
        value = '&';
      }
      *decoded += value;
      p = next;
      continue;
    }
    const Byte* next = Advance(p, Step(p));
    decoded->append(p, next);
    p = next;
  }
  return p;
}

const Byte* Scanner::SkipWhiteSpace(const Byte* p) const {
  while (p < end_) {
    // In UTF-8 mode TinyXML also skips the byte order mark and the two
    // non-characters EF BF BE and EF BF BF.
    if (utf8_ && *p == 0xEF && end_ - p >= 3 &&
        ((p[1] == 0xBB && p[2] == 0xBF) ||
         (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)))) {
      p += 3;
      continue;
    }
    if (!IsWhiteSpace(*p))
      break;
    ++p;
  }
  return p;
}

// TiXmlDeclaration::Parse from just after "<?xml": the declaration ends at
// the first '>' outside the quoted values of "version", "encoding" and
// "standalone" (names matched by prefix, any case); quotes elsewhere mean
// nothing. Stores the text TinyXML keeps for the last encoding value.
const Byte* Scanner::Declaration(const Byte* p, std::string* encoding) {
  while (p < end_) {
    if (*p == '>')
      return p + 1;
    p = SkipWhiteSpace(p);
    if (p >= end_)
      return end_;
    const bool is_encoding = !AtNoCase(p, "version") && AtNoCase(p, "encoding");
    if (is_encoding || AtNoCase(p, "version") || AtNoCase(p, "standalone")) {
      if (!IsNameStart(*p))
        return p;
      while (p < end_ && IsNameChar(*p))
        ++p;
      p = SkipWhiteSpace(p);
      if (p >= end_ || *p != '=')
        return p;  // TinyXML stops parsing.
      p = SkipWhiteSpace(p + 1);
      if (p >= end_)
        return end_;
      std::string value;
      if (*p == '"' || *p == '\'') {
        p = Advance(ReadText(p + 1, *p, &value), 1);
      } else {
        const Byte* value_begin = p;
        while (p < end_ && !IsWhiteSpace(*p) && *p != '/' && *p != '>') {
          if (*p == '"' || *p == '\'')
            return p;  // TinyXML stops parsing.
          ++p;
        }
        value.assign(value_begin, p);
      }
      if (is_encoding)
        encoding->swap(value);
    } else {
      while (p < end_ && *p != '>' && !IsWhiteSpace(*p))
        ++p;
    }
  }
  return end_;
}

const Byte* Scanner::Run() {
  const Byte* p = begin_;
  if (At(p, "\xEF\xBB\xBF")) {
    utf8_ = true;
    encoding_known_ = true;
  }
  int depth = 0;
  while (p < end_) {
    if (*p != '<') {
      p = ReadText(p, '<', nullptr);
      continue;
    }
    if (At(p, "</")) {
      if (depth > 0)
        --depth;
      p = Advance(FindByte(p + 2, '>'), 1);
    } else if (AtNoCase(p, "<?xml")) {
      std::string encoding;
      p = Declaration(p + 5, &encoding);
      // Only a declaration at the top level sets TinyXML's mode, and only
      // the first one.
      if (depth == 0 && !encoding_known_) {
        encoding_known_ = true;
        utf8_ = EncodingNameMeansUtf8(encoding);
      }
    } else if (At(p, "<!--")) {
      p = Advance(Find(p + 4, "-->"), 3);
    } else if (At(p, "<![CDATA[")) {
      p = Advance(Find(p + 9, "]]>"), 3);
    } else if (end_ - p >= 2 && p[1] != '!' && IsNameStart(p[1])) {
      const Byte* element = p;
      if (++depth > limits_.max_depth) {
        depth_exceeded_ = true;
        return element;
      }
      int attributes = 0;
      const Byte* classes = ByteClassOf();
      ++p;
      while (p < end_) {
        const Byte c = *p;
        if (!(classes[c] & kTagMark)) {
          ++p;
          continue;
        }
        if (c == '>') {
          ++p;
          break;
        }
        if (c == '/' && end_ - p >= 2 && p[1] == '>') {
          --depth;
          p += 2;
          break;
        }
        if (c == '"' || c == '\'') {
          p = Advance(ReadText(p + 1, c, nullptr), 1);
          continue;
        }
        // Every attribute has one '=' outside quotes (an unquoted value may
        // hold more, which only overcounts).
        if (c == '=' && ++attributes > limits_.max_attributes)
          return element;
        ++p;
      }
    } else {
      // "<!DOCTYPE ...>", "<?pi ...>" and anything else TinyXML keeps as an
      // unknown node, which ends at the next '>'.
      p = Advance(FindByte(p + 1, '>'), 1);
    }
  }
  return nullptr;
}

}  // namespace

bool PrecheckXml(const char* data,
                 std::size_t length,
                 XmlPrecheckError* error,
                 const XmlPrecheckLimits& limits) {
  if (!data || length == 0)
    return true;
  const Byte* begin = reinterpret_cast<const Byte*>(data);
  Scanner scanner(begin, begin + length, limits);
  const Byte* refused = scanner.Run();
  if (!refused)
    return true;
  if (error) {
    char message[128];
    if (scanner.depth_exceeded()) {
      std::snprintf(message, sizeof message,
                    "Document refused: elements nested deeper than %d levels",
                    limits.max_depth);
    } else {
      std::snprintf(message, sizeof message,
                    "Document refused: element with more than %d attributes",
                    limits.max_attributes);
    }
    error->message = message;
    XmlTextPosition(data, refused - begin, &error->line, &error->column);
  }
  return false;
}

void XmlTextPosition(const char* data,
                     std::size_t offset,
                     unsigned long* line,
                     unsigned long* column) {
  unsigned long l = 1;
  unsigned long c = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const Byte b = static_cast<Byte>(data[i]);
    if (b == '\n' || b == '\r') {
      ++l;
      c = 1;
      if (b == '\r' && i + 1 < offset && data[i + 1] == '\n')
        ++i;
    } else if ((b & 0xC0) != 0x80) {
      ++c;
    }
  }
  *line = l;
  *column = c;
}

}  // namespace veltro
