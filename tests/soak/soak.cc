// Soak test: many transfers, synchronous and asynchronous, against the local
// test server, mixed with the faults a misbehaving server or network causes
// (dropped connections, stalls under short time-outs, redirect loops,
// refused challenges, untrusted TLS, a closed port). The mix runs on several
// threads at once, each with its own run loop, all sharing the cookie jar.
// Every result is checked, and the process's resident memory, heap in use
// and open descriptors are reported after the warm-up, halfway and at the
// end, with every thread paused: they must stay flat.
//
// Usage: soak [--threads N] SERVER_DIR [TRANSFERS] [SECONDS]
//   --threads N threads running the mix at once, 1 to 64 (default 4); the
//               transfers are shared out among them
//   SERVER_DIR  the test server's state folder (tests/server/ctl.py start),
//               holding info.txt; tests/soak/soak.sh starts the server and
//               passes it. Without it the program says so and does nothing.
//   TRANSFERS   measured transfers after the warm-up, all threads together
//               (default 20000)
//   SECONDS     time budget for the whole run (default 150); running out is
//               a failure
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/utilities.h"
#include "tests/support/test_server.h"

namespace {

using loomwire_test::BytesPattern;
using loomwire_test::TestServer;
using veltro::internet::InternetData;
using veltro::internet::InternetDataDelegate;
using veltro::platform::RunLoop;
using veltro::utils::veltro_ustring;
using Clock = std::chrono::steady_clock;

// Growth allowed between the warm-up and any later measurement, for each
// thread: every thread has its own malloc arena, thread cache and
// connection cache, which settle on their own. A leak of even a few dozen
// bytes per transfer exceeds these over 20,000 transfers on one thread.
// From halfway to the end, once everything has settled, the heap may grow
// by kHeapSlackKiB only, whatever the thread count: a leak goes on growing.
constexpr long kDescriptorSlack = 4;
constexpr long kResidentSlackKiB = 8 * 1024;
constexpr long kHeapSlackKiB = 2 * 1024;
// Transfers run by each thread before the first measurement, so that
// connection caches, TLS contexts and allocator pools (one arena per
// thread) reach their working size first.
constexpr int kWarmUpTransfers = 1000;
// Asynchronous transfers in flight at once on each thread.
constexpr size_t kAsyncSlots = 12;
constexpr int kDefaultThreads = 4;
constexpr int kMaxThreads = 64;
// Idle time-out of the transfers that meet a stall; the server stalls
// longer than that.
constexpr float kStallTimeout = 0.1f;
constexpr float kNormalTimeout = 10.0f;

// --- What a transfer must give.

enum class Ending { kFinished, kFailed, kAuthRefused };

struct Expectation {
  Ending ending = Ending::kFinished;
  int status = 200;
  // Finished transfers: the body is either the server's byte pattern of
  // this length, or exactly `body`.
  long pattern_length = -1;
  std::string body;
  // Failed transfers: the platform's description of the failure.
  std::string failure;
  // Transfers with the cookie jar option: a cookie of this name must be in
  // the jar's Cookie line for the URL afterwards.
  std::string jar_cookie;
};

struct Case {
  const char* kind;
  std::string url;
  float timeout = kNormalTimeout;
  Expectation expect;
};

// What a transfer gave.
struct Outcome {
  bool finished = false;
  bool failed = false;
  bool auth_cancelled = false;
  int status = 0;
  std::string body;
  std::string failure;  // the description after "Internet request failed: "
};

const char kFailedPrefix[] = "Internet request failed: ";

// Returns the empty string when the outcome meets the expectation,
// otherwise what is wrong.
std::string Check(const Case& c, const Outcome& o) {
  const Expectation& e = c.expect;
  char buffer[512];
  switch (e.ending) {
    case Ending::kFinished: {
      if (!o.finished || o.failed || o.auth_cancelled)
        return "did not finish (failure: '" + o.failure + "')";
      if (o.status != e.status) {
        std::snprintf(buffer, sizeof(buffer), "status %d, want %d", o.status,
                      e.status);
        return buffer;
      }
      const std::string want =
          e.pattern_length >= 0 ? BytesPattern(e.pattern_length) : e.body;
      if (o.body != want) {
        std::snprintf(buffer, sizeof(buffer), "body of %zu bytes, want %zu",
                      o.body.size(), want.size());
        return buffer;
      }
      return std::string();
    }
    case Ending::kFailed:
      if (o.finished)
        return "finished, want a failure";
      if (!o.failed)
        return "no failure reported";
      if (o.failure != e.failure)
        return "failure '" + o.failure + "', want '" + e.failure + "'";
      return std::string();
    case Ending::kAuthRefused:
      if (o.finished)
        return "finished, want the challenge refused";
      if (!o.failed && !o.auth_cancelled)
        return "no end reported";
      if (o.failed && o.failure != e.failure)
        return "failure '" + o.failure + "', want '" + e.failure + "'";
      return std::string();
  }
  return "unknown ending";
}

// --- The mix of transfers. Deterministic: case i is always the same.

class Mix {
 public:
  Mix(const TestServer& server, int closed_port)
      : server_(server), closed_port_(closed_port) {}

