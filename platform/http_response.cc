/*
 * Holds a response's header fields as raw lines, a field map, or both, and converts text to UTF-8
 * on the way out. A response made from lines parses them at the first call that needs the map, and
 * that one pass also fills the list of Set-Cookie values. One made from a map, or copied, starts
 * with both already filled. Head and ForEachField read the raw lines when there are any, so order
 * and repetition survive, and fall back to the map otherwise. An atomic flag and a mutex let
 * threads share the lazy build.
 */
#include "loomwire/platform/http_response.h"

#include <utility>

#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {

namespace {

// Header values are handed on as UTF-8. Bytes that are not UTF-8 are read
// as ISO-8859-1, the historical charset of HTTP fields, so nothing is lost
// and nothing invalid travels further.
void AppendFieldText(std::string& out, std::string_view text) {
  if (utils::IsValidUtf8(text.data(), text.size())) {
    out.append(text);
    return;
  }
  // Each byte becomes at most two, so this is enough room for the whole conversion.
  out.reserve(out.size() + text.size() * 2);
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Code points 0x80 to 0xFF take two bytes: the top two bits go in the first, the low six in
      // the second. 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// `text` as AppendFieldText gives it: the text itself when it is valid
// UTF-8, otherwise converted into `scratch`.
std::string_view FieldText(std::string_view text, std::string& scratch) {
  if (utils::IsValidUtf8(text.data(), text.size()))
    return text;
  // AppendFieldText only appends, so text left from an earlier field must go first.
  scratch.clear();
  AppendFieldText(scratch, text);
  return scratch;
}

// Names compare as the field map compares them.
bool IsSetCookie(std::string_view name) {
  constexpr std::string_view kName = "Set-Cookie";
  CaseInsensitiveLess less;
  // Neither sorts before the other, so they are equal whatever their letter case.
  return !less(name, kName) && !less(kName, name);
}

}  // namespace

HttpResponse::HttpResponse(int status_code,
                           ::veltro::platform::HeaderFields header_fields,
                           int64_t expected_content_length,
                           Url url)
    : status_code_(status_code),
      expected_content_length_(expected_content_length),
      url_(std::move(url)),
      header_fields_(std::move(header_fields)) {
  // The parameter has been moved from by now, so the lookup must use the member.
  auto set_cookie = header_fields_.find(std::string_view("Set-Cookie"));
  if (set_cookie != header_fields_.end())
    set_cookie_fields_.push_back(set_cookie->second);
  // Keeps BuildFields from running. Relaxed order is enough, as no other thread can reach the
  // object during construction.
  fields_built_.store(true, std::memory_order_relaxed);
}

HttpResponse::HttpResponse(int status_code,
                           std::string field_lines,
                           int64_t expected_content_length,
                           Url url,
                           std::string status_line,
                           ResponseSource source)
    : status_code_(status_code),
      expected_content_length_(expected_content_length),
      url_(std::move(url)),
      source_(source),
      status_line_(std::move(status_line)),
      field_lines_(std::move(field_lines)) {}

// The atomic flag and the mutex cannot be copied, so the copy gets its own. Going through the
// accessors of `other` forces its build first; reading its members directly could catch them empty
// or half filled.
HttpResponse::HttpResponse(const HttpResponse& other)
    : status_code_(other.status_code_),
      expected_content_length_(other.expected_content_length_),
      url_(other.url_),
      source_(other.source_),
      status_line_(other.status_line_),
      field_lines_(other.field_lines_),
      header_fields_(other.HeaderFields()),
      set_cookie_fields_(other.SetCookieFields()) {
  fields_built_.store(true, std::memory_order_relaxed);
}

std::shared_ptr<HttpResponse> HttpResponse::FromFieldLines(
    int status_code,
    std::string field_lines,
    int64_t expected_content_length,
    Url url,
    std::string status_line,
    ResponseSource source) {
  // One allocation for the response and its reference count.
  struct Allocated : HttpResponse {
    // make_shared needs a public constructor, while the one for field lines is private; a struct
    // local to this member function may call it.
    Allocated(int status_code,
              std::string field_lines,
              int64_t expected_content_length,
              Url url,
              std::string status_line,
              ResponseSource source)
        : HttpResponse(status_code,
                       std::move(field_lines),
                       expected_content_length,
                       std::move(url),
                       std::move(status_line),
                       source) {}
  };
  return std::make_shared<Allocated>(
      status_code, std::move(field_lines), expected_content_length,
      std::move(url), std::move(status_line), source);
}

ResponseHead HeadOfLines(std::string first_line, std::string_view field_lines) {
  ResponseHead head;
  head.status_line = std::move(first_line);
  // Each line gets its own entry, so repeated names stay separate here.
  ForEachFieldLine(field_lines,
                   [&head](std::string_view name, std::string_view value) {
                     head.fields.emplace_back();
                     AppendFieldText(head.fields.back().first, name);
                     AppendFieldText(head.fields.back().second, value);
                   });
  return head;
}

ResponseHead HttpResponse::Head() const {
  ResponseHead head;
  head.status_line = status_line_;
  const auto& map = HeaderFields();  // also settles field_lines_
  // No lines means a response made from a map, or one received without fields; the map is right
  // for both.
  if (field_lines_.empty()) {
    for (const auto& field : map)
      head.fields.emplace_back(field.first, field.second);
    return head;
  }
  return HeadOfLines(status_line_, field_lines_);
}

void HttpResponse::ForEachField(FieldVisitor visit, void* context) const {
  // The field lines never change once the response is made.
  if (field_lines_.empty()) {
    for (const auto& field : HeaderFields())
      visit(context, field.first, field.second);
    return;
  }
  // Valid as a whole, the usual case, means every name and value is.
  if (utils::IsValidUtf8(field_lines_.data(), field_lines_.size())) {
    ForEachFieldLine(field_lines_,
                     [&](std::string_view name, std::string_view value) {
                       visit(context, name, value);
                     });
    return;
  }
  // Two buffers, because both views must stay valid during one visit. The next field reuses them,
  // which ends the life of the earlier views.
  std::string name_scratch, value_scratch;
  ForEachFieldLine(field_lines_,
                   [&](std::string_view name, std::string_view value) {
                     visit(context, FieldText(name, name_scratch),
                           FieldText(value, value_scratch));
                   });
}

const HeaderFields& HttpResponse::HeaderFields() const {
  // Pairs with the release store in BuildFields: a thread that sees true also sees the finished
  // map and Set-Cookie list.
  if (!fields_built_.load(std::memory_order_acquire))
    BuildFields();
  return header_fields_;
}

void HttpResponse::BuildFields() const {
  std::lock_guard<std::mutex> lock(build_mutex_);
  // A thread that waited for the lock finds the work done. Building again would list every cookie
  // twice and join each value to itself.
  if (fields_built_.load(std::memory_order_relaxed))
    return;
  std::string name, value;
  ForEachFieldLine(field_lines_, [&](std::string_view field_name,
                                     std::string_view field_value) {
    name.clear();
    value.clear();
    AppendFieldText(name, field_name);
    AppendFieldText(value, field_value);
    // Taken before the map joins repeats: fields "a=1" and "b=2" stay two entries here but become
    // "a=1, b=2" in the map.
    if (IsSetCookie(name))
      set_cookie_fields_.push_back(value);
    AddHeaderField(header_fields_, name, value);
  });
  // Must come last, since readers skip the lock once they see it.
  fields_built_.store(true, std::memory_order_release);
}

const std::vector<std::string>& HttpResponse::SetCookieFields() const {
  this->HeaderFields();  // both are built from the field lines at once
  return set_cookie_fields_;
}

std::optional<std::string> HttpResponse::ValueForHeaderField(
    std::string_view name) const {
  const auto& fields = HeaderFields();
  auto it = fields.find(name);
  if (it == fields.end())
    return std::nullopt;
  // Returns a copy, which may outlive the response. A field present with an empty value gives an
  // empty string, not nullopt.
  return it->second;
}

}  // namespace platform
}  // namespace veltro
