// The heads of a transfer as they went over the wire, for a request that
// asks for them (UrlRequest::capture_request_heads): libcurl's debug
// callback, turned on with CURLOPT_VERBOSE, keeps the request heads libcurl
// writes and the response heads it reads and drops everything else
// (libcurl's own messages, bodies, TLS records), so nothing of it reaches
// standard error. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_HEAD_CAPTURE_H_
#define LOOMWIRE_PLATFORM_HEAD_CAPTURE_H_

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include <loomwire/platform/transfer_info.h>

namespace veltro {
namespace platform {

class HeadCapture {
 public:
  // Captures the heads of the handle's next transfer, after those of the
  // transfers before it. The handle keeps the options until it is reset.
  void Attach(CURL* easy);

  // Every request head complete so far, in the order sent.
  const std::vector<RequestHead>& heads() const { return heads_; }

 private:
  static int Debug(CURL* easy,
                   curl_infotype type,
                   char* data,
                   std::size_t size,
                   void* capture);
  void Sent(std::string_view bytes);
  void Received(std::string_view bytes);
  void ReceivedLine(std::string_view line);

  std::vector<RequestHead> heads_;
  std::string sending_;    // a request head not complete yet
  std::string receiving_;  // a response line not complete yet
  // The response head being read: its status line and "Name: value\n"
  // lines.
  bool in_response_ = false;
  std::string status_line_;
  std::string field_lines_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HEAD_CAPTURE_H_
