// N sequential 1 KiB transfers, either through InternetData::Download() on
// one record or through the bare URL loading layer (a Connection with a
// delegate that only collects the body, its request built once and the
// same as the record's). The
// transfers run inside RunTransfers, after one transfer that opens the
// connection, so that an instruction counter limited to that function
// gives the cost per transfer of each side:
//
//   bench/run.sh build/bench valgrind --tool=callgrind \
//     --toggle-collect='*RunTransfers*' --callgrind-out-file=/tmp/cg.%p \
//     build/bench/bench/download_instructions_bench record 2000
//
// (and the same with "layer"); the summary's total divided by N is the
// figure per transfer. Without arguments both sides run and the wall time
// per transfer is printed. Needs LOOMWIRE_BENCH_HTTP with the file /1k.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/collecting_delegate.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/platform/connection.h"

namespace {

using Clock = std::chrono::steady_clock;

using loomwire_bench::CollectingDelegate;

bool LayerGet(const veltro::platform::UrlRequest& request) {
  auto delegate = std::make_shared<CollectingDelegate>();
  auto connection = veltro::platform::Connection::Start(request, delegate);
  veltro::platform::RunLoop& loop = veltro::platform::RunLoop::Current();
  while (!delegate->done && loop.RunOnce()) {
  }
  return delegate->ok && delegate->body.size() == 1024;
}

bool RecordGet(veltro::internet::InternetData& record) {
  return record.Download() && record.data_length_ == 1024;
}

// The measured part: `count` transfers of one side.
__attribute__((noinline)) bool RunTransfers(
    bool layer,
    int count,
    const veltro::platform::UrlRequest& request,
    veltro::internet::InternetData& record) {
  for (int i = 0; i < count; ++i) {
    if (!(layer ? LayerGet(request) : RecordGet(record)))
      return false;
  }
  return true;
}

// Wall seconds per transfer of one side, after its warm-up transfer; a
// negative figure when a transfer failed.
double Run(bool layer, int count, const std::string& url) {
  // The request Download() sends: the library's user agent, the cache
  // passed by.
  veltro::platform::UrlRequest request = veltro::platform::UrlRequest::WithUrl(
      *veltro::platform::Url::Parse(url),
      veltro::platform::kReloadIgnoringCacheData);
  request.SetValue("User-Agent",
                   veltro::internet::UserAgent::GetUserAgent().utf8());
  veltro::internet::InternetData record{veltro::utils::veltro_ustring(url)};
  if (!(layer ? LayerGet(request) : RecordGet(record)))
    return -1;
  auto start = Clock::now();
  if (!RunTransfers(layer, count, request, record))
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count() /
         (count > 0 ? count : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("LOOMWIRE_BENCH_HTTP");
  if (!base || !*base) {
    std::printf("skipped: LOOMWIRE_BENCH_HTTP is not set\n");
    return 0;
  }
  const std::string url = std::string(base) + "/1k";
  if (argc >= 2) {
    bool layer = std::strcmp(argv[1], "layer") == 0;
    int count = argc >= 3 ? std::atoi(argv[2]) : 1000;
    if (count < 0 || count > 1000000)
      count = 1000;
    double seconds = Run(layer, count, url);
    if (seconds < 0) {
      std::printf("a transfer failed\n");
      return 1;
    }
    std::printf("%s: %d transfers, %.1f us each\n", layer ? "layer" : "record",
                count, seconds * 1e6);
    return 0;
  }
  const int kCount = 2000;
  double layer = Run(true, kCount, url);
  double record = Run(false, kCount, url);
  if (layer < 0 || record < 0) {
    std::printf("a transfer failed\n");
    return 1;
  }
  std::printf(
      "%d x 1 KiB sequential: layer %.1f us, Download() %.1f us per "
      "transfer, ratio %.2f\n",
      kCount, layer * 1e6, record * 1e6, record / layer);
  return 0;
}
