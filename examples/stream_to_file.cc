// Streams a body of any size to a file: the record holds none of it.
//
//   stream_to_file URL FILE EXPECTED_BYTES
//
// Each piece is written as it arrives; a write error cancels the
// transfer. Checks status 200, the file's size and that the record kept
// no body.
#include <loomwire/internet/http/internet_data.h>
#include <loomwire/platform/url_loading.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using veltro::internet::InternetData;
using veltro::internet::InternetDataDelegate;
using veltro::utils::veltro_ustring;

class FileWriter : public InternetDataDelegate {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}

  // A piece of the body, valid only during the call. status_code_ is
  // already the status of the response it belongs to.
  void OnBodyPiece(InternetData* data,
                   void* /*context*/,
                   const unsigned char* bytes,
                   std::size_t length,
                   long long /*received*/,
                   long long /*expected*/) override {
    if (data->status_code_ != 200 || write_failed_)
      return;  // an error page is not the file we want
    if (std::fwrite(bytes, 1, length, file_) != length)
      write_failed_ = true;
  }
  // Follows every piece with the same figures; false cancels.
  bool ConnectionDidReceiveData(InternetData* data,
                                long long received,
                                long long expected,
                                bool first,
                                void* context) override {
    InternetDataDelegate::ConnectionDidReceiveData(data, received, expected,
                                                   first, context);
    return !write_failed_;
  }
  void ConnectionDidFinishLoading(InternetData*, void*) override {
    finished_ = true;
  }
  void ConnectionDidFail(InternetData*,
                         const veltro_ustring& message,
                         void*) override {
    std::fprintf(stderr, "%s\n", message.utf8().c_str());
  }
  void ConnectionDidComplete(InternetData*, void*) override { done_ = true; }

  std::FILE* file_;
  bool write_failed_ = false;
  bool finished_ = false;
  bool done_ = false;
};

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL FILE EXPECTED_BYTES\n", argv[0]);
    return 2;
  }
  const long long expected = std::strtoll(argv[3], nullptr, 10);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (!file) {
    std::perror(argv[2]);
    return 1;
  }

  InternetData record{veltro_ustring(argv[1])};
  record.stream_body_ = true;  // pieces go to OnBodyPiece, not to data_
  FileWriter writer(file);
  record.DownloadWithDelegate(&writer, nullptr);
  veltro::platform::RunLoop& loop = veltro::platform::RunLoop::Current();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writer.done_ && std::chrono::steady_clock::now() < deadline) {
    if (!loop.RunOnce(deadline))
      break;
  }
  const bool closed = std::fclose(file) == 0;

  // A streamed transfer that finished holds an empty body.
  std::printf(
      "status %d, %lld bytes streamed, %lu bytes held\n", record.status_code_,
      static_cast<long long>(writer.bytes_received_), record.data_length_);
  if (!writer.finished_ || writer.write_failed_ || !closed ||
      record.status_code_ != 200 || writer.bytes_received_ != expected ||
      record.data_length_ != 0) {
    std::fprintf(stderr, "streaming failed\n");
    return 1;
  }
  return 0;
}
