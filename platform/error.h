// The failures of the URL loading layer: a kind each, with one fixed English
// description.
#ifndef LOOMWIRE_PLATFORM_ERROR_H_
#define LOOMWIRE_PLATFORM_ERROR_H_

#include <string>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// Kinds of failure. Each has one fixed English description.
enum class ErrorCode {
  kCancelled = 1,                // "cancelled"
  kUnsupportedUrl,               // "unsupported URL"
  kCannotFindHost,               // "A server with the specified hostname..."
  kCannotConnectToHost,          // "Could not connect to the server."
  kTimedOut,                     // "The request timed out."
  kTooManyRedirects,             // "too many HTTP redirects"
  kBadServerResponse,            // "There was a bad response from..."
  kSecureConnectionFailed,       // "An SSL error has occurred and..."
  kUserCancelledAuthentication,  // "The user cancelled authentication."
  kNetworkConnectionLost,        // "The network connection was lost."
  kFileDoesNotExist,             // "The requested file does not exist."
  kResponseTooLarge,             // "The response exceeds the maximum size..."
};

struct LOOMWIRE_EXPORT Error {
  int code = 0;
  std::string description;

  static Error FromCode(ErrorCode code);
  ErrorCode Kind() const { return static_cast<ErrorCode>(code); }
};

// The fixed description of a kind of failure.
LOOMWIRE_EXPORT const char* ErrorDescription(ErrorCode code);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_ERROR_H_
