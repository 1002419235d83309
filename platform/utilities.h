// The utilities layer: the UTF-16 string type, progress receiver,
// notification center, error log, time value and file opening that the rest
// of the library builds on.
#ifndef LOOMWIRE_PLATFORM_UTILITIES_H_
#define LOOMWIRE_PLATFORM_UTILITIES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include <loomwire/platform/export.h>

extern "C" {
// Storage of every veltro_ustring. Never returns null: throws
// std::bad_alloc when memory is exhausted.
LOOMWIRE_EXPORT void* veltro_utils_allocate(unsigned long size);
LOOMWIRE_EXPORT void veltro_utils_deallocate(void* pointer);
}

namespace veltro {
namespace utils {

// Allocator routing string storage through veltro_utils_allocate.
template <typename T>
struct veltro_allocator {
  using value_type = T;
  veltro_allocator() noexcept = default;
  template <typename U>
  veltro_allocator(const veltro_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
      throw std::bad_alloc();
    return static_cast<T*>(
        veltro_utils_allocate(static_cast<unsigned long>(n * sizeof(T))));
  }
  void deallocate(T* p, std::size_t) noexcept { veltro_utils_deallocate(p); }
  template <typename U>
  bool operator==(const veltro_allocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const veltro_allocator<U>&) const noexcept {
    return false;
  }
};

using ustring_base = std::basic_string<char16_t,
                                       std::char_traits<char16_t>,
                                       veltro_allocator<char16_t>>;

// UTF-8 <-> UTF-16 conversion. Never throws on bad input: invalid UTF-8
// becomes U+FFFD (one per maximal invalid subsequence), a lone surrogate
// comes out as U+FFFD.
LOOMWIRE_EXPORT void AppendUtf8ToUtf16(const char* data,
                                       std::size_t length,
                                       ustring_base& out);
LOOMWIRE_EXPORT void AppendUtf16ToUtf8(const char16_t* data,
                                       std::size_t length,
                                       std::string& out);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
LOOMWIRE_EXPORT bool IsValidUtf8(const char* data, std::size_t length);

// A value string of UTF-16 code units. Narrow texts handed to it are UTF-8.
class LOOMWIRE_EXPORT veltro_ustring : public ustring_base {
 public:
  using ustring_base::ustring_base;
  veltro_ustring() = default;
  veltro_ustring(const ustring_base& other) : ustring_base(other) {}
  veltro_ustring(ustring_base&& other) noexcept
      : ustring_base(std::move(other)) {}
  veltro_ustring(const char16_t* text) : ustring_base(text ? text : u"") {}
  // UTF-8, zero-terminated; null gives the empty string.
  veltro_ustring(const char* text);
  // UTF-8 with a byte count (zero bytes are kept).
  veltro_ustring(const char* text, std::size_t length);
  veltro_ustring(const std::string& text);
  veltro_ustring(std::string_view text);

  veltro_ustring& operator=(const char* text);
  veltro_ustring& operator=(const std::string& text);
  veltro_ustring& operator=(const char16_t* text);
  veltro_ustring& operator=(const ustring_base& other) {
    ustring_base::operator=(other);
    return *this;
  }
  veltro_ustring& operator=(ustring_base&& other) noexcept {
    ustring_base::operator=(std::move(other));
    return *this;
  }

  // Appending a narrow (UTF-8) text converts it first; the UTF-16 forms of
  // the base string stay available.
  using ustring_base::append;
  using ustring_base::operator+=;
  veltro_ustring& append(const char* text);
  veltro_ustring& append(const std::string& text);
  veltro_ustring& operator+=(const char* text) { return append(text); }
  veltro_ustring& operator+=(const std::string& text) { return append(text); }

  std::string utf8() const;

  veltro_ustring substr(size_type pos = 0, size_type count = npos) const {
    if (pos > size())
      pos = size();
    return veltro_ustring(ustring_base::substr(pos, count));
  }

