// The plain values of the URL loading layer: requests, responses,
// credentials, challenges and errors.
#include "platform/connection.h"

#include <utility>

namespace veltro {
namespace platform {

UrlRequest UrlRequest::WithUrl(Url url,
                               int cache_policy,
                               double timeout_seconds) {
  UrlRequest request;
  request.url = std::move(url);
  request.cache_policy = cache_policy;
  request.timeout_seconds = timeout_seconds;
  return request;
}

void UrlRequest::SetValue(std::string_view name, std::string_view value) {
  SetHeaderField(header_fields, name, value);
}

std::optional<std::string> UrlRequest::Value(std::string_view name) const {
  auto it = header_fields.find(name);
  if (it == header_fields.end())
    return std::nullopt;
  return it->second;
}

HttpResponse::HttpResponse(int status_code,
                           ::veltro::platform::HeaderFields header_fields,
                           int64_t expected_content_length,
                           Url url)
    : status_code_(status_code),
      header_fields_(std::move(header_fields)),
      expected_content_length_(expected_content_length),
      url_(std::move(url)) {}

std::optional<std::string> HttpResponse::ValueForHeaderField(
    std::string_view name) const {
  auto it = header_fields_.find(name);
  if (it == header_fields_.end())
    return std::nullopt;
  return it->second;
}

AuthChallenge::AuthChallenge(int previous_failure_count,
                             std::optional<Credential> proposed_credential,
                             HttpResponsePtr failure_response,
                             std::string authentication_method)
    : previous_failure_count_(previous_failure_count),
      proposed_credential_(std::move(proposed_credential)),
      failure_response_(std::move(failure_response)),
      authentication_method_(std::move(authentication_method)) {}

void AuthChallenge::UseCredential(const Credential& credential) {
  disposition_ = Disposition::kUseCredential;
  credential_ = credential;
}

void AuthChallenge::ContinueWithoutCredential() {
  disposition_ = Disposition::kContinue;
}

void AuthChallenge::Cancel() {
  disposition_ = Disposition::kCancel;
}

const char* ErrorDescription(ErrorCode code) {
  switch (code) {
    case ErrorCode::kCancelled:
      return "cancelled";
    case ErrorCode::kUnsupportedUrl:
      return "unsupported URL";
    case ErrorCode::kCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case ErrorCode::kCannotConnectToHost:
      return "Could not connect to the server.";
    case ErrorCode::kTimedOut:
      return "The request timed out.";
    case ErrorCode::kTooManyRedirects:
      return "too many HTTP redirects";
    case ErrorCode::kBadServerResponse:
      return "There was a bad response from the server.";
    case ErrorCode::kSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the "
             "server cannot be made.";
    case ErrorCode::kUserCancelledAuthentication:
      return "The user cancelled authentication.";
    case ErrorCode::kNetworkConnectionLost:
      return "The network connection was lost.";
    case ErrorCode::kFileDoesNotExist:
      return "The requested file does not exist.";
  }
  return "There was a bad response from the server.";
}

Error Error::FromCode(ErrorCode code) {
  Error error;
  error.code = static_cast<int>(code);
  error.description = ErrorDescription(code);
  return error;
}

ConnectionDelegate::~ConnectionDelegate() = default;

std::optional<UrlRequest> ConnectionDelegate::WillSendRequest(
    Connection&,
    const UrlRequest& request,
    HttpResponsePtr) {
  return request;
}

void ConnectionDelegate::DidReceiveAuthenticationChallenge(
    Connection&,
    AuthChallenge& challenge) {
  challenge.ContinueWithoutCredential();
}

void ConnectionDelegate::DidCancelAuthenticationChallenge(Connection&,
                                                          AuthChallenge&) {}
void ConnectionDelegate::DidReceiveResponse(Connection&, HttpResponsePtr) {}
void ConnectionDelegate::DidReceiveData(Connection&,
                                        const unsigned char*,
                                        std::size_t) {}
void ConnectionDelegate::DidFinishLoading(Connection&) {}
void ConnectionDelegate::DidFailWithError(Connection&, const Error&) {}

}  // namespace platform
}  // namespace veltro
