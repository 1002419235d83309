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
  out.reserve(out.size() + text.size() * 2);
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Names compare as the field map compares them.
bool IsSetCookie(std::string_view name) {
  constexpr std::string_view kName = "Set-Cookie";
  CaseInsensitiveLess less;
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
  auto set_cookie = header_fields_.find(std::string_view("Set-Cookie"));
  if (set_cookie != header_fields_.end())
    set_cookie_fields_.push_back(set_cookie->second);
  std::call_once(fields_built_, [] {});
}

HttpResponse::HttpResponse(int status_code,
                           std::string field_lines,
                           int64_t expected_content_length,
                           Url url)
    : status_code_(status_code),
      expected_content_length_(expected_content_length),
      url_(std::move(url)),
      field_lines_(std::move(field_lines)) {}

HttpResponse::HttpResponse(const HttpResponse& other)
    : status_code_(other.status_code_),
      expected_content_length_(other.expected_content_length_),
      url_(other.url_),
      header_fields_(other.HeaderFields()),
      set_cookie_fields_(other.SetCookieFields()) {
  std::call_once(fields_built_, [] {});
}

std::shared_ptr<HttpResponse> HttpResponse::FromFieldLines(
    int status_code,
    std::string field_lines,
    int64_t expected_content_length,
    Url url) {
  return std::shared_ptr<HttpResponse>(
      new HttpResponse(status_code, std::move(field_lines),
                       expected_content_length, std::move(url)));
}

const HeaderFields& HttpResponse::HeaderFields() const {
  std::call_once(fields_built_, [this] {
    std::string_view lines = field_lines_;
    std::string name, value;
    while (!lines.empty()) {
      std::size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end == std::string_view::npos ? lines.size()
                                                        : end + 1);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0)
        continue;
      std::string_view field_name = line.substr(0, colon);
      std::string_view field_value = line.substr(colon + 1);
      auto blank = [](char c) { return c == ' ' || c == '\t'; };
      while (!field_name.empty() && blank(field_name.back()))
        field_name.remove_suffix(1);
      while (!field_value.empty() && blank(field_value.front()))
        field_value.remove_prefix(1);
      while (!field_value.empty() && blank(field_value.back()))
        field_value.remove_suffix(1);
      if (field_name.empty())
        continue;
      name.clear();
      value.clear();
      AppendFieldText(name, field_name);
      AppendFieldText(value, field_value);
      if (IsSetCookie(name))
        set_cookie_fields_.push_back(value);
      AddHeaderField(header_fields_, name, value);
    }
    field_lines_.clear();
    field_lines_.shrink_to_fit();
  });
  return header_fields_;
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
  return it->second;
}

}  // namespace platform
}  // namespace veltro
