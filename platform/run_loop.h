// The run loop of a thread: it drives that thread's connections and timers.
// Every event of a connection is delivered from the run loop of the thread
// that started it.
#ifndef LOOMWIRE_PLATFORM_RUN_LOOP_H_
#define LOOMWIRE_PLATFORM_RUN_LOOP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/export.h"

namespace veltro {
namespace platform {

class Transport;

// How many connections a run loop's transfers open at once, as a browser
// limits them: `per_host` to one host (scheme, name and port), `total` to
// all hosts together (0 in either: no limit). A transfer beyond them waits,
// in the order started, until a connection frees up; the wait is never
// counted as idle time. Finished connections stay open for reuse, up to
// `total` of them. Over HTTPS, HTTP/2 is negotiated when the server offers
// it, and then many transfers share one connection as streams; plain http
// speaks HTTP/1.1, one transfer per connection at a time.
//
// The total of 256 lets some 40 hosts have their full 6 at once while
// staying far below the usual limit of 1024 open files of a process.
struct ConnectionLimits {
  long per_host = 6;
  long total = 256;
};

// The run loop of one thread: serves its connections and timers. Loops nest:
// an event handler may run the same loop again.
class LOOMWIRE_EXPORT RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  // This thread's run loop, created on first use, kept for the thread's life.
  static RunLoop& Current();

  // Waits, without spinning, until at least one event or timer has been
  // delivered or the deadline passes; delivers the events pending then.
  // Returns false at once when the loop has no source (no live connection,
  // no timer), true otherwise.
  bool RunOnce(Clock::time_point deadline);
  bool RunOnce() { return RunOnce(Clock::time_point::max()); }

  // Calls `callback` once from this loop after `delay`. A timer is a source.
  TimerId AddTimer(Clock::duration delay, std::function<void()> callback);
  // False when the timer already fired or never existed.
  bool CancelTimer(TimerId id);

  bool HasSources() const;

  // The connection limits of this loop's transfers; each thread's loop has
  // its own, starting at the defaults above, and so does the handle that
  // SendSynchronousRequest blocks on (always the defaults). New limits
  // govern the connections opened from then on, for waiting transfers
  // too; connections already open stay until they close.
  void SetConnectionLimits(const ConnectionLimits& limits);
  ConnectionLimits GetConnectionLimits() const;

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  friend Transport& CurrentTransport();
  RunLoop();
  std::unique_ptr<Transport> transport_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_RUN_LOOP_H_