  Case Make(int i) const {
    // Sizes of plain bodies: empty, tiny, around buffer boundaries, larger.
    static const long kSizes[] = {0, 1, 100, 4095, 4096, 16385, 65536, 200000};
    const long size = kSizes[(i / 7) % 8];
    const std::string n = std::to_string(size);
    Case c;
    switch (i % 25) {
      case 0:
      case 1:
      case 2:
      case 3:
        c.kind = "http";
        c.url = server_.HttpUrl("/bytes?n=" + n);
        c.expect.pattern_length = size;
        break;
      case 4:
      case 5:
      case 6:
        c.kind = "https";
        c.url = server_.HttpsUrl("/bytes?n=" + n);
        c.expect.pattern_length = size;
        break;
      case 7:
      case 8:
        c.kind = "chunked";
        c.url = server_.HttpUrl("/bytes?n=" + n + "&chunked=1&chunk=1000");
        c.expect.pattern_length = size;
        break;
      case 9:
        c.kind = "status";
        c.url = server_.HttpUrl("/status/404?body=gone");
        c.expect.status = 404;
        c.expect.body = "gone";
        break;
      case 10:
        c.kind = "redirect";
        c.url = server_.HttpUrl("/redirect?code=302&to=/bytes%3Fn%3D" + n);
        c.expect.pattern_length = size;
        break;
      case 11:
        // Seven names only, so the jar stays small.
        c.kind = "cookie-jar";
        c.url = server_.HttpUrl("/cookie?name=soak" + std::to_string(i % 7) +
                                "&value=" + std::to_string(i));
        c.expect.body = "ok";
        c.expect.jar_cookie = "soak" + std::to_string(i % 7);
        break;
      case 12:
      case 13:
        c.kind = "drop";
        c.url =
            server_.HttpUrl("/drop?n=5000&after=" + std::to_string(i % 3000));
        Fail(c, "The network connection was lost.");
        break;
      case 14:
        c.kind = "drop-tls";
        c.url = server_.HttpsUrl("/drop?n=5000&after=1000");
        Fail(c, "The network connection was lost.");
        break;
      case 15:
      case 16:
        c.kind = "stall";
        c.url = server_.HttpUrl("/stall?after=" + std::to_string(i % 500) +
                                "&seconds=2");
        c.timeout = kStallTimeout;
        Fail(c, "The request timed out.");
        break;
      case 17:
        c.kind = "loop";
        c.url = server_.HttpUrl("/loop");
        Fail(c, "too many HTTP redirects");
        break;
      case 18:
      case 19:
        c.kind = "auth-refused";
        c.url = server_.HttpUrl("/basic-auth?user=soak&pass=secret");
        c.expect.ending = Ending::kAuthRefused;
        c.expect.failure = "The user cancelled authentication.";
        break;
      case 20:
        c.kind = "digest-refused";
        c.url = server_.HttpsUrl("/digest-auth?user=soak&pass=secret");
        c.expect.ending = Ending::kAuthRefused;
        c.expect.failure = "The user cancelled authentication.";
        break;
      case 21:
      case 22:
        c.kind = "bad-tls";
        c.url = server_.BadTlsUrl("/bytes?n=10");
        Fail(c,
             "An SSL error has occurred and a secure connection to the server "
             "cannot be made.");
        break;
      case 23:
        c.kind = "refused";
        c.url = "http://127.0.0.1:" + std::to_string(closed_port_) + "/";
        Fail(c, "Could not connect to the server.");
        break;
      default:
        c.kind = "slow";
        c.url = server_.HttpUrl("/slow?n=3000&chunk=1000&interval_ms=5");
        c.expect.pattern_length = 3000;
        break;
    }
    return c;
  }

