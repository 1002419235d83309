/*
 * Maps each failure kind to its fixed English text and builds Error values from a kind. FromCode
 * takes its text from ErrorDescription, so code and description agree in what it returns.
 */
#include "loomwire/platform/error.h"

namespace veltro {
namespace platform {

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
    case ErrorCode::kResponseTooLarge:
      return "The response exceeds the maximum size the application holds.";
  }
  // Reached only when the value matches no enumerator, such as the 0 of a default-constructed
  // Error, since the kinds start at 1. With no default label above, compilers can warn when a new
  // kind lacks its case.
  return "There was a bad response from the server.";
}

Error Error::FromCode(ErrorCode code) {
  Error error;
  // Only code and description are set; detail stays empty and cause 0.
  error.code = static_cast<int>(code);
  error.description = ErrorDescription(code);
  return error;
}

}  // namespace platform
}  // namespace veltro
