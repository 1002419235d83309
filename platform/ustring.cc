// The UTF-16 string type and its UTF-8 conversions.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/utilities.h"

extern "C" {
// Gives storage that veltro_utils_deallocate releases, and throws std::bad_alloc instead of
// returning null. Both branches use allocators whose memory std::free accepts, so the caller need
// not know which one served the request.
LOOMWIRE_EXPORT void* veltro_utils_allocate(unsigned long size) {
  // Large strings (a downloaded document, a big XML text) get huge-page
  // aligned storage: first-touch page faults otherwise cost more than the
  // conversion that fills them.
  constexpr unsigned long kHugePage = 2ul << 20;
  // The threshold is 8 MiB, four huge pages.
  if (size >= 4 * kHugePage) {
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, size) != 0 || !p)
      throw std::bad_alloc();
    // The length is rounded down to whole huge pages: for 9 MiB the first 8 MiB are advised and
    // the rest keeps ordinary pages. The result is ignored because this is a hint and the storage
    // works without it.
    madvise(p, size & ~(kHugePage - 1), MADV_HUGEPAGE);
    return p;
  }
  // malloc(0) may return null, which the next test would take for exhaustion, so a size of zero
  // asks for one byte.
  void* p = std::malloc(size ? size : 1);
  if (!p)
    throw std::bad_alloc();
  return p;
}

LOOMWIRE_EXPORT void veltro_utils_deallocate(void* pointer) {
  std::free(pointer);
}
}

namespace veltro {
namespace utils {
namespace {

// U+FFFD, written for malformed UTF-8 in one direction and for unpaired surrogates in the other.
constexpr char16_t kReplacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
inline bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Decodes one UTF-8 sequence at p (p < end). Sets `len` to the bytes
// consumed and returns the code point, or -1 for a maximal invalid
// subsequence of `len` bytes (Unicode's "substitution of maximal subparts").
inline long DecodeOne(const unsigned char* p,
                      const unsigned char* end,
                      std::size_t& len) {
  // The lead byte fixes the length of the sequence and the range allowed for the second byte.
  // `len` is at least 1 on every path, so callers that step by it always advance, also over
  // malformed input.
  unsigned char c = p[0];
  if (c < 0x80) {
    len = 1;
    return c;
  }
  std::size_t avail = static_cast<std::size_t>(end - p);
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. C3 A9 gives
  // (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (avail >= 2 && IsContinuation(p[1])) {
      len = 2;
      return ((c & 0x1F) << 6) | (p[1] & 0x3F);
    }
    len = 1;
    return -1;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range is narrowed for two leads: after 0xE0 a byte below 0xA0 would be an
    // overlong form, and after 0xED a byte above 0x9F would encode a surrogate.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;  // no surrogates
    if (avail < 2 || p[1] < lo || p[1] > hi) {
      len = 1;
      return -1;
    }
    // The first two bytes were a valid start, so they count as one error: E2 82 41 yields -1 with
    // `len` 2, and decoding resumes at the 0x41, which is kept as 'A'.
    if (avail < 3 || !IsContinuation(p[2])) {
      len = 2;
      return -1;
    }
    len = 3;
    return ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // Here 0xF0 needs a second byte of at least 0x90 to rule out overlong forms, and 0xF4 at most
    // 0x8F to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
    if (avail < 2 || p[1] < lo || p[1] > hi) {
      len = 1;
      return -1;
    }
    if (avail < 3 || !IsContinuation(p[2])) {
      len = 2;
      return -1;
    }
    if (avail < 4 || !IsContinuation(p[3])) {
      len = 3;
      return -1;
    }
    len = 4;
    return ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
  }
  // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 can't start a sequence and is
  // consumed alone.
  len = 1;
  return -1;
}

// Asks for huge pages over the 2 MiB-aligned interior of a large buffer
// about to be written, to save most of its first-touch page faults.
void AdviseHugePages(void* begin, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (bytes < 4 * kHugePage)
    return;
  auto b = reinterpret_cast<std::uintptr_t>(begin);
  // The start is rounded up and the end down, so memory outside the buffer is never advised. A
  // buffer of 8 MiB starting at 3 MiB has the range from 4 to 10 MiB advised.
  std::uintptr_t first = (b + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (b + bytes) & ~(kHugePage - 1);
  if (last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

inline bool AllAscii8(const unsigned char* p) {
  uint64_t v;
  // memcpy makes the load valid at any alignment. The mask then tests the top bit of all eight
  // bytes at once, whatever the byte order.
  std::memcpy(&v, p, 8);
  return (v & 0x8080808080808080ULL) == 0;
}

}  // namespace

namespace {

// Widens `n` bytes (1 to 64) into `o` when all of them are ASCII; false,
// with `o` undefined, when one is not. Texts of 4 bytes or more take two
// overlapping loads or a run of 16-byte ones instead of a loop per byte.
inline bool WidenShortAscii(const unsigned char* p, std::size_t n,
                            char16_t* o) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  if (n >= 16) {
    // Gathers the top bits of every block and is tested once after the loop, so the loop itself
    // has no early exit. That is why `o` may be partly filled with wrong units when the result is
    // false.
    int high = 0;
    auto widen16 = [&](std::size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      high |= _mm_movemask_epi8(v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at),
                       _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at + 8),
                       _mm_unpackhi_epi8(v, zero));
    };
    // For n = 40 the blocks start at 0, 16 and, for the tail, 24. Units 24 to 31 are written twice
    // with the same values.
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      widen16(i);
    if (i < n)
      widen16(n - 16);  // the last 16, overlapping what came before
    return high == 0;
  }
  if (n >= 8) {
    // Two 8-byte loads cover 8 to 15 bytes: for n = 11 they read bytes 0 to 7 and 3 to 10, staying
    // inside the input, and the stores overlap in the same way.
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
      return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(a, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 8),
                     _mm_unpacklo_epi8(b, zero));
    return true;
  }
  if (n >= 4) {
    // The same overlap with 4-byte loads, for 4 to 7 bytes.
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if ((a | b) & 0x80808080u)
      return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(a), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + n - 4),
                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(b), zero));
    return true;
  }