  // Replaces the string with what snprintf prints for the format (UTF-8)
  // and the arguments. A result of any length is kept whole.
  template <typename... Args>
  veltro_ustring& Format(const veltro_ustring& format, Args... args) {
    return FormatNarrow(format.utf8().c_str(), args...);
  }
  template <typename... Args>
  veltro_ustring& Format(const char* format, Args... args) {
    return FormatNarrow(format, args...);
  }

  // The text from `position` to the next of `delimiters`; moves `position`
  // past that delimiter. Empty tokens are not skipped. The last token leaves
  // `position` at the length; when none is left (`position` negative or at
  // or past the end) the result is empty and `position` becomes -1.
  veltro_ustring Tokenize(const veltro_ustring& delimiters,
                          int& position) const;

  // Strips outer ASCII white space in place.
  veltro_ustring& trim();
  // Replaces every occurrence of `what` in place; an empty `what` does
  // nothing.
  veltro_ustring& replace_all(const veltro_ustring& what,
                              const veltro_ustring& with);
  // 0 when equal ignoring the case of ASCII letters, else <0 or >0.
  int compare_nocase(const veltro_ustring& other) const;

  // First n, last n, or `count` units from `first`; negative and
  // out-of-range values are clamped (a negative count gives nothing).
  // Mid(first) gives everything from `first`.
  veltro_ustring Left(long n) const;
  veltro_ustring Right(long n) const;
  veltro_ustring Mid(long first, long count) const;
  veltro_ustring Mid(long first) const;

  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }

 private:
  veltro_ustring& FormatNarrow(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
};

inline bool operator==(const veltro_ustring& a, const veltro_ustring& b) {
  return static_cast<const ustring_base&>(a) ==
         static_cast<const ustring_base&>(b);
}
inline bool operator!=(const veltro_ustring& a, const veltro_ustring& b) {
  return !(a == b);
}
inline bool operator<(const veltro_ustring& a, const veltro_ustring& b) {
  return static_cast<const ustring_base&>(a) <
         static_cast<const ustring_base&>(b);
}
// Comparisons with a UTF-16 literal; without them the standard string's own
// operators and the ones above are equally good matches. Null is empty.
inline bool operator==(const veltro_ustring& a, const char16_t* b) {
  return a.compare(b ? b : u"") == 0;
}
inline bool operator==(const char16_t* a, const veltro_ustring& b) {
  return b == a;
}
inline bool operator!=(const veltro_ustring& a, const char16_t* b) {
  return !(a == b);
}
inline bool operator!=(const char16_t* a, const veltro_ustring& b) {
  return !(b == a);
}
inline bool operator<(const veltro_ustring& a, const char16_t* b) {
  return a.compare(b ? b : u"") < 0;
}
inline bool operator<(const char16_t* a, const veltro_ustring& b) {
  return b.compare(a ? a : u"") > 0;
}
inline veltro_ustring operator+(const veltro_ustring& a,
                                const veltro_ustring& b) {
  veltro_ustring r;
  r.reserve(a.size() + b.size());
  r.append(a).append(b);
  return r;
}
inline veltro_ustring operator+(veltro_ustring&& a, const veltro_ustring& b) {
  a.append(b);
  return std::move(a);
}
inline veltro_ustring operator+(const veltro_ustring& a, const char16_t* b) {
  veltro_ustring r(a);
  r.append(b ? b : u"");
  return r;
}
inline veltro_ustring operator+(veltro_ustring&& a, const char16_t* b) {
  a.append(b ? b : u"");
  return std::move(a);
}
inline veltro_ustring operator+(const char16_t* a, const veltro_ustring& b) {
  veltro_ustring r(a);
  r.append(b);
  return r;
}
inline veltro_ustring operator+(const veltro_ustring& a, char16_t c) {
  veltro_ustring r(a);
  r.push_back(c);
  return r;
}

// Code-unit search, compare and copy helpers.
LOOMWIRE_EXPORT const char16_t* umemchr(const char16_t* s,
                                        char16_t c,
                                        std::size_t n);
LOOMWIRE_EXPORT int ustrncmp(const char16_t* a,
                             const char16_t* b,
                             std::size_t n);
LOOMWIRE_EXPORT char16_t* ustrncpy(char16_t* dst,
                                   const char16_t* src,
                                   std::size_t n);

// Progress receiver of synchronous transfers. The library calls only the
// last four operations.
class LOOMWIRE_EXPORT IProgressCallback {
 public:
  virtual void Begin() {}
  virtual void End() {}
  virtual bool IsCancelled() { return false; }
  virtual void SetProgress(double percent) = 0;
  virtual void SetStep(double percent) = 0;
  virtual void Update() = 0;
  // Zero-terminated UTF-16.
  virtual void SetText(const unsigned short* text) = 0;
  virtual ~IProgressCallback() = default;
};

// Process-wide notification center. Delivery is synchronous, on the posting
// thread, to the observers registered for the name at the time of posting.
// Every function is safe from any thread. Observers run without the
// center's lock held, so they may post, add and remove observers; an
// observer removed on one thread may still be running, or about to run, for
// a post that began on another thread before the removal.
class LOOMWIRE_EXPORT CNotificationCenter {
 public:
  using Observer = std::function<void(const char* name, void* data)>;
  static CNotificationCenter& Default();
  // Registers an observer of `name`; returns an id for RemoveObserver.
  int AddObserver(const char* name, Observer observer);
  void RemoveObserver(int id);
  // Posts `name` to its observers; a null name posts nothing.
  void SendNotification(const char* name, void* data);

