// CPU time of a transfer whose server stalls for 10 s: the URL loading
// layer and a raw libcurl loop, each on its own thread at the same time,
// against a local server of this program that sends the header fields and
// a few bytes, then nothing. Target: under 0.1 s of CPU time (no busy loop).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "bench/platform_bench_support.h"
#include "loomwire/platform/connection.h"

namespace loomwire_bench {
namespace {

using namespace veltro::platform;

constexpr int kStallSeconds = 10;

// Accepts `clients` connections; each gets a response that announces 1000
// bytes, sends 10, then waits kStallSeconds and closes.
class StallServer {
 public:
  explicit StallServer(int clients) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this, clients] {
      std::vector<std::thread> served;
      for (int i = 0; i < clients; ++i) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
          break;
        served.emplace_back([c] {
          char buffer[4096];
          recv(c, buffer, sizeof buffer, 0);
          const char reply[] =
              "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
          send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(std::chrono::seconds(kStallSeconds));
          close(c);
        });
      }
      for (auto& t : served)
        t.join();
    });
  }
  ~StallServer() {
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct Result {
  double cpu = 0;
  double wall = 0;
};

class EndDelegate : public ConnectionDelegate {
 public:
  void DidFinishLoading(Connection&) override { done = true; }
  void DidFailWithError(Connection&, const Error&) override { done = true; }
  bool done = false;
};

Result Layer(const std::string& url) {
  double cpu = ThreadCpuSeconds();
  auto start = Clock::now();
  auto delegate = std::make_shared<EndDelegate>();
  UrlRequest request;
  request.url = *Url::Parse(url);
  // From the network each time: the cache would answer a repeated GET.
  request.cache_policy = veltro::platform::kReloadIgnoringCacheData;
  request.timeout_seconds = 3 * kStallSeconds;  // the stall is not idle enough
  Connection::Start(request, delegate);
  auto deadline = Clock::now() + std::chrono::seconds(4 * kStallSeconds);
  while (!delegate->done && RunLoop::Current().RunOnce(deadline) &&
         Clock::now() < deadline) {
  }
  return {ThreadCpuSeconds() - cpu, Seconds(Clock::now() - start)};
}

Result Raw(const std::string& url) {
  double cpu = ThreadCpuSeconds();
  auto start = Clock::now();
  RawCurl raw;
  RawCurl::WriteFn write = [](const char*, std::size_t) {};
  raw.Get(url, &write);
  raw.Run([](CURL*, CURLcode) {});
  return {ThreadCpuSeconds() - cpu, Seconds(Clock::now() - start)};
}

}  // namespace
}  // namespace loomwire_bench

int main() {
  using namespace loomwire_bench;
  StallServer server(2);
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Result raw, layer;
  std::thread a([&] { raw = Raw(url); });
  std::thread b([&] { layer = Layer(url); });
  a.join();
  b.join();
  std::printf("transfer stalled for %d s (wall: raw %.1f s, loomwire %.1f s)\n",
              kStallSeconds, raw.wall, layer.wall);
  PrintRatio("CPU time of the stalled transfer", "s", raw.cpu, layer.cpu,
             raw.cpu > 0 ? layer.cpu / raw.cpu : 0, "target: loomwire < 0.1 s");
  return 0;
}