#endif
  // Reached for up to 3 bytes with SSE2, and for every length without it.
  unsigned char any = 0;
  for (std::size_t i = 0; i < n; ++i) {
    any |= p[i];
    o[i] = p[i];
  }
  return any < 0x80;
}

}  // namespace

// Appends and never fails on malformed input: each invalid subsequence that DecodeOne reports
// becomes one U+FFFD. Null or empty input leaves `out` as it was.
void AppendUtf8ToUtf16(const char* data,
                       std::size_t length,
                       ustring_base& out) {
  if (!data || length == 0)
    return;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + length;
  // Short ASCII text, the usual field name or value, widened in one pass.
  constexpr std::size_t kShort = 64;
  // `out` is touched only after the whole text has proved to be ASCII; otherwise the general loop
  // below starts again from the first byte.
  if (length <= kShort) {
    char16_t short_text[kShort];
    if (WidenShortAscii(p, length, short_text)) {
      out.append(short_text, length);
      return;
    }
  }
  // UTF-16 never needs more units than UTF-8 has bytes. Converting through a
  // small buffer and appending into reserved space avoids zero-filling the
  // whole result first.
  out.reserve(out.size() + length);
  constexpr std::size_t kChunk = 4096;
  // The room past kChunk is needed because the loop tests for space before a code point, not
  // before each unit: a surrogate pair begun at the last unit writes one unit beyond `o_end`.
  char16_t buffer[kChunk + 16];
  while (p < end) {
    char16_t* o = buffer;
    char16_t* const o_end = buffer + kChunk;
    while (p < end && o < o_end) {
#if defined(__SSE2__)
      // Sixteen ASCII bytes at a time, widened with zero high bytes.
      while (end - p >= 16 && o_end - o >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // One non-ASCII byte sends the block to the scalar code below, which takes one code point
        // and then comes back to try sixteen bytes again.
        if (_mm_movemask_epi8(v) != 0)
          break;
        __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8),
                         _mm_unpackhi_epi8(v, zero));
        o += 16;
        p += 16;
      }
#endif
      if (p >= end || o >= o_end)
        break;
      if (*p < 0x80) {
        *o++ = *p++;
        continue;
      }
      // DecodeOne is given the end of the whole input, so a sequence is never cut at a chunk
      // boundary; only the output is split into chunks.
      std::size_t len = 1;
      long cp = DecodeOne(p, end, len);
      p += len;
      if (cp < 0) {
        *o++ = kReplacement;
      } else if (cp < 0x10000) {
        *o++ = static_cast<char16_t>(cp);
      } else {
        // Splits the remaining 20 bits into two halves of 10. U+1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
        cp -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      }
    }
    out.append(buffer, static_cast<std::size_t>(o - buffer));
  }
}

