// What a transfer took and where it went, as libcurl measured it, the head
// of a response as it was received and the head of a request as it was
// sent.
#ifndef LOOMWIRE_PLATFORM_TRANSFER_INFO_H_
#define LOOMWIRE_PLATFORM_TRANSFER_INFO_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// The facts of one transfer: every request it sent, redirects and
// authentication retries included. Times are counted from the start of
// each request until that step was done and, as `curl -L` reports them,
// added up over the requests of the transfer, so they keep their order:
// name_lookup <= connect <= tls_handshake (when there was one) <=
// first_byte <= total. A step a request did not need (a lookup or connect
// on a reused connection, TLS over plain http) adds about nothing. The
// other facts are those of the last request unless they say otherwise.
struct LOOMWIRE_EXPORT TransferInfo {
  using Duration = std::chrono::microseconds;

  Duration name_lookup{0};    // the host name was resolved
  Duration connect{0};        // the TCP connection (to the proxy) stood
  Duration tls_handshake{0};  // TLS with the server was up; 0 without TLS
  Duration first_byte{0};     // the first byte of the response arrived
  Duration total{0};          // the request was done

  // Bytes over all requests: request heads and bodies sent; response
  // heads and bodies received (bodies as they came, before decoding).
  int64_t bytes_sent = 0;
  int64_t bytes_received = 0;
  // Body bytes of the last response as received (before decoding).
  int64_t body_bytes_received = 0;

  // "HTTP/1.0", "HTTP/1.1", "HTTP/2" or "HTTP/3" of the last response;
  // empty for a file URL.
  std::string http_version;
  // The last request went over a connection an earlier transfer opened.
  bool connection_reused = false;
  // The address and port the last request was sent to (a proxy's when it
  // went through one); empty and 0 for a file URL.
  std::string remote_address;
  int remote_port = 0;
  // The URL of the last request, after the redirects, without user name,
  // password and fragment.
  std::string url;
  // Redirects followed.
  int redirects = 0;
  // The final response came from the protocol cache: fresh, without a
  // request (the times and sizes then count nothing for it), or confirmed
  // by a 304.
  bool from_cache = false;
};

// The head of one response as received: its status line and its header
// fields in the order, letter case and repetition they came in.
struct LOOMWIRE_EXPORT ResponseHead {
  std::string status_line;  // "HTTP/1.1 302 Found", without the line end
  // Name and value of each field line; the value without the blanks
  // around it, UTF-8 (bytes that are not are read as ISO-8859-1).
  std::vector<std::pair<std::string, std::string>> fields;
};

// The head of one request as libcurl wrote it to the connection, and the
// heads of the responses read after it, before the next request went out.
// Kept only for a request that asks for it (UrlRequest::
// capture_request_heads).
struct LOOMWIRE_EXPORT RequestHead {
  std::string request_line;  // "GET /a?b=1 HTTP/1.1", without the line end
  // Name and value of each field line in the order sent, as ResponseHead
  // gives them. Credentials are there as sent (Authorization, Proxy-
  // Authorization, Cookie): whoever shows them hides the secret.
  std::vector<std::pair<std::string, std::string>> fields;
  // Interim heads that libcurl answered itself (100 Continue, a proxy's 200
  // for a tunnel, a Digest challenge it answered), then the answer; empty
  // when none arrived.
  std::vector<ResponseHead> responses;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_TRANSFER_INFO_H_
