// Shared pieces of the URL loading benchmarks: the servers bench/run.sh
// starts, a raw libcurl loop to compare with (curl_multi_socket_action on
// epoll, one long-lived multi handle, the same options the layer sets), a
// download sink, and timing helpers.
#ifndef LOOMWIRE_BENCH_PLATFORM_BENCH_SUPPORT_H_
#define LOOMWIRE_BENCH_PLATFORM_BENCH_SUPPORT_H_

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace loomwire_bench {

using Clock = std::chrono::steady_clock;

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The base URLs of bench/run.sh's nginx; empty when not started by it.
inline std::string HttpBase() {
  return Env("LOOMWIRE_BENCH_HTTP");
}
inline std::string HttpsBase() {
  return Env("LOOMWIRE_BENCH_HTTPS");
}

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

inline double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fresh memory reserved from the expected length, as a caller that knows
// the size does; huge pages advised on it, the same on both sides.
class Sink {
 public:
  Sink() = default;
  ~Sink() { Release(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Reserve(std::size_t n) {
    Release();
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return;
    madvise(p, n, MADV_HUGEPAGE);
    data_ = static_cast<unsigned char*>(p);
    capacity_ = n;
    size_ = 0;
  }
  void Append(const void* p, std::size_t n) {
    if (size_ + n > capacity_) {
      overflow_ = true;
      return;
    }
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  std::size_t size() const { return size_; }
  bool overflow() const { return overflow_; }

 private:
  void Release() {
    if (data_)
      munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = size_ = 0;
  }
  unsigned char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool overflow_ = false;
};

// A raw libcurl multi loop driven by curl_multi_socket_action from epoll,
// with the layer's default connection limits (6 per host, 256 in all) and
// HTTP versions (HTTP/2 offered over TLS only); handles reused as they are.
class RawCurl {
 public:
  using WriteFn = std::function<void(const char*, std::size_t)>;
  using DoneFn = std::function<void(CURL*, CURLcode)>;

  RawCurl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &RawCurl::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &RawCurl::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 256L);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 256L);
  }
  ~RawCurl() {
    for (CURL* e : pool_)
      curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
    close(epoll_);
  }

  // Starts a GET; `write` gets the body, `done` the end.
  CURL* Get(const std::string& url, WriteFn* write) {
    CURL* e;
    if (pool_.empty()) {
      e = curl_easy_init();
    } else {
      e = pool_.back();
      pool_.pop_back();
    }
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RawCurl::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, write);
    curl_easy_setopt(e, CURLOPT_PRIVATE, write);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    bool tls = url.compare(0, 8, "https://") == 0;
    curl_easy_setopt(
        e, CURLOPT_HTTP_VERSION,
        tls ? long{CURL_HTTP_VERSION_2TLS} : long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, tls ? 1L : 0L);
    // The layer asks for every coding libcurl decodes (and decodes them)
    // on every request; the comparison does the same work.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (!ca_file_.empty())
      curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
    if (!user_agent_.empty())
      curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_multi_add_handle(multi_, e);
    ++running_;
    return e;
  }

  // Runs until every started transfer ended; `done` sees each end.
  void Run(const DoneFn& done) {
    epoll_event events[256];
    while (running_ > 0) {
      int timeout = -1;
      if (deadline_ != Clock::time_point::max()) {
        auto left = deadline_ - Clock::now();
        timeout =
            left <= Clock::duration::zero()
                ? 0
                : static_cast<int>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          left + std::chrono::microseconds(999))
                          .count());
      }
      int n = epoll_wait(epoll_, events, 256, timeout);
      int still = 0;
      for (int i = 0; i < n; ++i) {
        int mask = 0;
        if (events[i].events & EPOLLIN)
          mask |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT)
          mask |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP))
          mask |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi_, events[i].data.fd, mask, &still);
      }
      if (deadline_ <= Clock::now()) {
        deadline_ = Clock::time_point::max();
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &still);
      }
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE)
          continue;
        CURL* e = m->easy_handle;
        CURLcode result = m->data.result;
        long connects = 0;
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
        connections_opened_ += connects;
        curl_multi_remove_handle(multi_, e);
        --running_;
        done(e, result);
        // Reused as it is: every transfer here is a plain GET with the same
        // options, the cheapest way raw libcurl can run them.
        pool_.push_back(e);
      }
    }
  }

  long connections_opened() const { return connections_opened_; }
  // Sent as the User-Agent field of later transfers; none while empty.
  void set_user_agent(std::string text) { user_agent_ = std::move(text); }

 private:
  static std::size_t OnWrite(char* p, std::size_t s, std::size_t n, void* u) {
    (*static_cast<WriteFn*>(u))(p, s * n);
    return s * n;
  }
  static int OnSocket(CURL*,
                      curl_socket_t s,
                      int what,
                      void* u,
                      void* assigned) {
    auto* self = static_cast<RawCurl*>(u);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(self->epoll_, EPOLL_CTL_DEL, s, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.data.fd = s;
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0) |
                ((what & CURL_POLL_OUT) ? EPOLLOUT : 0);
    if (!assigned) {
      if (epoll_ctl(self->epoll_, EPOLL_CTL_ADD, s, &ev) != 0)
        epoll_ctl(self->epoll_, EPOLL_CTL_MOD, s, &ev);
      curl_multi_assign(self->multi_, s, self);
    } else if (epoll_ctl(self->epoll_, EPOLL_CTL_MOD, s, &ev) != 0) {
      epoll_ctl(self->epoll_, EPOLL_CTL_ADD, s, &ev);
    }
    return 0;
  }
  static int OnTimer(CURLM*, long ms, void* u) {
    auto* self = static_cast<RawCurl*>(u);
    self->deadline_ = ms < 0 ? Clock::time_point::max()
                             : Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  CURLM* multi_ = nullptr;
  int epoll_ = -1;
  int running_ = 0;
  long connections_opened_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::vector<CURL*> pool_;
  std::string user_agent_;
  // Read once, as the library reads it once.
  const std::string ca_file_ = Env("LOOMWIRE_CA_FILE");
};

inline void PrintRatio(const char* what,
                       const char* unit,
                       double raw,
                       double ours,
                       double ratio,
                       const char* target) {
  std::printf(
      "%-44s raw libcurl %10.3f %-6s loomwire %10.3f %-6s ratio %.3f (%s)\n",
      what, raw, unit, ours, unit, ratio, target);
  std::fflush(stdout);
}

}  // namespace loomwire_bench

#endif  // LOOMWIRE_BENCH_PLATFORM_BENCH_SUPPORT_H_