 private:
  static void Fail(Case& c, const char* description) {
    c.expect.ending = Ending::kFailed;
    c.expect.failure = description;
  }
  const TestServer& server_;
  int closed_port_;
};

// --- Process figures.

struct Figures {
  long resident_kib = 0;
  long heap_kib = 0;
  long descriptors = 0;
};

Figures Measure() {
  Figures f;
  long pages_total = 0, pages_resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2)
      pages_resident = 0;
    std::fclose(statm);
  }
  f.resident_kib = pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
  struct mallinfo2 m = mallinfo2();
  f.heap_kib = static_cast<long>((m.uordblks + m.hblkhd) / 1024);
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.')
        ++f.descriptors;
    closedir(dir);
    --f.descriptors;  // the one opendir itself holds
  }
  return f;
}

// --- Running transfers.

// Collects the progress texts of synchronous transfers; the failure text
// reaches only the progress receiver.
class TextRecorder : public veltro::utils::IProgressCallback {
 public:
  void SetProgress(double) override {}
  void SetStep(double) override {}
  void Update() override {}
  void SetText(const unsigned short* text) override {
    veltro::utils::ustring_base s;
    for (; text && *text; ++text)
      s.push_back(static_cast<char16_t>(*text));
    last_text_ = veltro_ustring(s).utf8();
  }
  std::string last_text_;
};

void TakeBody(InternetData& record, Outcome& o) {
  o.status = record.status_code_;
  if (record.data_)
    o.body.assign(reinterpret_cast<const char*>(record.data_),
                  record.data_length_);
}

Outcome RunSync(const Case& c) {
  Outcome o;
  InternetData record{veltro_ustring(c.url), c.timeout};
  record.use_cookie_jar_ = !c.expect.jar_cookie.empty();
  TextRecorder texts;
  o.finished = record.DownloadWithProgress(&texts);
  TakeBody(record, o);
  const std::string& text = texts.last_text_;
  if (text.compare(0, sizeof(kFailedPrefix) - 1, kFailedPrefix) == 0) {
    o.failed = true;
    o.failure = text.substr(sizeof(kFailedPrefix) - 1);
  } else if (!o.finished) {
    // A refused challenge ends the wait without a failure text.
    o.auth_cancelled = true;
  }
  return o;
}

class Soak;

// One asynchronous transfer in flight.
class Slot : public InternetDataDelegate {
 public:
  Slot(Soak* soak, bool reuse_record) : soak_(soak), reuse_(reuse_record) {}

  void Start(const Case& c, int index);
  bool busy() const { return busy_; }

  bool ConnectionDidReceiveData(InternetData*,
                                long long,
                                long long,
                                bool,
                                void*) override {
    if (!busy_)
      ++stray_events_;
    return true;
  }
  void ConnectionDidFinishLoading(InternetData* data, void*) override {
    if (!busy_)
      ++stray_events_;
    outcome_.finished = true;
    TakeBody(*data, outcome_);
  }
  void ConnectionDidFail(InternetData* data,
                         const veltro_ustring& message,
                         void*) override {
    if (!busy_)
      ++stray_events_;
    outcome_.failed = true;
    outcome_.status = data->status_code_;
    std::string text = message.utf8();
    if (text.compare(0, sizeof(kFailedPrefix) - 1, kFailedPrefix) == 0)
      text.erase(0, sizeof(kFailedPrefix) - 1);
    outcome_.failure = text;
  }
  void ConnectionDidCancelAuthentication(InternetData*, void*) override {
    if (!busy_)
      ++stray_events_;
    outcome_.auth_cancelled = true;
  }
  void ConnectionDidComplete(InternetData* data, void*) override;

