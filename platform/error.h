// The failures of the URL loading layer: a kind each, with one fixed English
// description, and beside it what exactly went wrong.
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
  int code = 0;             // an ErrorCode
  std::string description;  // ErrorDescription(code), never anything else
  // What exactly went wrong, for logs and diagnostics: libcurl's own text
  // for the failure, followed by the system's text for the OS error behind
  // it in parentheses when there is one ("Failed to connect to 127.0.0.1
  // port 1 after 0 ms: Couldn't connect to server (Connection refused)",
  // "SSL certificate problem: certificate has expired"); for a failure the
  // layer decides itself, a short text of its own. Never holds a user name
  // or password: the user info of a URL in it is removed. Not a fixed
  // text; compare `code`, never this.
  std::string detail;
  // The libcurl result (a CURLcode) the failure comes from; 0 when the
  // layer itself ended the transfer (time limits, redirects, a response it
  // refuses, memory, cancelling).
  int cause = 0;

  static Error FromCode(ErrorCode code);
  ErrorCode Kind() const { return static_cast<ErrorCode>(code); }
};

// The fixed description of a kind of failure.
LOOMWIRE_EXPORT const char* ErrorDescription(ErrorCode code);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_ERROR_H_
