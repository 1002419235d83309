// An HTTP response of the URL loading layer as received: status, header
// fields, expected length and URL; shared and immutable.
#ifndef LOOMWIRE_PLATFORM_HTTP_RESPONSE_H_
#define LOOMWIRE_PLATFORM_HTTP_RESPONSE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <loomwire/platform/export.h>
#include <loomwire/platform/header_fields.h>
#include <loomwire/platform/transfer_info.h>
#include <loomwire/platform/url.h>

namespace veltro {
namespace platform {

// Where a response came from.
enum class ResponseSource {
  kNetwork,
  // The protocol cache (platform/http_cache.h), fresh: nothing was sent.
  kCache,
  // The protocol cache, after the server confirmed it with a 304: the
  // stored status and body, with the fields the 304 updated.
  kCacheRevalidated,
};

// An HTTP response as received, shared and immutable.
class LOOMWIRE_EXPORT HttpResponse {
 public:
  HttpResponse(int status_code,
               ::veltro::platform::HeaderFields header_fields,
               int64_t expected_content_length,
               Url url);
  // From the header lines as received, "Name: value" each ending in "\n"
  // (blanks around the value are dropped), and the status line they came
  // after; the field map is built when first asked for.
  static std::shared_ptr<HttpResponse> FromFieldLines(
      int status_code,
      std::string field_lines,
      int64_t expected_content_length,
      Url url,
      std::string status_line = {},
      ResponseSource source = ResponseSource::kNetwork);
  HttpResponse(const HttpResponse& other);
  HttpResponse& operator=(const HttpResponse&) = delete;

  int StatusCode() const { return status_code_; }
  // Field names as first received; repeated fields joined with ", " (two
  // Set-Cookie fields arrive as one value). Values are UTF-8: bytes that are
  // not valid UTF-8 are read as ISO-8859-1.
  const ::veltro::platform::HeaderFields& HeaderFields() const;
  std::optional<std::string> ValueForHeaderField(std::string_view name) const;
  // The value of each Set-Cookie field in the order received, one entry per
  // field, neither joined nor split (text as in HeaderFields): one field is
  // one cookie, and a comma inside it is no separator. A response made from
  // a field map has that map's Set-Cookie value, if any, as its one field.
  const std::vector<std::string>& SetCookieFields() const;
  // The Content-Length, or -1 when the server sent none or the body is
  // content-coded (the length then counts the encoded bytes).
  int64_t ExpectedContentLength() const { return expected_content_length_; }
  // The URL this response answered: the last one of a redirect chain.
  const Url& GetUrl() const { return url_; }

  ResponseSource Source() const { return source_; }
  // Served by the protocol cache, fresh or revalidated. Such a response
  // carries no stored Set-Cookie field: one that was revalidated carries
  // those of the 304 that confirmed it, which are new.
  bool FromCache() const { return source_ != ResponseSource::kNetwork; }

  // The status line as received ("HTTP/1.1 200 OK", no line end); empty
  // for a response that was not read from a server (a file URL, one made
  // from a field map).
  const std::string& StatusLine() const { return status_line_; }
  // The status line and the header fields in the order, letter case and
  // repetition received (text as in HeaderFields, not joined). A response
  // made from a field map gives that map's fields in its order.
  ResponseHead Head() const;
  // Calls `visit(context, name, value)` for each header field as Head()
  // gives them, without building the field map: text that is valid UTF-8
  // already is handed over where it lies. The views last for the call.
  using FieldVisitor = void (*)(void* context,
                                std::string_view name,
                                std::string_view value);
  void ForEachField(FieldVisitor visit, void* context) const;

 private:
  HttpResponse(int status_code,
               std::string field_lines,
               int64_t expected_content_length,
               Url url,
               std::string status_line,
               ResponseSource source);

  int status_code_;
  int64_t expected_content_length_;
  Url url_;
  ResponseSource source_ = ResponseSource::kNetwork;
  // Builds the field map from field_lines_ once. Read on every call with
  // one acquire load; the mutex is taken only by the first build, which
  // may race when a response is shared between threads.
  void BuildFields() const;

  std::string status_line_;
  // Kept as received after the map is built: Head() reads them.
  mutable std::string field_lines_;
  mutable std::atomic<bool> fields_built_{false};
  mutable std::mutex build_mutex_;
  mutable ::veltro::platform::HeaderFields header_fields_;
  mutable std::vector<std::string> set_cookie_fields_;
};

using HttpResponsePtr = std::shared_ptr<const HttpResponse>;

// A head made of its first line and "Name: value" lines each ending in
// "\n", as HttpResponse::Head() makes it of the lines received.
LOOMWIRE_EXPORT ResponseHead HeadOfLines(std::string first_line,
                                         std::string_view field_lines);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HTTP_RESPONSE_H_