  long stray_events() const { return stray_events_; }

 private:
  Soak* soak_;
  bool reuse_;
  bool busy_ = false;
  long stray_events_ = 0;
  Case case_;
  int index_ = 0;
  Outcome outcome_;
  std::unique_ptr<InternetData> record_;
};

// Holds every thread at the end of each phase until the process figures
// have been taken, so that no transfer is in flight while they are.
class PhaseGate {
 public:
  explicit PhaseGate(int threads) : threads_(threads) {}

  // A thread's end of `phase`; returns once the figures are taken.
  void Arrive(int phase) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_[phase];
    arrived_all_.notify_all();
    released_.wait(lock, [&] { return released_phases_ > phase; });
  }
  // Returns once every thread has ended `phase`.
  void WaitForAll(int phase) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_all_.wait(lock, [&] { return arrived_[phase] == threads_; });
  }
  void Release(int phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_phases_ = phase + 1;
    released_.notify_all();
  }

 private:
  const int threads_;
  std::mutex mutex_;
  std::condition_variable arrived_all_;
  std::condition_variable released_;
  int arrived_[3] = {0, 0, 0};
  int released_phases_ = 0;
};

// Warm-up, first half, second half: the case indexes [bounds[k],
// bounds[k + 1]) of phase k, shared out among the threads.
struct Phases {
  int bounds[4];
};

// One thread's share of the mix: the case indexes equal to `thread` modulo
// the thread count, asynchronous ones on this thread's run loop.
class Soak {
 public:
  Soak(const TestServer& server,
       int thread,
       int threads,
       Clock::time_point deadline,
       PhaseGate* gate)
      : mix_(server, TestServer::ClosedPort()),
        thread_(thread),
        threads_(threads),
        deadline_(deadline),
        gate_(gate) {
    // Half the slots keep one record for all their transfers, the other half
    // destroy theirs inside the last delegate call.
    for (size_t i = 0; i < kAsyncSlots; ++i)
      slots_.push_back(std::make_unique<Slot>(this, i % 2 == 0));
  }

  // Runs the three phases, waiting at the gate after each. A phase that
  // fails ends the work, but the thread still passes every gate.
  void Run(const Phases& phases) {
    bool ok = true;
    for (int phase = 0; phase < 3; ++phase) {
      ok = ok && RunRange(phases.bounds[phase], phases.bounds[phase + 1]);
      gate_->Arrive(phase);
    }
    completed_ = ok;
  }

  void Record(const Case& c, int index, const Outcome& o, bool async) {
    ++done_;
    Tally& t = tallies_[c.kind];
    ++(async ? t.async : t.sync);
    std::string problem = Check(c, o);
    if (problem.empty() && !c.expect.jar_cookie.empty()) {
      const std::string line =
          veltro::internet::CookieJar::Get()
              ->GetCookieHeaderForURL(veltro::internet::URL(c.url))
              .utf8();
      if (line.find(" " + c.expect.jar_cookie + "=") == std::string::npos)
        problem = "cookie jar line '" + line + "' lacks " + c.expect.jar_cookie;
    }
    if (!problem.empty()) {
      ++failures_;
      if (failures_ <= 20)
        std::fprintf(stderr, "soak: thread %d transfer %d (%s, %s) %s: %s\n",
                     thread_, index, c.kind, async ? "async" : "sync",
                     c.url.c_str(), problem.c_str());
    }
  }

  struct Tally {
    long sync = 0;
    long async = 0;
  };
  const std::map<std::string, Tally>& tallies() const { return tallies_; }
  long done() const { return done_; }
  long failures() const { return failures_; }
  bool out_of_time() const { return out_of_time_; }
  bool completed() const { return completed_; }
  long stray_events() const {
    long stray = 0;
    for (auto& s : slots_)
      stray += s->stray_events();
    return stray;
  }

