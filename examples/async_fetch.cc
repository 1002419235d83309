// Several asynchronous downloads at once on this thread's run loop.
//
//   async_fetch URL...
//
// Starts one transfer per URL, serves the run loop until all have
// completed (30 seconds at most) and checks that each finished with
// status 200.
#include <loomwire/internet/http/internet_data.h>
#include <loomwire/platform/url_loading.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using veltro::internet::InternetData;
using veltro::internet::InternetDataDelegate;
using veltro::utils::veltro_ustring;

// One delegate serves every transfer; `context` tells them apart.
class Fetcher : public InternetDataDelegate {
 public:
  void ConnectionDidFinishLoading(InternetData* data, void* context) override {
    std::printf("#%zu: status %d, %lu bytes\n", Index(context),
                data->status_code_, data->data_length_);
    if (data->status_code_ == 200)
      ++succeeded_;
  }
  void ConnectionDidFail(InternetData* /*data*/,
                         const veltro_ustring& message,
                         void* context) override {
    std::printf("#%zu: %s\n", Index(context), message.utf8().c_str());
  }
  // The last call of every transfer, whatever its end. The record may be
  // destroyed here; it is not touched afterwards.
  void ConnectionDidComplete(InternetData* /*data*/,
                             void* /*context*/) override {
    ++completed_;
  }

  static std::size_t Index(void* context) {
    return *static_cast<std::size_t*>(context);
  }
  std::size_t completed_ = 0;
  std::size_t succeeded_ = 0;
};

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL...\n", argv[0]);
    return 2;
  }
  const std::size_t count = static_cast<std::size_t>(argc - 1);
  std::vector<std::unique_ptr<InternetData>> records;
  std::vector<std::size_t> indexes(count);
  Fetcher fetcher;
  for (std::size_t i = 0; i < count; ++i) {
    indexes[i] = i;
    records.push_back(
        std::make_unique<InternetData>(veltro_ustring(argv[i + 1])));
    // Returns at once; the events come from the run loop below.
    records.back()->DownloadWithDelegate(&fetcher, &indexes[i]);
  }

  veltro::platform::RunLoop& loop = veltro::platform::RunLoop::Current();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fetcher.completed_ < count &&
         std::chrono::steady_clock::now() < deadline) {
    // False when nothing is left to wait for.
    if (!loop.RunOnce(deadline))
      break;
  }
  std::printf("%zu of %zu transfers succeeded\n", fetcher.succeeded_, count);
  return fetcher.completed_ == count && fetcher.succeeded_ == count ? 0 : 1;
}