// The reverse of AppendUtf8ToUtf16 for well-formed text. Null or empty input leaves `out`
// unchanged.
void AppendUtf16ToUtf8(const char16_t* data,
                       std::size_t length,
                       std::string& out) {
  if (!data || length == 0)
    return;
  // Mostly-ASCII text needs about one byte per unit; reserve that and let
  // the string grow geometrically for the rest.
  out.reserve(out.size() + length + length / 8);
  // Only the spare capacity is advised, the part the appends below will write for the first time.
  AdviseHugePages(&out[0] + out.size(), out.capacity() - out.size());
  constexpr std::size_t kChunk = 8192;
  // The slack takes the tail of a code point begun just before `o_end`: up to 4 bytes are written
  // after a single test for space.
  char buffer[kChunk + 64];
  const char16_t* p = data;
  const char16_t* end = data + length;
  while (p < end) {
    char* o = buffer;
    char* const o_end = buffer + kChunk;
    while (p < end && o < o_end) {
#if defined(__SSE2__)
      // Sixteen ASCII units at a time, narrowed to bytes.
      while (end - p >= 16 && o_end - o >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        // Masking with 0xFF80 leaves zero exactly for units below 0x80. Both registers are tested
        // together, and all sixteen must pass before packing, which then can't saturate.
        __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
        if (_mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high),
                                _mm_setzero_si128())) != 0xFFFF)
          break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
        o += 16;
        p += 16;
      }
#endif
      if (p >= end)
        break;
      uint32_t c = *p++;
      if (c < 0x80) {
        *o++ = static_cast<char>(c);
        continue;
      }
      // A high surrogate is joined with the next unit only when that unit exists and is a low
      // surrogate.
      if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 &&
          *p <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        // An unpaired surrogate has no UTF-8 form, so it becomes U+FFFD. The unit after it is not
        // consumed and is converted in its own right.
        c = kReplacement;
      }
      if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | (c >> 6));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (c >> 12));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    const std::size_t n = static_cast<std::size_t>(o - buffer);
    // Growing here rather than inside append lets the new storage be advised before it is written.
    // Doubling keeps the total copying linear in the length.
    if (out.size() + n > out.capacity()) {
      out.reserve(2 * out.capacity() + n);
      AdviseHugePages(&out[0] + out.size(), out.capacity() - out.size());
    }
    out.append(buffer, n);
  }
}

// Accepts exactly what DecodeOne decodes, so overlong forms, encoded surrogates and truncated
// sequences make it false. Null is valid only with a length of zero.
bool IsValidUtf8(const char* data, std::size_t length) {
  if (!data)
    return length == 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + length;
  while (p < end) {
    // Skips ASCII eight bytes at a time; what stops it, or a tail of fewer than eight bytes, goes
    // through DecodeOne.
    while (end - p >= 8 && AllAscii8(p))
      p += 8;
    if (p >= end)
      break;
    std::size_t len = 1;
    if (DecodeOne(p, end, len) < 0)
      return false;
    p += len;
  }
  return true;
}