 private:
  bool TimeLeft() const { return Clock::now() < deadline_; }

  // Runs this thread's transfers of [from, to) and waits for every
  // asynchronous one to end.
  bool RunRange(int from, int to) {
    const int first =
        from + ((thread_ - from) % threads_ + threads_) % threads_;
    for (int i = first; i < to; i += threads_) {
      if (!TimeLeft()) {
        out_of_time_ = true;
        return false;
      }
      const Case c = mix_.Make(i);
      // Every third transfer is synchronous; it serves the run loop, so the
      // asynchronous ones in flight go on meanwhile. A synchronous stall
      // blocks for its whole time-out, so only one stall in eight is.
      const bool stall = c.timeout == kStallTimeout;
      if (stall ? i % 100 == 15 : i % 3 == 0) {
        Record(c, i, RunSync(c), false);
        continue;
      }
      Slot* slot = FreeSlot();
      if (!slot) {
        out_of_time_ = true;
        return false;
      }
      slot->Start(c, i);
    }
    return Drain();
  }

  Slot* FreeSlot() {
    while (TimeLeft()) {
      for (auto& s : slots_)
        if (!s->busy())
          return s.get();
      RunLoop::Current().RunOnce(Clock::now() + std::chrono::milliseconds(200));
    }
    return nullptr;
  }

  bool Drain() {
    for (;;) {
      bool busy = false;
      for (auto& s : slots_)
        busy = busy || s->busy();
      if (!busy)
        return true;
      if (!TimeLeft()) {
        out_of_time_ = true;
        return false;
      }
      RunLoop::Current().RunOnce(Clock::now() + std::chrono::milliseconds(200));
    }
  }

  Mix mix_;
  const int thread_;
  const int threads_;
  const Clock::time_point deadline_;
  PhaseGate* gate_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::map<std::string, Tally> tallies_;
  long done_ = 0;
  long failures_ = 0;
  bool out_of_time_ = false;
  bool completed_ = false;
};

// Runs the mix on `threads` threads and reports; 0 when everything held.
int RunSoak(const TestServer& server,
            int threads,
            int transfers,
            double seconds) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  const int warm_up = kWarmUpTransfers * threads;
  const Phases phases{
      {0, warm_up, warm_up + transfers / 2, warm_up + transfers}};
  PhaseGate gate(threads);
  std::vector<std::unique_ptr<Soak>> soaks;
  for (int t = 0; t < threads; ++t)
    soaks.push_back(
        std::make_unique<Soak>(server, t, threads, deadline, &gate));
  std::vector<std::thread> running;
  for (auto& soak : soaks)
    running.emplace_back([&soak, &phases] { soak->Run(phases); });
  // Start, halfway, end: taken while every thread waits at the gate.
  Figures figures[3];
  for (int phase = 0; phase < 3; ++phase) {
    gate.WaitForAll(phase);
    figures[phase] = Measure();
    gate.Release(phase);
  }
  for (std::thread& t : running)
    t.join();

  long done = 0, failures = 0, stray = 0;
  bool out_of_time = false, measured = true;
  std::map<std::string, Soak::Tally> tallies;
  for (const auto& soak : soaks) {
    done += soak->done();
    failures += soak->failures();
    stray += soak->stray_events();
    out_of_time = out_of_time || soak->out_of_time();
    measured = measured && soak->completed();
    for (const auto& [kind, t] : soak->tallies()) {
      tallies[kind].sync += t.sync;
      tallies[kind].async += t.async;
    }
  }

  const double elapsed =
      std::chrono::duration<double>(Clock::now() - started).count();
  std::printf(
      "soak: %ld transfers (%d warm-up) on %d threads in %.1f s, %.0f per "
      "second\n",
      done, warm_up, threads, elapsed, done / elapsed);
  for (const auto& [kind, t] : tallies)
    std::printf("  %-15s %6ld sync %6ld async\n", kind.c_str(), t.sync,
                t.async);
  bool ok = failures == 0 && stray == 0 && !out_of_time && measured;
  if (measured) {
    const Figures& start = figures[0];
    std::printf("  %-10s %12s %12s %12s\n", "", "resident", "heap in use",
                "descriptors");
    const char* const names[] = {"start", "halfway", "end"};
    for (int k = 0; k < 3; ++k)
      std::printf("  %-10s %9ld KiB %9ld KiB %12ld\n", names[k],
                  figures[k].resident_kib, figures[k].heap_kib,
                  figures[k].descriptors);
    const long descriptor_slack = kDescriptorSlack * threads;
    const long resident_slack = kResidentSlackKiB * threads;
    const long heap_slack = kHeapSlackKiB * threads;
    for (const Figures* f : {&figures[1], &figures[2]}) {
      if (f->descriptors - start.descriptors > descriptor_slack ||
          f->resident_kib - start.resident_kib > resident_slack ||
          f->heap_kib - start.heap_kib > heap_slack) {
        std::printf(
            "soak: growth beyond %ld descriptors, %ld KiB resident "
            "or %ld KiB heap\n",
            descriptor_slack, resident_slack, heap_slack);
        ok = false;
        break;
      }
    }
    if (figures[2].heap_kib - figures[1].heap_kib > kHeapSlackKiB) {
      std::printf("soak: heap grew beyond %ld KiB in the second half\n",
                  kHeapSlackKiB);
      ok = false;
    }
  }
  if (out_of_time)
    std::printf("soak: ran out of time\n");
  if (failures)
    std::printf("soak: %ld transfers gave a wrong result\n", failures);
  if (stray)
    std::printf("soak: %ld events after a transfer had completed\n", stray);
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

