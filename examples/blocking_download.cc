// A blocking download with a progress receiver.
//
//   blocking_download URL EXPECTED_BYTES FAILING_URL
//
// Downloads URL, checks status 200 and the body length, then downloads
// FAILING_URL, which must fail, and shows where the failure text goes.
#include <loomwire/internet/http/internet_data.h>
#include <loomwire/platform/utilities.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using veltro::internet::InternetData;
using veltro::utils::veltro_ustring;

// Receives the progress of a blocking transfer. The library calls
// SetStep, SetProgress, Update and SetText; the text of the last call is
// "" after a success and the failure message after a failure.
class Progress : public veltro::utils::IProgressCallback {
 public:
  void SetProgress(double percent) override { percent_ = percent; }
  void SetStep(double) override {}
  void Update() override { ++updates_; }
  void SetText(const unsigned short* text) override {
    text_ = veltro_ustring(reinterpret_cast<const char16_t*>(text)).utf8();
  }

  double percent_ = 0;
  int updates_ = 0;
  std::string text_;
};

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL EXPECTED_BYTES FAILING_URL\n", argv[0]);
    return 2;
  }
  const unsigned long expected = std::strtoul(argv[2], nullptr, 10);

  // 30 seconds without progress give up; no limit on a transfer that
  // keeps moving unless total_timeout_ is set.
  InternetData record(veltro_ustring(argv[1]), 30.0f);
  record.total_timeout_ = 120.0f;     // the whole transfer, redirects included
  record.max_body_bytes_ = 64 << 20;  // the most body the record will hold
  Progress progress;
  if (!record.DownloadWithProgress(&progress)) {
    std::fprintf(stderr, "download failed: %s\n", progress.text_.c_str());
    return 1;
  }
  std::printf("status %d, %lu bytes, Content-Type %s, %d updates\n",
              record.status_code_, record.data_length_,
              record.ValueForHTTPHeaderField(u"Content-Type").utf8().c_str(),
              progress.updates_);
  if (record.status_code_ != 200 || record.data_length_ != expected ||
      progress.percent_ != 100.0) {
    std::fprintf(stderr, "unexpected result\n");
    return 1;
  }
  // Every blocking download offers the credentials "anonymous" and "".
  if (record.username_.utf8() != "anonymous") {
    std::fprintf(stderr, "username_ is not anonymous\n");
    return 1;
  }

  // A failure: Download() returns false, the record holds no body and
  // error_text_ stays empty; the reason went to the progress receiver.
  record.url_ = veltro_ustring(argv[3]);
  Progress failed;
  if (record.DownloadWithProgress(&failed) || record.data_ != nullptr ||
      !record.error_text_.empty() || failed.text_.empty()) {
    std::fprintf(stderr, "the failing download did not fail as expected\n");
    return 1;
  }
  std::printf("failed as expected: %s\n", failed.text_.c_str());
  return 0;
}