// Null gives the empty string, here and in the other members that take a `const char*`.
veltro_ustring::veltro_ustring(const char* text) {
  if (text)
    AppendUtf8ToUtf16(text, std::strlen(text), *this);
}

// The length decides where the text ends, so embedded zero bytes are kept.
veltro_ustring::veltro_ustring(const char* text, std::size_t length) {
  if (text)
    AppendUtf8ToUtf16(text, length, *this);
}

veltro_ustring::veltro_ustring(const std::string& text) {
  AppendUtf8ToUtf16(text.data(), text.size(), *this);
}

veltro_ustring::veltro_ustring(std::string_view text) {
  AppendUtf8ToUtf16(text.data(), text.size(), *this);
}

veltro_ustring& veltro_ustring::operator=(const char* text) {
  clear();
  if (text)
    AppendUtf8ToUtf16(text, std::strlen(text), *this);
  return *this;
}

veltro_ustring& veltro_ustring::operator=(const std::string& text) {
  clear();
  AppendUtf8ToUtf16(text.data(), text.size(), *this);
  return *this;
}

veltro_ustring& veltro_ustring::operator=(const char16_t* text) {
  // The base class assignment would read through a null pointer, so null is replaced by an empty
  // literal.
  ustring_base::operator=(text ? text : u"");
  return *this;
}

veltro_ustring& veltro_ustring::append(const char* text) {
  if (text)
    AppendUtf8ToUtf16(text, std::strlen(text), *this);
  return *this;
}

veltro_ustring& veltro_ustring::append(const std::string& text) {
  AppendUtf8ToUtf16(text.data(), text.size(), *this);
  return *this;
}

std::string veltro_ustring::utf8() const {
  std::string out;
  AppendUtf16ToUtf8(data(), size(), out);
  return out;
}

