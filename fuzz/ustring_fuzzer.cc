// UTF-8 and UTF-16 conversions and the string helpers that the cookie and
// URL parsers build on (Tokenize, trim, Left/Right/Mid, compare_nocase).
//
// Properties: valid UTF-8 survives UTF-8 -> UTF-16 -> UTF-8 unchanged; any
// input converts to valid UTF-8 and the UTF-16 form is stable under a second
// round trip; UTF-16 without lone surrogates survives UTF-16 -> UTF-8 ->
// UTF-16; tokens are the pieces between delimiters; trim and the slicing
// helpers return the substrings they promise.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::utils::ustring_base;
using veltro::utils::veltro_ustring;

bool IsAsciiSpace(char16_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// Folds ASCII letters only, so 'A' (65) becomes 'a' (97) while U+00C9 and U+00E9 stay different.
// CheckCompareNocase holds compare_nocase to this same rule.
char16_t Fold(char16_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
}

// A high unit directly followed by a low one counts as a pair; any other surrogate is lone. D83D
// DE00 passes, while D83D 0041 and DE00 D83D both return true.
bool HasLoneSurrogate(const ustring_base& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // Steps over the low half, which the test below would otherwise report as lone.
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF)
      return true;
  }
  return false;
}

void CheckUtf8(const std::string& bytes) {
  ustring_base wide;
  veltro::utils::AppendUtf8ToUtf16(bytes.data(), bytes.size(), wide);
  std::string narrow;
  veltro::utils::AppendUtf16ToUtf8(wide.data(), wide.size(), narrow);
  FUZZ_CHECK(veltro::utils::IsValidUtf8(narrow.data(), narrow.size()));
  FUZZ_CHECK(!HasLoneSurrogate(wide));
  if (veltro::utils::IsValidUtf8(bytes.data(), bytes.size()))
    FUZZ_CHECK(narrow == bytes);
  // Starts from narrow, not bytes: malformed input may change in the first conversion, but its
  // result must then convert back to exactly the same UTF-16.
  ustring_base again;
  veltro::utils::AppendUtf8ToUtf16(narrow.data(), narrow.size(), again);
  FUZZ_CHECK(again == wide);
  // The constructor and utf8() take the same road.
  FUZZ_CHECK(veltro_ustring(bytes) == veltro_ustring(ustring_base(wide)));
  FUZZ_CHECK(veltro_ustring(bytes).utf8() == narrow);
}

// Builds code units from byte pairs, low byte first, so 3D D8 becomes 0xD83D. An odd last byte is
// dropped. Surrogates can land anywhere, which text converted from UTF-8 would not give.
void CheckUtf16(const uint8_t* data, size_t size) {
  ustring_base wide;
  for (size_t i = 0; i + 1 < size; i += 2)
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::string narrow;
  veltro::utils::AppendUtf16ToUtf8(wide.data(), wide.size(), narrow);
  FUZZ_CHECK(veltro::utils::IsValidUtf8(narrow.data(), narrow.size()));
  ustring_base back;
  veltro::utils::AppendUtf8ToUtf16(narrow.data(), narrow.size(), back);
  // A lone surrogate cannot survive UTF-8, so in that case the text may change but must not grow.
  if (!HasLoneSurrogate(wide))
    FUZZ_CHECK(back == wide);
  else
    FUZZ_CHECK(back.size() <= wide.size());
}

// The position is both input and output, and -1 reports the end. For "a;b" with ";" the calls give
// "a" and 2, "b" and 3, then an empty token and -1. Adjacent delimiters give an empty token, but a
// delimiter at the very end gives none after it.
void CheckTokenize(const veltro_ustring& s, const veltro_ustring& delimiters) {
  int position = 0;
  // Each successful call moves the position forward by at least one, so size() calls plus the
  // final -1 fit within the size() + 2 rounds allowed.
  for (size_t rounds = 0; rounds <= s.size() + 1; ++rounds) {
    const int start = position;
    veltro_ustring token = s.Tokenize(delimiters, position);
    if (position == -1) {
      FUZZ_CHECK(token.empty());
      FUZZ_CHECK(start < 0 || static_cast<size_t>(start) >= s.size());
      return;
    }
    FUZZ_CHECK(start >= 0 && static_cast<size_t>(start) < s.size());
    FUZZ_CHECK(s.compare(start, token.size(), token) == 0);
    FUZZ_CHECK(token.find_first_of(delimiters) == veltro_ustring::npos);
    const size_t end = start + token.size();
    if (end == s.size()) {
      FUZZ_CHECK(static_cast<size_t>(position) == s.size());
    } else {
      FUZZ_CHECK(delimiters.find(s[end]) != veltro_ustring::npos);
      FUZZ_CHECK(static_cast<size_t>(position) == end + 1);
    }
  }
  FUZZ_CHECK_MSG(false, "Tokenize did not reach the end");
}