 private:
  CNotificationCenter() = default;
  struct Impl;
  Impl* impl();
};

// Seconds since 1970-01-01 00:00 UTC, held as a 64-bit count so that dates
// after January 2038 keep their meaning.
struct LOOMWIRE_EXPORT Time {
  int64_t time_ = 0;

  Time() = default;
  explicit Time(int64_t seconds) : time_(seconds) {}
  static Time Now();

  // Sets the value from an HTTP or cookie date (RFC 1123, RFC 850,
  // asctime, or the lenient cookie-date form). Returns false and leaves the
  // value unchanged for a text that is not a date.
  bool SetFromGmtString(const veltro_ustring& text);

  bool operator<(const Time& o) const { return time_ < o.time_; }
  bool operator>(const Time& o) const { return time_ > o.time_; }
  bool operator<=(const Time& o) const { return time_ <= o.time_; }
  bool operator>=(const Time& o) const { return time_ >= o.time_; }
  bool operator==(const Time& o) const { return time_ == o.time_; }
  bool operator!=(const Time& o) const { return time_ != o.time_; }
};

// Days since 1970-01-01 for a civil date (proleptic Gregorian calendar).
LOOMWIRE_EXPORT int64_t DaysFromCivil(int64_t year,
                                      unsigned month,
                                      unsigned day);

// Opens a standard stream; null on failure.
LOOMWIRE_EXPORT FILE* OpenFile(const veltro_ustring& path,
                               const veltro_ustring& mode);

// Conversions between the string type and the platform string (UTF-8
// std::string). The pointer form gives the empty string for null.
LOOMWIRE_EXPORT std::string StringWithUString(const veltro_ustring* text);
LOOMWIRE_EXPORT std::string StringWithUString(const veltro_ustring& text);
LOOMWIRE_EXPORT veltro_ustring VeltroUstring(const std::string& text);

}  // namespace utils

namespace debug {
// Writes a printf-formatted message to the error log: standard error, with
// a line feed added when missing, or the sink a host installed, which gets
// the message exactly as formatted. A null format writes nothing.
LOOMWIRE_EXPORT void LogError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
using LogSink = std::function<void(const std::string& message)>;
// Installs a sink (an empty one restores standard error); returns the
// previous sink. Safe from any thread; a sink runs on the logging thread,
// without the library's lock held, and may be running on another thread
// for a message logged before it was replaced.
LOOMWIRE_EXPORT LogSink SetLogSink(LogSink sink);
}  // namespace debug
}  // namespace veltro

namespace std {
template <>
struct hash<veltro::utils::veltro_ustring> {
  size_t operator()(const veltro::utils::veltro_ustring& s) const noexcept {
    return std::hash<std::u16string_view>()(
        std::u16string_view(s.data(), s.size()));
  }
};
}  // namespace std

#endif  // LOOMWIRE_PLATFORM_UTILITIES_H_