// Formats as narrow text and then converts the result from UTF-8, replacing the current content. A
// formatting error leaves the string empty.
veltro_ustring& veltro_ustring::FormatNarrow(const char* format, ...) {
  // No format formats to the empty text.
  if (!format) {
    clear();
    return *this;
  }
  char stack[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up `args`, and a longer text needs a second pass, so a copy is taken
  // beforehand. Every path below ends it with va_end.
  va_copy(copy, args);
  int n = std::vsnprintf(stack, sizeof(stack), format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    clear();
    return *this;
  }
  // `n` leaves out the terminator: 255 characters still fit in the stack buffer, 256 go to the
  // heap.
  if (static_cast<std::size_t>(n) < sizeof(stack)) {
    va_end(copy);
    *this = veltro_ustring(stack, static_cast<std::size_t>(n));
    return *this;
  }
  std::string heap(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&heap[0], heap.size(), format, copy);
  va_end(copy);
  heap.resize(static_cast<std::size_t>(n));
  *this = veltro_ustring(heap);
  return *this;
}

// Returns the token at `position` and moves `position` past the delimiter after it. "a,b" split at
// "," gives "a" with position 2, "b" with position 3, then an empty string with position -1.
// Adjacent delimiters give an empty token, so the end is told by -1 and not by emptiness.
veltro_ustring veltro_ustring::Tokenize(const veltro_ustring& delimiters,
                                        int& position) const {
  if (position < 0 || static_cast<size_type>(position) >= size()) {
    position = -1;
    return veltro_ustring();
  }
  size_type start = static_cast<size_type>(position);
  size_type end = find_first_of(delimiters, start);
  if (end == npos) {
    position = static_cast<int>(size());
    return substr(start);
  }
  position = static_cast<int>(end + 1);
  return substr(start, end - start);
}

namespace {
inline bool IsAsciiSpace(char16_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}
}  // namespace

veltro_ustring& veltro_ustring::trim() {
  size_type b = 0, e = size();
  while (b < e && IsAsciiSpace((*this)[b]))
    ++b;
  while (e > b && IsAsciiSpace((*this)[e - 1]))
    --e;
  // The tail is cut first because `e` counts from the original start; erasing the front first
  // would shift it.
  if (e < size())
    erase(e);
  if (b > 0)
    erase(0, b);
  return *this;
}

// Matches are taken from left to right without overlap, and inserted text is not searched again:
// replacing "aa" by "b" in "aaa" gives "ba".
veltro_ustring& veltro_ustring::replace_all(const veltro_ustring& what,
                                            const veltro_ustring& with) {
  // An empty pattern matches at every position without advancing, so the loop below would not end.
  if (what.empty())
    return *this;
  size_type pos = find(what);
  if (pos == npos)
    return *this;
  // One pass into a new buffer: linear in the length.
  veltro_ustring out;
  out.reserve(size());
  size_type last = 0;
  while (pos != npos) {
    out.append(*this, last, pos - last);
    out.append(with);
    last = pos + what.size();
    pos = find(what, last);
  }
  out.append(*this, last, npos);
  swap(out);
  return *this;
}

// Compares unit by unit after ToLower, and a string that is a prefix of the other sorts first. The
// order is that of UTF-16 units, not code points.
int veltro_ustring::compare_nocase(const veltro_ustring& other) const {
  size_type n = std::min(size(), other.size());
  for (size_type i = 0; i < n; ++i) {
    char16_t a = platform::ascii::ToLower((*this)[i]);
    char16_t b = platform::ascii::ToLower(other[i]);
    if (a != b)
      return a < b ? -1 : 1;
  }
  if (size() == other.size())
    return 0;
  return size() < other.size() ? -1 : 1;
}

veltro_ustring veltro_ustring::Left(long n) const {
  if (n <= 0)
    return veltro_ustring();
  // substr clamps the count, so an `n` beyond the length gives the whole string.
  return substr(0, static_cast<size_type>(n));
}

veltro_ustring veltro_ustring::Right(long n) const {
  if (n <= 0)
    return veltro_ustring();
  // Clamped before the subtraction below, which would otherwise wrap around.
  size_type count = std::min(static_cast<size_type>(n), size());
  return substr(size() - count);
}

// A negative `first` is moved to 0 without shortening `count`, so Mid(-2, 3) gives the first three
// units.
veltro_ustring veltro_ustring::Mid(long first, long count) const {
  if (first < 0)
    first = 0;
  // substr throws when its start lies past the end; this test returns an empty string instead.
  if (count <= 0 || static_cast<size_type>(first) >= size())
    return veltro_ustring();
  return substr(static_cast<size_type>(first), static_cast<size_type>(count));
}

veltro_ustring veltro_ustring::Mid(long first) const {
  if (first < 0)
    first = 0;
  if (static_cast<size_type>(first) >= size())
    return veltro_ustring();
  return substr(static_cast<size_type>(first));
}

// Converts `text` from UTF-8 first, so null compares equal to an empty string.
bool veltro_ustring::operator==(const char* text) const {
  return *this == veltro_ustring(text);
}

// Searches all `n` units and does not stop at a zero unit.
const char16_t* umemchr(const char16_t* s, char16_t c, std::size_t n) {
  if (!s)
    return nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == c)
      return s + i;
  return nullptr;
}

// Stops at a zero unit common to both strings or after `n` units, whichever comes first. The
// result is -1, 0 or 1.
int ustrncmp(const char16_t* a, const char16_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i])
      return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0)
      return 0;
  }
  return 0;
}

// Fills exactly `n` units, padding with zeros. When `src` has `n` units or more, no terminator is
// written.
char16_t* ustrncpy(char16_t* dst, const char16_t* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i] != 0; ++i)
    dst[i] = src[i];
  for (; i < n; ++i)
    dst[i] = 0;
  return dst;
}

// Null gives an empty string.
std::string StringWithUString(const veltro_ustring* text) {
  return text ? text->utf8() : std::string();
}

std::string StringWithUString(const veltro_ustring& text) {
  return text.utf8();
}

veltro_ustring VeltroUstring(const std::string& text) {
  return veltro_ustring(text);
}

}  // namespace utils
}  // namespace veltro