void CheckSlices(const veltro_ustring& s, long a, long b) {
  const long n = static_cast<long>(s.size());
  // Left and Right share one clamped count: with five units, -3 gives 0 and an empty result, and 9
  // gives 5 and the whole text.
  const long left = std::clamp(a, 0L, n);
  FUZZ_CHECK(s.Left(a) == s.substr(0, left));
  FUZZ_CHECK(s.Right(a) == s.substr(n - left));
  // A negative start counts as 0 without shortening the length, so Mid(-2, 3) must equal substr(0,
  // 3).
  const long first = std::max(a, 0L);
  veltro_ustring mid = s.Mid(a, b);
  if (first >= n || b <= 0)
    FUZZ_CHECK(mid.empty());
  else
    FUZZ_CHECK(mid == s.substr(first, b));
  FUZZ_CHECK(s.Mid(a) == (first >= n ? veltro_ustring() : s.substr(first)));

  veltro_ustring trimmed = s;
  trimmed.trim();
  FUZZ_CHECK(s.find(trimmed) != veltro_ustring::npos);
  // The empty test comes first because front() and back() need at least one unit.
  FUZZ_CHECK(trimmed.empty() ||
             (!IsAsciiSpace(trimmed.front()) && !IsAsciiSpace(trimmed.back())));
  veltro_ustring twice = trimmed;
  FUZZ_CHECK(twice.trim() == trimmed);
}

void CheckCompareNocase(const veltro_ustring& a, const veltro_ustring& b) {
  bool equal = a.size() == b.size();
  for (size_t i = 0; equal && i < a.size(); ++i)
    equal = Fold(a[i]) == Fold(b[i]);
  const int ab = a.compare_nocase(b);
  const int ba = b.compare_nocase(a);
  FUZZ_CHECK((ab == 0) == equal);
  // Swapping the operands must flip the sign, as an ordering requires.
  FUZZ_CHECK((ab < 0) == (ba > 0));
  FUZZ_CHECK(a.compare_nocase(a) == 0);
}

void CheckReplaceAll(const veltro_ustring& s, const veltro_ustring& what) {
  veltro_ustring same = s;
  FUZZ_CHECK(same.replace_all(what, what) == s);
  veltro_ustring removed = s;
  removed.replace_all(what, veltro_ustring());
  FUZZ_CHECK(removed.size() <= s.size());
  // Checked for one unit only, since removing a longer pattern can join its neighbours into a new
  // match: "aabb" without "ab" leaves "ab".
  if (!what.empty() && what.size() == 1)
    FUZZ_CHECK(removed.find(what) == veltro_ustring::npos);
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(ustring) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckUtf8(bytes);
  CheckUtf16(data, size);

  // Slicing arguments come from the first bytes, signed, so negative and
  // huge values are tried too.
  long a = 0, b = 0;
  // Inputs too short for two longs use two signed bytes instead, -128 to 127; below two bytes both
  // arguments stay 0.
  if (size >= 2 * sizeof(long)) {
    std::memcpy(&a, data, sizeof(long));
    std::memcpy(&b, data + sizeof(long), sizeof(long));
  } else if (size >= 2) {
    a = static_cast<int8_t>(data[0]);
    b = static_cast<int8_t>(data[1]);
  }
  const veltro_ustring text(bytes);
  CheckSlices(text, a, b);
  // The remainder keeps its sign and lies in -63 to 63, so huge arguments also yield cuts near the
  // text: -130 becomes -2.
  CheckSlices(text, a % 64, b % 64);

  // "text \x01 delimiters \x01 other" for the two-string helpers.
  std::vector<std::string> fields =
      loomwire_fuzz::SplitInput(data, size, '\x01', 3);
  const veltro_ustring s(fields[0]), delimiters(fields[1]), other(fields[2]);
  CheckTokenize(s, delimiters);
  CheckTokenize(s, veltro_ustring(";"));
  CheckCompareNocase(s, other);
  // At most four units are used, as a short pattern is likelier to occur in s.
  CheckReplaceAll(s, other.substr(0, 4));
  return 0;
}
