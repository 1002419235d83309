#include "loomwire/platform/head_capture.h"

#include "loomwire/platform/http_response.h"

namespace veltro {
namespace platform {
namespace {

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

void HeadCapture::Attach(CURL* easy) {
  // What a transfer left half done belongs to no later head.
  sending_.clear();
  receiving_.clear();
  in_response_ = false;
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &HeadCapture::Debug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
}

int HeadCapture::Debug(CURL*,
                       curl_infotype type,
                       char* data,
                       std::size_t size,
                       void* capture) {
  auto* self = static_cast<HeadCapture*>(capture);
  // No exception may cross libcurl; a head that does not fit in memory is
  // left out, the transfer goes on.
  try {
    if (type == CURLINFO_HEADER_OUT)
      self->Sent(std::string_view(data, size));
    else if (type == CURLINFO_HEADER_IN)
      self->Received(std::string_view(data, size));
  } catch (...) {
  }
  return 0;
}

// A head may come in several writes; it is complete at its empty line.
void HeadCapture::Sent(std::string_view bytes) {
  sending_.append(bytes);
  for (;;) {
    const std::size_t end = sending_.find("\r\n\r\n");
    if (end == std::string::npos)
      return;
    std::string_view head(sending_.data(), end + 2);
    const std::size_t first_end = head.find("\r\n");
    std::string fields;
    for (std::size_t start = first_end + 2; start < head.size();) {
      std::size_t stop = head.find("\r\n", start);
      fields.append(head.substr(start, stop - start));
      fields.push_back('\n');
      start = stop + 2;
    }
    ResponseHead parsed =
        HeadOfLines(std::string(head.substr(0, first_end)), fields);
    RequestHead request;
    request.request_line = std::move(parsed.status_line);
    request.fields = std::move(parsed.fields);
    heads_.push_back(std::move(request));
    sending_.erase(0, end + 4);
  }
}

// libcurl hands over a response head line by line; any split is taken.
void HeadCapture::Received(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      receiving_.append(bytes);
      return;
    }
    if (receiving_.empty()) {
      ReceivedLine(WithoutLineEnd(bytes.substr(0, end)));
    } else {
      receiving_.append(bytes.substr(0, end));
      ReceivedLine(WithoutLineEnd(receiving_));
      receiving_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void HeadCapture::ReceivedLine(std::string_view line) {
  if (line.compare(0, 5, "HTTP/") == 0) {
    in_response_ = true;
    status_line_.assign(line);
    field_lines_.clear();
    return;
  }
  if (!in_response_)
    return;  // trailers, or lines before any status line
  if (line.empty()) {
    in_response_ = false;
    if (!heads_.empty())
      heads_.back().responses.push_back(
          HeadOfLines(status_line_, field_lines_));
    return;
  }
  if (line[0] == ' ' || line[0] == '\t') {
    // An obsolete folded line continues the previous field.
    const std::size_t text = line.find_first_not_of(" \t");
    if (field_lines_.empty() || text == std::string_view::npos)
      return;
    field_lines_.back() = ' ';
    line.remove_prefix(text);
  }
  field_lines_.append(line);
  field_lines_.push_back('\n');
}

}  // namespace platform
}  // namespace veltro