void Slot::Start(const Case& c, int index) {
  case_ = c;
  index_ = index;
  outcome_ = Outcome();
  busy_ = true;
  if (!reuse_ || !record_)
    record_ = std::make_unique<InternetData>();
  record_->url_ = veltro_ustring(c.url);
  record_->timeout_ = c.timeout;
  record_->use_cookie_jar_ = !c.expect.jar_cookie.empty();
  record_->DownloadWithDelegate(this, nullptr);
}

void Slot::ConnectionDidComplete(InternetData* data, void*) {
  if (!busy_) {
    ++stray_events_;
    return;
  }
  busy_ = false;
  soak_->Record(case_, index_, outcome_, true);
  // The record may be destroyed inside its last delegate call.
  if (!reuse_ && data == record_.get())
    record_.reset();
}

}  // namespace

int main(int argc, char** argv) {
  // --threads N (or --threads=N) anywhere; the rest are positional.
  int threads = kDefaultThreads;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (std::strcmp(argv[i], "--threads") == 0) {
      value = i + 1 < argc ? argv[++i] : "";
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      value = argv[i] + 10;
    } else {
      args.push_back(argv[i]);
      continue;
    }
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || n < 1 || n > kMaxThreads) {
      std::fprintf(stderr, "soak: --threads wants 1 to %d, not '%s'\n",
                   kMaxThreads, value);
      return 2;
    }
    threads = static_cast<int>(n);
  }
  if (args.empty()) {
    std::printf("soak: no test server given; `make soak` runs it\n");
    return 0;
  }
  setenv("LOOMWIRE_TEST_SERVER_DIR", args[0], 1);
  const TestServer& server = TestServer::Get();
  if (!server.Available() || server.https_port() <= 0 ||
      server.bad_tls_port() <= 0) {
    std::fprintf(stderr, "soak: no test server info in %s\n", args[0]);
    return 1;
  }
  if (!server.ca_file().empty())
    setenv("LOOMWIRE_CA_FILE", server.ca_file().c_str(), 1);
  const int transfers = args.size() > 1 ? std::atoi(args[1]) : 20000;
  const double seconds = args.size() > 2 ? std::atof(args[2]) : 150.0;
  if (transfers < 2 || seconds <= 0) {
    std::fprintf(stderr, "soak: bad transfer count or time budget\n");
    return 2;
  }
  return RunSoak(server, threads, transfers, seconds);
}
